// A stand-in for the image viewer.
//
// It finds the channel name after the last "-p", connects and writes status
// bytes. What it does is a script of steps separated by ';', taken from the
// environment variable QUOREL_VIEWER_SCRIPT; without it, it plays the demo.
// With QUOREL_VIEWER_RECORD set to a folder it records there, as <pid>.json,
// its program name and arguments, and appends what it does to <pid>.log, one
// "<microseconds since the epoch> <event>" line each.
//
// Steps:
//   connect            open one more connection (the latest is written on)
//   write:HEX          write these bytes in one write on the latest connection
//   writeon:N:HEX      write on connection N (0 is the first)
//   flood:BYTES:HEX[:AT:HEX2]
//                      one write of BYTES bytes on the latest connection: HEX
//                      repeated, with HEX2 put in at offset AT
//   writes:N:HEX       write these bytes N times on the latest connection, each
//                      write handed to the system by itself
//   waitfile:PATH      wait until this file exists (relative to the working directory)
//   sleep:MS           wait
//   waitclosed         wait until the launcher's end of the latest connection closes
//   spam:MS            write to standard output and error every 10 ms for MS ms
//   window             show a window of its own
//   exit:CODE          end now with this code
//   signal:N           raise signal N (a crash)
//   stay               keep running until closed or killed (also the end of every script)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif
#include <unistd.h>

namespace {

// The arguments after the program name, exactly as the system delivered them.
// Windows hands main() its argv in the ANSI code page, which cannot hold every
// letter, so there the wide command line is split by the system's own rules.
QStringList commandLineArguments(int argc, char *argv[])
{
    QStringList arguments;
#ifdef Q_OS_WIN
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
#endif
    return arguments;
}

qint64 nowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

class Viewer
{
public:
    Viewer(const QString &program, const QStringList &arguments, const QString &recordFolder, qint64 startedAt)
        : m_arguments(arguments)
    {
        const int p = arguments.lastIndexOf(QStringLiteral("-p"));
        if (p >= 0 && p + 1 < arguments.size())
            m_serverName = arguments.at(p + 1);
        if (!recordFolder.isEmpty()) {
            const QString base = QDir(recordFolder).filePath(QString::number(QCoreApplication::applicationPid()));
            m_logPath = base + QStringLiteral(".log");
            QJsonObject record;
            record.insert(QStringLiteral("pid"), QCoreApplication::applicationPid());
            record.insert(QStringLiteral("program"), program);
            record.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
            record.insert(QStringLiteral("directory"), QDir::currentPath());
            record.insert(QStringLiteral("startedAt"), QString::number(startedAt));
            QFile file(base + QStringLiteral(".json"));
            if (file.open(QIODevice::WriteOnly))
                file.write(QJsonDocument(record).toJson());
        }
        log("started");
    }

    void run(const QStringList &steps)
    {
        m_steps = steps;
        QTimer::singleShot(0, [this] { next(); });
    }

private:
    void log(const QString &event)
    {
        if (m_logPath.isEmpty())
            return;
        QFile file(m_logPath);
        if (file.open(QIODevice::Append))
            file.write(QByteArray::number(nowMicroseconds()) + ' ' + event.toUtf8() + '\n');
    }

    QLocalSocket *latest() const { return m_connections.empty() ? nullptr : m_connections.back().get(); }
    size_t latestIndex() const { return m_connections.empty() ? 0 : m_connections.size() - 1; }

    void write(size_t index, const QString &hex)
    {
        const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
        const QString what = QString::number(index) + QLatin1Char(' ') + hex;
        QLocalSocket *socket = index < m_connections.size() ? m_connections[index].get() : nullptr;
        if (!socket || socket->state() != QLocalSocket::ConnectedState) {
            log(QStringLiteral("write-failed ") + what);
            return;
        }
        log(QStringLiteral("write ") + what);
        socket->write(bytes);
        socket->flush();
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(5000)) { }
        log(QStringLiteral("written ") + what);
    }

