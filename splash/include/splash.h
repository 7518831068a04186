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

    // Listens under serverName, starts program with arguments and watches it.
    // False when the channel cannot be opened; no viewer is started then.
    bool start(const QString &program, const QStringList &arguments, const QString &serverName);

private:
    Opaque *opaque;
};

#endif
