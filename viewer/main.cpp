// A stand-in for the image viewer.
//
// It finds the channel name after the last "-p", connects and writes status
// bytes. What it does is a script of steps separated by ';', taken from the
// environment variable QUOREL_VIEWER_SCRIPT; without it, it plays the demo.
// With QUOREL_VIEWER_RECORD set to a folder it records there, as <pid>.json,
// its program name and path, arguments, working folder and pointer size, and appends what it does to <pid>.log, one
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

#include <epochclock.h>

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

#include <algorithm>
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
            // Where the system found the program: on Windows a relative name is looked for in several folders.
            record.insert(QStringLiteral("path"), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
            record.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
            record.insert(QStringLiteral("directory"), QDir::currentPath());
            // Which of the two builds runs: 4 for the 32-bit one, 8 for the 64-bit one.
            record.insert(QStringLiteral("pointerSize"), int(sizeof(void *)));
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

    // Runs the script from where it stands until a step goes on by itself later.
    void next()
    {
        // Each step returns true when the script goes on at once, false when
        // the step itself goes on with it later, or never.
        using Action = bool (Viewer::*)(const QString &value);
        struct Step
        {
            const char *verb;
            Action action;
        };
        static const Step table[] = {
            { "connect", &Viewer::connectOne },
            { "write", &Viewer::writeLatest },
            { "writeon", &Viewer::writeOn },
            { "flood", &Viewer::flood },
            { "writes", &Viewer::writeRepeatedly },
            { "waitfile", &Viewer::waitForFile },
            { "sleep", &Viewer::sleep },
            { "waitclosed", &Viewer::waitClosed },
            { "spam", &Viewer::spam },
            { "window", &Viewer::showWindow },
            { "exit", &Viewer::exitNow },
            { "signal", &Viewer::raiseSignal },
            { "stay", &Viewer::stay },
        };
        while (m_position < m_steps.size()) {
            const QString step = m_steps.at(m_position++).trimmed();
            const QString verb = step.section(QLatin1Char(':'), 0, 0);
            if (verb.isEmpty())
                continue;
            const auto found = std::find_if(std::begin(table), std::end(table),
                                            [&verb](const Step &entry) { return verb == QLatin1String(entry.verb); });
            if (found == std::end(table)) {
                log(QStringLiteral("unknown ") + step);
                continue;
            }
            if (!(this->*found->action)(step.section(QLatin1Char(':'), 1)))
                return;
        }
        log(QStringLiteral("staying"));
    }

    // Hands the bytes to the system and waits while they drain, giving up
    // after 5 s without progress; true when every byte went out.
    static bool writeAndWait(QLocalSocket *socket, const QByteArray &bytes)
    {
        socket->write(bytes);
        socket->flush();
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(5000)) { }
        return socket->bytesToWrite() == 0;
    }

    // Connection index while it is connected; otherwise the failure is logged.
    QLocalSocket *connectedOn(size_t index, const QString &failure)
    {
        QLocalSocket *socket = index < m_connections.size() ? m_connections[index].get() : nullptr;
        if (!socket || socket->state() != QLocalSocket::ConnectedState) {
            log(failure);
            return nullptr;
        }
        return socket;
    }

    bool connectOne(const QString &)
    {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(m_serverName);
        const bool connected = socket->waitForConnected(10000);
        log(connected ? QStringLiteral("connected %1").arg(m_connections.size())
                      : QStringLiteral("connect-failed ") + socket->errorString());
        m_connections.push_back(std::move(socket));
        return true;
    }

    bool writeLatest(const QString &hex)
    {
        write(latestIndex(), hex);
        return true;
    }

    bool writeOn(const QString &value)
    {
        write(value.section(QLatin1Char(':'), 0, 0).toUInt(), value.section(QLatin1Char(':'), 1));
        return true;
    }

    void write(size_t index, const QString &hex)
    {
        const QString what = QString::number(index) + QLatin1Char(' ') + hex;
        QLocalSocket *socket = connectedOn(index, QStringLiteral("write-failed ") + what);
        if (!socket)
            return;
        log(QStringLiteral("write ") + what);
        writeAndWait(socket, QByteArray::fromHex(hex.toLatin1()));
        log(QStringLiteral("written ") + what);
    }

    bool flood(const QString &value)
    {
        const QStringList fields = value.split(QLatin1Char(':'));
        const int size = fields.value(0).toInt();
        const QByteArray fill = QByteArray::fromHex(fields.value(1).toLatin1());
        if (size <= 0 || fill.isEmpty()) {
            log(QStringLiteral("unknown flood:") + value);
            return true;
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
        const QString index = QString::number(latestIndex());
        QLocalSocket *socket = connectedOn(latestIndex(), QStringLiteral("flood-failed ") + index);
        if (!socket)
            return true;
        const QString what = index + QLatin1Char(' ') + QString::number(size);
        log(QStringLiteral("flood ") + what);
        const bool whole = writeAndWait(socket, bytes);
        log((whole ? QStringLiteral("flooded ") : QStringLiteral("flood-stopped ")) + what);
        return true;
    }

    bool writeRepeatedly(const QString &value)
    {
        const int count = value.section(QLatin1Char(':'), 0, 0).toInt();
        const QString hex = value.section(QLatin1Char(':'), 1);
        const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
        const QString index = QString::number(latestIndex());
        QLocalSocket *socket = connectedOn(latestIndex(), QStringLiteral("writes-failed ") + index);
        if (!socket)
            return true;
        log(QStringLiteral("writes ") + index + QLatin1Char(' ') + QString::number(count) + QLatin1Char(' ') + hex);
        int done = 0;
        // Each write drains by itself, so the system sees it as one.
        for (; done < count && socket->state() == QLocalSocket::ConnectedState; ++done)
            writeAndWait(socket, bytes);
        log((done == count ? QStringLiteral("wrote ") : QStringLiteral("writes-stopped ")) + index + QLatin1Char(' ')
            + QString::number(done));
        return true;
    }

    bool sleep(const QString &milliseconds)
    {
        QTimer::singleShot(milliseconds.toInt(), [this] { next(); });
        return false;
    }

    bool waitClosed(const QString &)
    {
        QLocalSocket *socket = latest();
        if (socket && socket->state() != QLocalSocket::UnconnectedState) {
            QElapsedTimer waited;
            waited.start();
            while (socket->state() != QLocalSocket::UnconnectedState && waited.elapsed() < 30000)
                socket->waitForDisconnected(1000);
        }
        log(QStringLiteral("closed"));
        return true;
    }

    [[noreturn]] bool exitNow(const QString &code)
    {
        log(QStringLiteral("exit ") + code);
        std::exit(code.toInt());
    }

    bool raiseSignal(const QString &number)
    {
        log(QStringLiteral("signal ") + number);
        std::signal(number.toInt(), SIG_DFL);
        std::raise(number.toInt());
        return true;
    }

    bool stay(const QString &)
    {
        log(QStringLiteral("staying"));
        return false;
    }

    bool waitForFile(const QString &path)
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
        return false;
    }

    bool spam(const QString &duration)
    {
        const int milliseconds = duration.toInt();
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
        return false;
    }

    bool showWindow(const QString &)
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
            log(QStringLiteral("window-unavailable"));
            return true;
        }
        auto *window = new QLabel(QStringLiteral("<h1>Przeglądarka obrazów</h1><p>Badanie wczytane.</p>"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setAlignment(Qt::AlignCenter);
        window->setWindowTitle(QStringLiteral("Stand-in viewer"));
        window->resize(640, 480);
        window->show();
        log(QStringLiteral("window"));
        return true;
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