    void next()
    {
        while (m_position < m_steps.size()) {
            const QString step = m_steps.at(m_position++).trimmed();
            const QString verb = step.section(QLatin1Char(':'), 0, 0);
            const QString value = step.section(QLatin1Char(':'), 1);
            if (verb.isEmpty()) {
                continue;
            } else if (verb == QLatin1String("connect")) {
                auto socket = std::make_unique<QLocalSocket>();
                socket->connectToServer(m_serverName);
                const bool connected = socket->waitForConnected(10000);
                log(connected ? QStringLiteral("connected %1").arg(m_connections.size())
                              : QStringLiteral("connect-failed ") + socket->errorString());
                m_connections.push_back(std::move(socket));
            } else if (verb == QLatin1String("write")) {
                write(latestIndex(), value);
            } else if (verb == QLatin1String("writeon")) {
                write(value.section(QLatin1Char(':'), 0, 0).toUInt(), value.section(QLatin1Char(':'), 1));
            } else if (verb == QLatin1String("flood")) {
                flood(value.split(QLatin1Char(':')));
            } else if (verb == QLatin1String("writes")) {
                writeRepeatedly(value.section(QLatin1Char(':'), 0, 0).toInt(), value.section(QLatin1Char(':'), 1));
            } else if (verb == QLatin1String("waitfile")) {
                waitForFile(value);
                return;
            } else if (verb == QLatin1String("sleep")) {
                QTimer::singleShot(value.toInt(), [this] { next(); });
                return;
            } else if (verb == QLatin1String("waitclosed")) {
                QLocalSocket *socket = latest();
                if (socket && socket->state() != QLocalSocket::UnconnectedState) {
                    QElapsedTimer waited;
                    waited.start();
                    while (socket->state() != QLocalSocket::UnconnectedState && waited.elapsed() < 30000)
                        socket->waitForDisconnected(1000);
                }
                log(QStringLiteral("closed"));
            } else if (verb == QLatin1String("spam")) {
                spam(value.toInt());
                return;
            } else if (verb == QLatin1String("window")) {
                showWindow();
            } else if (verb == QLatin1String("exit")) {
                log(QStringLiteral("exit ") + value);
                std::exit(value.toInt());
            } else if (verb == QLatin1String("signal")) {
                log(QStringLiteral("signal ") + value);
                std::signal(value.toInt(), SIG_DFL);
                std::raise(value.toInt());
            } else if (verb == QLatin1String("stay")) {
                break;
            } else {
                log(QStringLiteral("unknown ") + step);
            }
        }
        log(QStringLiteral("staying"));
    }

    // The latest connection while it is connected; otherwise "<what>-failed <index>" is logged.
    QLocalSocket *connectedLatest(const QString &what)
    {
        QLocalSocket *socket = latest();
        if (!socket || socket->state() != QLocalSocket::ConnectedState) {
            log(what + QStringLiteral("-failed ") + QString::number(latestIndex()));
            return nullptr;
        }
        return socket;
    }

