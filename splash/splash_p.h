#ifndef QUOREL_SPLASH_P_H
#define QUOREL_SPLASH_P_H

#include "splash.h"
#include "ui_splash.h"

#include <platform.h>

#include <QList>
#include <QObject>
#include <QProcess>

class QLocalServer;
class QLocalSocket;
class QTimer;

class Splash::Opaque : public QObject, public Ui::SplashClass
{
    Q_OBJECT

public:
    explicit Opaque(Splash *owner);
    ~Opaque() override;

    QString listen(const QStringList &serverNames);
    void startViewer(const QString &program, const QStringList &arguments);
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
    // What trying to listen under one name came to.
    enum class Channel { Open, Taken, Failed };
    QString listenUnderFirstFree(const QStringList &serverNames);
    Channel openChannel(const QString &serverName, QString &reason);
    void traceCannotListen(const QString &serverName, const QString &reason) const;
    // Not a slot: the part's slots are a fixed set that callers reach by name.
    void viewerFailed(QProcess::ProcessError error);
    void holdOlder(QLocalSocket *older);
    void handleStatusByte(char byte);
    // Removes the socket file, but only while it is still this launcher's.
    void releaseChannel();
    [[noreturn]] void leave();
    // What lies under the server's name in the file system at this moment.
    FileIdentity socketFileNow() const;

    bool finishArmed = false;
    bool listeningLostTraced = false;
    QString channelName;
    // The socket file's path on POSIX; empty where the channel leaves no file.
    QByteArray socketPath;
    FileIdentity socketFile;
    // Connections that a later one has replaced, oldest first.
    QList<QLocalSocket *> olderConnections;
};

#endif
