// The launcher's job done the toolkit's plain way, as the yardstick for the
// benchmark: a splash screen over the 800x600 picture, the same channel, the
// same viewer started the same way, the same ways to end. Its steps come in the
// launcher's order (window, channel, viewer, show) so that both are timed alike.
// It shows the launcher's status texts, untranslated, as a plain splash screen would.

#include <look.h>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QProcess>
#include <QSplashScreen>
#include <QTimer>

#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    const QString token = QStringLiteral("35");
    QStringList arguments = QCoreApplication::arguments().mid(1);
    arguments << QStringLiteral("-p") << token;

    QSplashScreen splash(QPixmap(QStringLiteral(":/baseline/tlo_800x600.png")));
    const int messageAlignment = Qt::AlignLeft | Qt::AlignBottom;
    splash.showMessage(QString::fromUtf8(Look::startingText), messageAlignment, Qt::white);

    QLocalServer server;
    QLocalServer::removeServer(token);
    if (!server.listen(token))
        return 1;

    bool finishing = false;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        QLocalSocket *socket = server.nextPendingConnection();
        if (!socket)
            return;
        QObject::connect(socket, &QLocalSocket::readyRead, [&, socket] {
            for (const char byte : socket->readAll()) {
                if (byte == '1') {
                    splash.showMessage(QString::fromUtf8(Look::loadingText), messageAlignment, Qt::white);
                } else if (byte == '2' && !finishing) {
                    finishing = true;
                    QTimer::singleShot(200, [] { std::exit(0); });
                }
            }
        });
    });

    // Never destroyed: that would end the viewer.
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(QStringLiteral("Win64/quorel_cdrom.exe"), arguments, QIODevice::ReadWrite);

    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [process] {
        if (process->state() == QProcess::NotRunning)
            std::exit(0);
    });
    watchdog.start(100);

    splash.show();
    return application.exec();
}
