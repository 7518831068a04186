#ifndef QUOREL_SPLASH_H
#define QUOREL_SPLASH_H

#include <QDialog>

#include <QStringList>

// The frameless splash window shown while the viewer starts. It also starts the
// viewer and follows its status bytes; see Splash::Opaque.
class Splash : public QDialog
{
    Q_OBJECT

public:
    class Opaque;

    explicit Splash(QWidget *parent = nullptr);
    ~Splash() override;

    // Listens under the first of serverNames that is free, and returns it. A name
    // that another server listens under, or that a file of somebody's takes, is
    // passed over. Empty when the channel cannot be opened (a trace line says why);
    // then no viewer may be started.
    QString listen(const QStringList &serverNames);
    // Starts program with arguments and watches it; once listening.
    void startViewer(const QString &program, const QStringList &arguments);
    // Both for one name: false when it cannot listen under serverName, and no
    // viewer is started then.
    bool start(const QString &program, const QStringList &arguments, const QString &serverName);

private:
    Opaque *opaque;
};

#endif
