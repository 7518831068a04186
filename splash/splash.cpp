#include "splash.h"
#include "splash_p.h"

Splash::Splash(QWidget *parent)
    : QDialog(parent)
    , opaque(new Opaque(this))
{
    // Registered at program start already; this finds it there and adds nothing.
    Q_INIT_RESOURCE(images);
}

Splash::~Splash() = default;

QString Splash::listen(const QStringList &serverNames)
{
    return opaque->listen(serverNames);
}

void Splash::startViewer(const QString &program, const QStringList &arguments)
{
    opaque->startViewer(program, arguments);
}

bool Splash::start(const QString &program, const QStringList &arguments, const QString &serverName)
{
    return opaque->start(program, arguments, serverName);
}
