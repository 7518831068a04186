#include "splash_p.h"
#include "look.h"

#include <trace.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>

#include <cstdlib>

namespace {

// Older connections are not read, but each holds a descriptor: a peer holding
// more than the descriptor limit allows would make Qt stop listening.
const int heldOlderConnections = 16;

// How long a launcher waits for another one that is choosing its name.
const int claimPatience = 2000;

#ifndef Q_OS_WIN
// Qt's rule for a plain name: a socket file in TMPDIR, or in /tmp without it.
// For a folder that does not exist Qt 6 would take the root folder instead;
// the viewer looks where the launcher does, so there is no other folder to try.
QString socketFolder()
{
    const QString folder = qEnvironmentVariable("TMPDIR");
    return QDir::cleanPath(folder.isEmpty() ? QStringLiteral("/tmp") : folder);
}
#endif

// What two names that collide share: the socket folder, or Windows' pipes.
QByteArray channelNameSpace()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\\\\.\\pipe\\");
#else
    return QFile::encodeName(socketFolder());
#endif
}

// The viewer's process object, set up so that the viewer starts in surroundings
// of its own (see prepareViewerProcess) with Qt 5 and Qt 6 alike.
class ViewerProcess : public QProcess
{
public:
    ViewerProcess()
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && defined(Q_OS_UNIX)
        setChildProcessModifier(prepareViewerProcess);
#endif
    }

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    void setupChildProcess() override { prepareViewerProcess(); }
#endif
};

} // namespace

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

QString Splash::Opaque::listen(const QStringList &serverNames)
{
    server = new QLocalServer;
    // Status bytes may only come from this user's processes.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Held from the first question to the listening, and given up on return,
    // before the viewer starts: another launcher cannot take a name between.
    ChannelClaim claim;
    if (claim.take(channelNameSpace().constData(), claimPatience) == ChannelClaim::TimedOut)
        writeTrace("%s: Waited %d s for another launcher; listening without the claim", "start", claimPatience / 1000);
    return listenUnderFirstFree(serverNames);
}

QString Splash::Opaque::listenUnderFirstFree(const QStringList &serverNames)
{
    for (const QString &name : serverNames) {
        QString reason;
        const Channel channel = openChannel(name, reason);
        if (channel == Channel::Taken)
            continue;
        if (channel == Channel::Failed) {
            traceCannotListen(name, reason);
            return QString();
        }
        connect(server, &QLocalServer::newConnection, this, &Opaque::started);
        // Dismissing the window ends the event loop: the socket file goes then too.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Opaque::releaseChannel);
        return name;
    }
    traceCannotListen(serverNames.value(0), serverNames.size() > 1
                          ? QStringLiteral("it and the next %1 names are taken").arg(serverNames.size() - 1)
                          : QStringLiteral("it is taken"));
    return QString();
}

void Splash::Opaque::startViewer(const QString &program, const QStringList &arguments)
{
    process = new ViewerProcess;
    // The viewer outlives the launcher, so its standard streams must not be
    // pipes that end with it: output and error are the launcher's own, input is empty.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::errorOccurred, this, &Opaque::viewerFailed);
    process->start(program, arguments, QIODevice::ReadWrite);

    watchdog = new QTimer(this);
    connect(watchdog, &QTimer::timeout, this, &Opaque::checkProcess);
    watchdog->start(100);
}

bool Splash::Opaque::start(const QString &program, const QStringList &arguments, const QString &serverName)
{
    if (listen({ serverName }).isEmpty())
        return false;
    startViewer(program, arguments);
    return true;
}

// Listens under serverName unless it is taken; reason says why it failed.
Splash::Opaque::Channel Splash::Opaque::openChannel(const QString &serverName, QString &reason)
{
    channelName = serverName;
#ifndef Q_OS_WIN
    const QString folder = socketFolder();
    socketPath = QFile::encodeName(folder + QLatin1Char('/') + serverName);
    if (!QFileInfo(folder).isDir()) {
        reason = QStringLiteral("no temporary folder at %1").arg(folder);
        return Channel::Failed;
    }
    // Only a socket file is ever replaced: anything else under the name is
    // somebody's, and so is a socket file that is listened on. (An empty name
    // is the folder itself; Qt refuses it.)
    const FileKind kind = serverName.isEmpty() ? FileKind::None : fileIdentity(socketPath.constData()).kind;
    if (kind == FileKind::Other || (kind == FileKind::Socket && isChannelHeld(socketPath.constData())))
        return Channel::Taken;
    // A launcher that was killed leaves its socket file behind.
    QLocalServer::removeServer(serverName);
#else
    if (isChannelHeld(serverName.toUtf8().constData()))
        return Channel::Taken;
#endif
    if (!server->listen(serverName)) {
        reason = server->errorString();
        return Channel::Failed;
    }
    socketFile = socketFileNow();
    return Channel::Open;
}

void Splash::Opaque::traceCannotListen(const QString &serverName, const QString &reason) const
{
    writeTrace("%s: Cannot listen for the viewer under %s: %s", "start", serverName.toUtf8().constData(),
               reason.toUtf8().constData());
}

void Splash::Opaque::checkProcess()
{
    // Qt stops listening, and removes the socket file, when it cannot take a
    // connection (out of descriptors): the viewer could not connect any more.
    // Qt 5 still says it listens then; its error text, empty until then, tells.
    if (server && (!server->isListening() || !server->errorString().isEmpty()) && !listeningLostTraced) {
        listeningLostTraced = true;
        writeTrace("%s: Stopped listening for the viewer under %s: %s", "checkProcess",
                   channelName.toUtf8().constData(), server->errorString().toUtf8().constData());
    }
    if (process && process->state() == QProcess::NotRunning)
        leave();
}

void Splash::Opaque::started()
{
    QLocalSocket *next = server->nextPendingConnection();
    if (!next)
        return;
    // Only the latest connection is read.
    if (socket)
        holdOlder(socket);
    socket = next;
    connect(socket, &QLocalSocket::readyRead, this, &Opaque::newData);
}

void Splash::Opaque::holdOlder(QLocalSocket *older)
{
    // What comes on an older connection is dropped as it arrives: kept, it would
    // grow without bound, and left unread, it would block its writer.
    connect(older, &QLocalSocket::readyRead, older, [older] { older->skip(older->bytesAvailable()); });
    older->skip(older->bytesAvailable());
    olderConnections.append(older);
    // The oldest go first. Its writer sees the connection closed, as it would
    // when the launcher ends, which it may do at any time.
    while (olderConnections.size() > heldOlderConnections) {
        QLocalSocket *oldest = olderConnections.takeFirst();
        oldest->abort();
        oldest->deleteLater();
    }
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

// A viewer that never ran: the watchdog's next tick ends the launcher.
void Splash::Opaque::viewerFailed(QProcess::ProcessError error)
{
    if (error == QProcess::FailedToStart)
        writeTrace("%s: Cannot start the viewer %s: %s", "start", process->program().toUtf8().constData(),
                   process->errorString().toUtf8().constData());
}

FileIdentity Splash::Opaque::socketFileNow() const
{
    return fileIdentity(socketPath.constData());
}

void Splash::Opaque::releaseChannel()
{
    // Closing the server removes its socket file; a launcher started since may
    // have taken the name, and then the file is that one's.
    if (server && server->isListening() && socketFileNow() == socketFile)
        server->close();
}

void Splash::Opaque::leave()
{
    // No destructor of the supervision objects may run: the process object would
    // kill the viewer.
    releaseChannel();
    std::exit(0);
}
