#include "splash_p.h"
#include "look.h"

#include <trace.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>

#include <cstdlib>

Splash::Opaque::Opaque(Splash *owner)
    : QObject(owner)
    , owner(owner)
    , server(nullptr)
    , socket(nullptr)
    , process(nullptr)
    , watchdog(nullptr)
{
    setupUi(owner);
    // The look's steps, in the order the start-up profile times them.
    Look::makeFrameless(owner);
    Look::showLogo(label, Look::logo());
    Look::paintBackground(owner, Look::background());
    Look::styleStatusLine(lProductName);
    Look::showStatus(lProductName, Look::startingText);
    Look::styleBusyBar(progressBar);
}

// Only reached when the window is destroyed, which the launcher never does:
// deleting the process object would kill a running viewer.
Splash::Opaque::~Opaque()
{
    if (socket) {
        socket->disconnectFromServer();
        delete socket;
    }
    delete server;
    delete process;
    delete watchdog;
}

bool Splash::Opaque::start(const QString &program, const QStringList &arguments, const QString &serverName)
{
    server = new QLocalServer;
    // Status bytes may only come from this user's processes.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A launcher that was killed leaves its socket file behind on POSIX.
    QLocalServer::removeServer(serverName);
    if (!server->listen(serverName)) {
        writeTrace("%s: Cannot listen for the viewer under %s: %s", "start",
                   serverName.toUtf8().constData(), server->errorString().toUtf8().constData());
        return false;
    }
    socketFile = socketFileNow();
    connect(server, &QLocalServer::newConnection, this, &Opaque::started);

    process = new QProcess;
    // The viewer outlives the launcher, so its standard streams must not be
    // pipes that end with it: output and error are the launcher's own, input is empty.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(program, arguments, QIODevice::ReadWrite);

    watchdog = new QTimer(this);
    connect(watchdog, &QTimer::timeout, this, &Opaque::checkProcess);
    watchdog->start(100);
    return true;
}

void Splash::Opaque::checkProcess()
{
    if (process && process->state() == QProcess::NotRunning)
        leave();
}

void Splash::Opaque::started()
{
    QLocalSocket *next = server->nextPendingConnection();
    if (!next)
        return;
    // Only the latest connection is read; earlier ones stay open, owned by the server.
    socket = next;
    connect(socket, &QLocalSocket::readyRead, this, &Opaque::newData);
}

void Splash::Opaque::newData()
{
    if (!socket || socket->bytesAvailable() < 1)
        return;
    // Bytes of separate writes arrive together when the launcher is slow to read,
    // and Qt notifies only once for them: handle everything that is waiting.
    const QByteArray bytes = socket->readAll();
    for (const char byte : bytes)
        handleStatusByte(byte);
}

void Splash::Opaque::handleStatusByte(char byte)
{
    switch (byte) {
    case '1':
        Look::showStatus(lProductName, Look::loadingText);
        break;
    case '2':
        // Later "2"s could only end the launcher later than this one.
        if (!finishArmed) {
            finishArmed = true;
            QTimer::singleShot(200, this, &Opaque::finish);
        }
        break;
    default:
        break;
    }
}

void Splash::Opaque::setStageText(QString &text)
{
    Q_UNUSED(text);
    Look::showStatus(lProductName, Look::loadingText);
}

void Splash::Opaque::finish()
{
    leave();
}

FileIdentity Splash::Opaque::socketFileNow() const
{
    return fileIdentity(QFile::encodeName(server->fullServerName()).constData());
}

void Splash::Opaque::leave()
{
    // No destructor of the supervision objects may run: the process object would
    // kill the viewer. Closing the server only removes its socket file, unless a
    // launcher started since has taken the name: then the file is that one's.
    if (server && socketFileNow() == socketFile)
        server->close();
    std::exit(0);
}
