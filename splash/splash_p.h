#ifndef QUOREL_SPLASH_P_H
#define QUOREL_SPLASH_P_H

#include "splash.h"
#include "ui_splash.h"

#include <platform.h>

#include <QObject>

class QLocalServer;
class QLocalSocket;
class QProcess;
class QTimer;

class Splash::Opaque : public QObject, public Ui::SplashClass
{
    Q_OBJECT

public:
    explicit Opaque(Splash *owner);
    ~Opaque() override;

    bool start(const QString &program, const QStringList &arguments, const QString &serverName);

    Splash *owner;
    QLocalServer *server;
    QLocalSocket *socket;
    QProcess *process;
    QTimer *watchdog;

public slots:
    void checkProcess();
    void started();
    void newData();
    void setStageText(QString &text);
    void finish();

private:
    void handleStatusByte(char byte);
    [[noreturn]] void leave();
    // What lies under the server's name in the file system at this moment.
    FileIdentity socketFileNow() const;

    bool finishArmed = false;
    FileIdentity socketFile;
};

#endif