    void flood(const QStringList &fields)
    {
        const int size = fields.value(0).toInt();
        const QByteArray fill = QByteArray::fromHex(fields.value(1).toLatin1());
        if (size <= 0 || fill.isEmpty()) {
            log(QStringLiteral("unknown flood:") + fields.join(QLatin1Char(':')));
            return;
        }
        QByteArray bytes;
        bytes.reserve(size);
        while (bytes.size() < size)
            bytes.append(fill.left(size - bytes.size()));
        if (fields.size() >= 4) {
            const QByteArray mark = QByteArray::fromHex(fields.at(3).toLatin1());
            const int at = fields.at(2).toInt();
            if (at >= 0 && at + mark.size() <= size)
                bytes.replace(at, mark.size(), mark);
        }
        QLocalSocket *socket = connectedLatest(QStringLiteral("flood"));
        if (!socket)
            return;
        const QString what = QString::number(latestIndex()) + QLatin1Char(' ') + QString::number(size);
        log(QStringLiteral("flood ") + what);
        socket->write(bytes);
        socket->flush();
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(5000)) { }
        log((socket->bytesToWrite() > 0 ? QStringLiteral("flood-stopped ") : QStringLiteral("flooded ")) + what);
    }

    void writeRepeatedly(int count, const QString &hex)
    {
        const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
        QLocalSocket *socket = connectedLatest(QStringLiteral("writes"));
        if (!socket)
            return;
        const QString what = QString::number(latestIndex()) + QLatin1Char(' ') + QString::number(count) + QLatin1Char(' ') + hex;
        log(QStringLiteral("writes ") + what);
        int done = 0;
        for (; done < count && socket->state() == QLocalSocket::ConnectedState; ++done) {
            socket->write(bytes);
            // Each write is flushed by itself, so the system sees it as one.
            socket->flush();
            while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(5000)) { }
        }
        log((done == count ? QStringLiteral("wrote ") : QStringLiteral("writes-stopped ")) + QString::number(latestIndex())
            + QLatin1Char(' ') + QString::number(done));
    }

    void waitForFile(const QString &path)
    {
        log(QStringLiteral("waitfile ") + path);
        auto *timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [this, timer, path] {
            if (!QFile::exists(path))
                return;
            timer->stop();
            timer->deleteLater();
            log(QStringLiteral("file ") + path);
            next();
        });
        timer->start(10);
    }

    void spam(int milliseconds)
    {
        auto *clock = new QElapsedTimer;
        clock->start();
        auto *timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [this, timer, clock, milliseconds] {
            // Plain writes: a broken pipe would end the process here, as it would a real viewer.
            static const char line[] = "viewer output\n";
            if (::write(STDOUT_FILENO, line, sizeof line - 1) < 0 || ::write(STDERR_FILENO, line, sizeof line - 1) < 0)
                log(QStringLiteral("spam-write-failed"));
            if (clock->elapsed() >= milliseconds) {
                timer->stop();
                timer->deleteLater();
                delete clock;
                log(QStringLiteral("spam-done"));
                next();
            }
        });
        log(QStringLiteral("spam"));
        timer->start(10);
    }

    void showWindow()
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
            log(QStringLiteral("window-unavailable"));
            return;
        }
        auto *window = new QLabel(QStringLiteral("<h1>Przeglądarka obrazów</h1><p>Badanie wczytane.</p>"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setAlignment(Qt::AlignCenter);
        window->setWindowTitle(QStringLiteral("Stand-in viewer"));
        window->resize(640, 480);
        window->show();
        log(QStringLiteral("window"));
    }

    QStringList m_arguments;
    QString m_serverName;
    QString m_logPath;
    QStringList m_steps;
    int m_position = 0;
    std::vector<std::unique_ptr<QLocalSocket>> m_connections;
};

} // namespace

int main(int argc, char *argv[])
{
    const qint64 startedAt = nowMicroseconds();
    // Recorded before Qt takes out options of its own.
    const QStringList arguments = commandLineArguments(argc, argv);
    const QByteArray script = qgetenv("QUOREL_VIEWER_SCRIPT");
    const QString steps = script.isEmpty()
        ? QStringLiteral("sleep:1000;connect;write:31;sleep:2000;window;write:32;stay")
        : QString::fromUtf8(script);

    // The window needs the widgets; scripts without one start faster without them.
    std::unique_ptr<QCoreApplication> application;
    if (steps.contains(QLatin1String("window")))
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);

    Viewer viewer(QString::fromUtf8(argv[0]), arguments, qEnvironmentVariable("QUOREL_VIEWER_RECORD"), startedAt);
    viewer.run(steps.split(QLatin1Char(';')));
    return application->exec();
}
