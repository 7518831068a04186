// The launcher in trouble: killed while its viewer loads, run twice side by
// side, unable to listen, started with closed or broken standard streams or
// from a terminal whose group is signalled. Whatever happens to it, its viewer
// lives on.

#include "medium.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocalServer>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {
// Starts the launcher with some of its standard streams closed, as a shell does.
QStringList closing(const QString &redirections)
{
    return { QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" ") + redirections };
}

// Starts the launcher with SIGPIPE at this disposition ("SIG_DFL" or "SIG_IGN").
QStringList withPipeSignal(const QString &disposition)
{
    return { QStringLiteral("python3"), QStringLiteral("-c"), QStringLiteral(
        "import os, signal, sys\n"
        "signal.signal(signal.SIGPIPE, signal.%1)\n"
        "os.execv(sys.argv[1], sys.argv[1:])\n").arg(disposition) };
}

// Starts the launcher with standard error a pipe whose reader has gone, and
// SIGPIPE at its default, as a program normally gets it.
const QStringList brokenErrorPipe = { QStringLiteral("python3"), QStringLiteral("-c"), QStringLiteral(
    "import os, signal, sys\n"
    "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
    "reader, writer = os.pipe()\n"
    "os.close(reader)\n"
    "os.dup2(writer, 2)\n"
    "os.close(writer)\n"
    "os.execv(sys.argv[1], sys.argv[1:])\n") };

const QString somebodysData = QStringLiteral("somebody's data\n");

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The viewer whose first argument is first, as each launcher here is given its own.
QJsonObject viewerGiven(const Medium &medium, const QString &first)
{
    for (const QJsonObject &viewer : medium.viewers()) {
        if (Medium::arguments(viewer).value(0) == first)
            return viewer;
    }
    return QJsonObject();
}

// Prints how long after its viewer's "2" at moment a launcher ended.
void reportEnd(const Medium &medium, QProcess *launcher, qint64 moment, const QString &which)
{
    qInfo("%s ended %lld ms after its viewer's \"2\"", qPrintable(which), (medium.endedAt(launcher) - moment) / 1000);
}

// Something of somebody's under a channel's name in the medium's temporary
// folder: "file", "folder" (with a file in it), "symlink" (to a file) or
// "listener", a socket that a server of this test listens on.
class InTheWay
{
public:
    InTheWay(const Medium &medium, const QString &what, const QString &name)
        : m_what(what), m_path(medium.socketPath(name)),
          m_target(medium.filePath(QStringLiteral("somebodys-%1.txt").arg(name)))
    {
    }

    void make()
    {
        if (m_what == QLatin1String("listener")) {
            m_server = std::make_unique<QLocalServer>();
            QVERIFY2(m_server->listen(m_path), qPrintable(m_server->errorString()));
            return;
        }
        const QString data = m_what == QLatin1String("symlink") ? m_target
            : m_what == QLatin1String("folder")                 ? m_path + QStringLiteral("/inside.txt")
                                                                : m_path;
        QVERIFY(m_what != QLatin1String("folder") || QDir().mkpath(m_path));
        QFile file(data);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(somebodysData.toUtf8());
        file.close();
        if (m_what == QLatin1String("symlink"))
            QVERIFY(QFile::link(m_target, m_path));
    }

    // It is as it was made; the listener was never connected to.
    void check() const
    {
        if (m_what == QLatin1String("listener")) {
            QVERIFY(m_server->isListening());
            QVERIFY(!m_server->hasPendingConnections());
            QVERIFY(QFileInfo::exists(m_path));
        } else if (m_what == QLatin1String("file")) {
            QVERIFY(QFileInfo(m_path).isFile());
            QCOMPARE(QString::fromUtf8(contents(m_path)), somebodysData);
        } else if (m_what == QLatin1String("folder")) {
            QVERIFY(QFileInfo(m_path).isDir());
            QCOMPARE(QString::fromUtf8(contents(m_path + QStringLiteral("/inside.txt"))), somebodysData);
        } else if (m_what == QLatin1String("symlink")) {
            QCOMPARE(QFileInfo(m_path).symLinkTarget(), m_target);
            QCOMPARE(QString::fromUtf8(contents(m_target)), somebodysData);
        }
    }

private:
    QString m_what;
    QString m_path;
    QString m_target;
    std::unique_ptr<QLocalServer> m_server;
};
} // namespace

class tst_LauncherFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedWhileLoading_data();
    void killedWhileLoading();
    void sideBySideConnectingInTurn();
    void sideBySideListeningFirst();
    void sideBySideSlowViewers_data();
    void sideBySideSlowViewers();
    void nameTaken_data();
    void nameTaken();
    void cannotListen_data();
    void cannotListen();
    void standardStreams_data();
    void standardStreams();
    void viewerSignals_data();
    void viewerSignals();
    void terminalSignals_data();
    void terminalSignals();
};

void tst_LauncherFaults::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_LAUNCHER)));
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_VIEWER)));
}

void tst_LauncherFaults::killedWhileLoading_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_LauncherFaults::killedWhileLoading()
{
    QFETCH(int, signal);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *first = medium.launch({}, QStringLiteral("connect;write:31;waitclosed;write:32;stay"));
    QVERIFY(medium.waitForViewers(1));
    const qint64 loading = Medium::pid(medium.viewers().first());
    QVERIFY(medium.waitForViewerEvent(loading, QStringLiteral("written 0 31")));
    QCOMPARE(::kill(pid_t(first->processId()), signal), 0);
    QVERIFY(medium.waitForEnd(first));
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);

    // The viewer sees its channel close, its next byte goes nowhere, and it lives on.
    QVERIFY(medium.waitForViewerEvent(loading, QStringLiteral("closed")));
    QVERIFY(medium.waitForViewerEvent(loading, QStringLiteral("write-failed 0 32")));
    QVERIFY(Medium::isAlive(loading));
    // No handler ran: the socket file stays behind for the next launch to replace.
    QVERIFY(QFile::exists(medium.socketPath()));

    QProcess *next = medium.launch({}, QStringLiteral("connect;write:31;write:32;stay"));
    checkEndedCleanly(medium, next);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(medium.viewers().size(), 2);
    const qint64 served = Medium::pid(medium.viewers().last());
    checkEndedAfterFinish(medium, next, medium.viewerEventTime(served, QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;
    QVERIFY(Medium::isAlive(loading));
    QVERIFY(Medium::isAlive(served));
}

// Two launchers side by side: the second finds the first one's name held and
// listens under the next draw, which its viewer is given, so each viewer's bytes
// reach its own launcher. Here the first viewer is connected, and has said "1",
// before the second launcher starts; its "2" comes only afterwards.
void tst_LauncherFaults::sideBySideConnectingInTurn()
{
    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *first = medium.launch({ QStringLiteral("first") }, QStringLiteral("connect;write:31;waitfile:go1;write:32;stay"));
    QVERIFY(medium.waitForViewers(1));
    const qint64 firstViewer = Medium::pid(medium.viewers().at(0));
    QVERIFY(medium.waitForViewerEvent(firstViewer, QStringLiteral("written 0 31")));
    QProcess *second = medium.launch({ QStringLiteral("second") },
                                     QStringLiteral("connect;write:31;waitfile:go2;connect;write:32;stay"));
    QVERIFY(medium.waitForViewers(2));
    const qint64 secondViewer = Medium::pid(medium.viewers().at(1));
    QVERIFY(medium.waitForViewerEvent(secondViewer, QStringLiteral("written 0 31")));
    QCOMPARE(Medium::arguments(medium.viewers().at(0)), QStringList({ "first", "-p", "35" }));
    QCOMPARE(Medium::arguments(medium.viewers().at(1)), QStringList({ "second", "-p", "29739" }));
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(second->state(), QProcess::Running);

    // The first viewer's "2" reaches the first launcher only.
    medium.touch(QStringLiteral("go1"));
    checkEndedCleanly(medium, first);
    if (QTest::currentTestFailed()) return;
    reportEnd(medium, first, medium.viewerEventTime(firstViewer, QStringLiteral("write 0 32")), QStringLiteral("the first launcher"));
    checkEndedAfterFinish(medium, first, medium.viewerEventTime(firstViewer, QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;
    QCOMPARE(second->state(), QProcess::Running);
    // Going, it took its own socket file and left the second launcher's alone.
    QVERIFY(!QFile::exists(medium.socketPath()));
    QVERIFY(QFile::exists(medium.socketPath(QStringLiteral("29739"))));

    // A new connection of the second viewer still reaches the second launcher.
    medium.touch(QStringLiteral("go2"));
    checkEndedCleanly(medium, second);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(medium.viewerEventTime(secondViewer, QStringLiteral("connect-failed")), -1);
    reportEnd(medium, second, medium.viewerEventTime(secondViewer, QStringLiteral("write 1 32")), QStringLiteral("the second launcher"));
    checkEndedAfterFinish(medium, second, medium.viewerEventTime(secondViewer, QStringLiteral("write 1 32")));
    if (QTest::currentTestFailed()) return;

    QVERIFY(!QFile::exists(medium.socketPath(QStringLiteral("29739"))));
    QVERIFY(Medium::isAlive(firstViewer));
    QVERIFY(Medium::isAlive(secondViewer));
}

// Both launchers listen before either viewer connects: each viewer still
// reaches its own launcher, in whichever order they speak.
void tst_LauncherFaults::sideBySideListeningFirst()
{
    Medium medium;
    QVERIFY(medium.isValid());
    const QString script = QStringLiteral("waitfile:%1;connect;write:31;write:32;stay");
    QProcess *first = medium.launch({ QStringLiteral("first") }, script.arg(QStringLiteral("go1")));
    QVERIFY(medium.waitForViewers(1));
    const qint64 firstViewer = Medium::pid(medium.viewers().at(0));
    QVERIFY(medium.waitForViewerEvent(firstViewer, QStringLiteral("waitfile")));
    QProcess *second = medium.launch({ QStringLiteral("second") }, script.arg(QStringLiteral("go2")));
    QVERIFY(medium.waitForViewers(2));
    const qint64 secondViewer = Medium::pid(medium.viewers().at(1));
    QVERIFY(medium.waitForViewerEvent(secondViewer, QStringLiteral("waitfile")));

    // The first viewer's "2" ends the first launcher only.
    medium.touch(QStringLiteral("go1"));
    checkEndedCleanly(medium, first);
    if (QTest::currentTestFailed()) return;
    reportEnd(medium, first, medium.viewerEventTime(firstViewer, QStringLiteral("write 0 32")), QStringLiteral("the first launcher"));
    checkEndedAfterFinish(medium, first, medium.viewerEventTime(firstViewer, QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;
    QCOMPARE(second->state(), QProcess::Running);

    // The second viewer finds its own launcher, which its "2" ends.
    medium.touch(QStringLiteral("go2"));
    checkEndedCleanly(medium, second);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(medium.viewerEventTime(secondViewer, QStringLiteral("connect-failed")), -1);
    reportEnd(medium, second, medium.viewerEventTime(secondViewer, QStringLiteral("write 0 32")), QStringLiteral("the second launcher"));
    checkEndedAfterFinish(medium, second, medium.viewerEventTime(secondViewer, QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;
    QVERIFY(Medium::isAlive(firstViewer));
    QVERIFY(Medium::isAlive(secondViewer));
}

void tst_LauncherFaults::sideBySideSlowViewers_data()
{
    // launchers: how many are started, one after the other
    // gap:       milliseconds from one start to the next, at least
    QTest::addColumn<int>("launchers");
    QTest::addColumn<int>("gap");
    QTest::newRow("two, 0.6 s apart") << 2 << 600;
    QTest::newRow("five at once") << 5 << 0;
}

// Launchers started one after the other, whose viewers connect only once every
// launcher listens (released by the file "go", however long the starts took on a
// loaded machine): the n-th launcher is given the n-th name, and each one ends by
// its own viewer's "2".
void tst_LauncherFaults::sideBySideSlowViewers()
{
    QFETCH(int, launchers);
    QFETCH(int, gap);

    Medium medium;
    QVERIFY(medium.isValid());
    std::vector<QProcess *> started;
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    QElapsedTimer sinceLast;
    for (int n = 0; n < launchers; ++n) {
        // Not before the earlier one listens: launchers started within the same
        // few milliseconds may still both take its name.
        if (n > 0) {
            const QString earlier = medium.socketPath(channelNames().at(n - 1));
            QVERIFY(QTest::qWaitFor([&] { return sinceLast.elapsed() >= gap && QFileInfo::exists(earlier); }, 20000));
        }
        sinceLast.start();
        started.push_back(medium.launch({ QString::number(n) }, QStringLiteral("waitfile:go;connect;write:31;write:32;stay")));
    }
    const QString last = medium.socketPath(channelNames().at(launchers - 1));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(last); }, 20000));
    qInfo("%d launchers listening within %lld ms", launchers, sinceFirst.elapsed());
    QVERIFY(medium.waitForViewers(launchers));
    medium.touch(QStringLiteral("go"));

    for (int n = 0; n < launchers; ++n) {
        checkEndedCleanly(medium, started.at(n));
        if (QTest::currentTestFailed()) return;
        const QJsonObject viewer = viewerGiven(medium, QString::number(n));
        QCOMPARE(Medium::arguments(viewer), QStringList({ QString::number(n), "-p", channelNames().at(n) }));
        const qint64 ready = medium.viewerEventTime(Medium::pid(viewer), QStringLiteral("write 0 32"));
        reportEnd(medium, started.at(n), ready, QStringLiteral("launcher %1").arg(n));
        checkEndedAfterFinish(medium, started.at(n), ready);
        if (QTest::currentTestFailed()) return;
    }
    for (const QJsonObject &viewer : medium.viewers())
        QVERIFY(Medium::isAlive(Medium::pid(viewer)));
    for (const QString &name : channelNames())
        QVERIFY(!QFileInfo::exists(medium.socketPath(name)));
}

void tst_LauncherFaults::nameTaken_data()
{
    // inTheWay: what lies under each of the first names: "file", "folder",
    //           "symlink" (to a file of somebody's) or "listener" (a socket a
    //           server of this test listens on)
    // taken:    under how many of the names, in their order
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<int>("taken");

    QTest::newRow("a regular file under the name") << "file" << 1;
    QTest::newRow("a folder under the name") << "folder" << 1;
    QTest::newRow("a symbolic link under the name") << "symlink" << 1;
    QTest::newRow("another program listening under the name") << "listener" << 1;
    QTest::newRow("regular files under the first two names") << "file" << 2;
}

// A name taken by somebody else is passed over like one a launcher holds: the
// viewer is given the first free one, and what lay in the way is left as it was.
void tst_LauncherFaults::nameTaken()
{
    QFETCH(QString, inTheWay);
    QFETCH(int, taken);

    Medium medium;
    QVERIFY(medium.isValid());
    std::vector<std::unique_ptr<InTheWay>> things;
    for (int n = 0; n < taken; ++n) {
        things.push_back(std::make_unique<InTheWay>(medium, inTheWay, channelNames().at(n)));
        things.back()->make();
        if (QTest::currentTestFailed()) return;
    }
    QProcess *launcher = medium.launch({}, QStringLiteral("connect;write:32;stay"));
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(medium.viewers().size(), 1);
    const QJsonObject viewer = medium.viewers().first();
    QCOMPARE(Medium::arguments(viewer), QStringList({ "-p", channelNames().at(taken) }));
    checkEndedAfterFinish(medium, launcher, medium.viewerEventTime(Medium::pid(viewer), QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;
    QCOMPARE(medium.traceLines(launcher).size(), 2);
    for (const auto &thing : things) {
        thing->check();
        if (QTest::currentTestFailed()) return;
    }
    QVERIFY(!QFileInfo::exists(medium.socketPath(channelNames().at(taken))));
}

void tst_LauncherFaults::cannotListen_data()
{
    // folder:   TMPDIR, relative to the medium
    // make:     what is made there first: "file", "folder" or nothing
    // inTheWay: what is put under every name a launcher may take in it (see
    //           InTheWay), or nothing
    // reason:   the trace line's reason, %1 the medium's path; empty for any
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<QString>("reason");

    QTest::newRow("TMPDIR is a regular file") << "not-a-folder" << "file" << "" << "no temporary folder at %1/not-a-folder";
    QTest::newRow("TMPDIR missing") << "missing" << "" << "" << "no temporary folder at %1/missing";
    // A Unix socket's path has room for 107 bytes.
    QTest::newRow("socket path too long") << QStringLiteral("tmp/") + QString(110, QLatin1Char('d')) << "folder" << "" << "";
    const QString allTaken = QStringLiteral("it and the next 15 names are taken");
    QTest::newRow("regular files under every name") << "tmp" << "" << "file" << allTaken;
    QTest::newRow("folders under every name") << "tmp" << "" << "folder" << allTaken;
}

void tst_LauncherFaults::cannotListen()
{
    QFETCH(QString, folder);
    QFETCH(QString, make);
    QFETCH(QString, inTheWay);
    QFETCH(QString, reason);

    Medium medium;
    QVERIFY(medium.isValid());
    const QString path = medium.filePath(folder);
    if (make == QLatin1String("file"))
        medium.touch(folder);
    else if (make == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    std::vector<std::unique_ptr<InTheWay>> things;
    for (const QString &name : inTheWay.isEmpty() ? QStringList() : channelNames()) {
        things.push_back(std::make_unique<InTheWay>(medium, inTheWay, name));
        things.back()->make();
        if (QTest::currentTestFailed()) return;
    }
    // A launcher that fell back to the root folder would leave its socket there.
    const bool rootFree = !QFileInfo::exists(QStringLiteral("/35"));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TMPDIR"), path);
    QProcess *launcher = medium.launch({}, QStringLiteral("connect;write:32;stay"), environment);

    QTRY_COMPARE_WITH_TIMEOUT(medium.traceLines(launcher).size(), 3, 20000);
    const QString line = medium.traceLines(launcher).at(2);
    qInfo("%s", qPrintable(line.trimmed()));
    const QString expected = reason.isEmpty() ? QStringLiteral("\\S.*")
                                              : QRegularExpression::escape(reason.arg(QDir(medium.path()).path()));
    const QRegularExpression pattern(QStringLiteral(
        "^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Quorel start: Cannot listen for the viewer under 35: ")
        + expected + QStringLiteral("\r\n$"));
    QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));

    // No viewer, so no watchdog: the window stays until it is dismissed, here by a kill.
    QVERIFY(!launcher->waitForFinished(1500));
    QVERIFY(medium.viewers().isEmpty());
    QCOMPARE(medium.traceLines(launcher).size(), 3);
    launcher->kill();
    QVERIFY(medium.waitForEnd(launcher));

    // Whatever lay under the names is as it was.
    for (const auto &thing : things) {
        thing->check();
        if (QTest::currentTestFailed()) return;
    }
    if (make.isEmpty() && inTheWay.isEmpty())
        QVERIFY(!QFileInfo::exists(path));
    if (rootFree)
        QVERIFY(!QFileInfo::exists(QStringLiteral("/35")));
}

void tst_LauncherFaults::standardStreams_data()
{
    // wrapper:  how the launcher is started
    // closed:   its standard streams that are closed then
    // canPrint: the viewer's output and error are usable after the launcher's
    //           end (a broken pipe stays broken for the viewer too)
    QTest::addColumn<QStringList>("wrapper");
    QTest::addColumn<QList<int>>("closed");
    QTest::addColumn<bool>("canPrint");

    QTest::newRow("input closed") << closing(QStringLiteral("<&-")) << QList<int>({ 0 }) << true;
    QTest::newRow("output closed") << closing(QStringLiteral(">&-")) << QList<int>({ 1 }) << true;
    QTest::newRow("error closed") << closing(QStringLiteral("2>&-")) << QList<int>({ 2 }) << true;
    QTest::newRow("all three closed") << closing(QStringLiteral("<&- >&- 2>&-")) << QList<int>({ 0, 1, 2 }) << true;
    QTest::newRow("error a pipe whose reader has gone") << brokenErrorPipe << QList<int>() << false;
}

void tst_LauncherFaults::standardStreams()
{
    QFETCH(QStringList, wrapper);
    QFETCH(QList<int>, closed);
    QFETCH(bool, canPrint);

    Medium medium;
    QVERIFY(medium.isValid());
    const QString script = canPrint ? QStringLiteral("connect;write:31;waitfile:go;write:32;waitclosed;spam:300;stay")
                                    : QStringLiteral("connect;write:31;waitfile:go;write:32;stay");
    QProcess *launcher = medium.launch({}, script, QProcessEnvironment(), wrapper);
    QVERIFY2(medium.waitForViewers(1), qPrintable(QStringLiteral("launcher: %1 %2").arg(launcher->exitStatus()).arg(launcher->exitCode())));
    const qint64 viewer = Medium::pid(medium.viewers().first());
    QVERIFY(medium.waitForViewerEvent(viewer, QStringLiteral("written 0 31")));

    // The launcher's closed streams are the null device now, not descriptors of its own.
    for (int stream : closed)
        QCOMPARE(Medium::descriptorTarget(launcher->processId(), stream), QStringLiteral("/dev/null"));
    // The viewer's streams are its own: its channel is elsewhere.
    for (int stream : { 0, 1, 2 }) {
        const QString target = Medium::descriptorTarget(viewer, stream);
        QVERIFY2(!target.isEmpty() && !target.startsWith(QLatin1String("socket:")), qPrintable(target));
    }
    // A broken trace channel does not end it.
    QVERIFY(Medium::ignoresSignal(launcher->processId(), SIGPIPE));

    medium.touch(QStringLiteral("go"));
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    checkEndedAfterFinish(medium, launcher, medium.viewerEventTime(viewer, QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;

    if (canPrint) {
        QVERIFY(medium.waitForViewerEvent(viewer, QStringLiteral("spam-done")));
        QCOMPARE(medium.viewerEventTime(viewer, QStringLiteral("spam-write-failed")), -1);
    }
    QVERIFY(Medium::isAlive(viewer));
}

void tst_LauncherFaults::viewerSignals_data()
{
    QTest::addColumn<QString>("disposition");
    QTest::addColumn<bool>("ignored");
    QTest::newRow("SIGPIPE at its default") << "SIG_DFL" << false;
    QTest::newRow("SIGPIPE ignored by the caller") << "SIG_IGN" << false;
}

// The launcher ignores SIGPIPE for itself; its viewer starts with SIGPIPE at
// its default, whatever the launcher was given, as programs started by Qt do.
void tst_LauncherFaults::viewerSignals()
{
    QFETCH(QString, disposition);
    QFETCH(bool, ignored);

    Medium medium;
    QVERIFY(medium.isValid());
    // A viewer that reports what it started with and ends; a shell leaves SIGPIPE as it finds it.
    const QString report = medium.filePath(QStringLiteral("records/signals.txt"));
    for (const QString &path : medium.viewerPaths()) {
        QFile::remove(path);
        QFile viewer(path);
        QVERIFY(viewer.open(QIODevice::WriteOnly));
        viewer.write("#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > \"$QUOREL_VIEWER_RECORD/signals.txt\"\n");
        viewer.close();
        QVERIFY(viewer.setPermissions(viewer.permissions() | QFileDevice::ExeOwner));
    }
    QProcess *launcher = medium.launch({}, QString(), QProcessEnvironment(), withPipeSignal(disposition));
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;

    const QByteArray line = contents(report).trimmed();
    QVERIFY2(line.startsWith("SigIgn:"), line.constData());
    const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
    QCOMPARE(bool((mask >> (SIGPIPE - 1)) & 1), ignored);
}

void tst_LauncherFaults::terminalSignals_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C: SIGINT") << int(SIGINT);
    QTest::newRow("terminal closed: SIGHUP") << int(SIGHUP);
}

// A terminal signals its foreground process group: the launcher, started from
// it, leads one here, and the signal must not reach the viewer.
void tst_LauncherFaults::terminalSignals()
{
    QFETCH(int, signal);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({}, QStringLiteral("connect;write:31;waitfile:go;spam:300;stay"), QProcessEnvironment(),
                                       { QStringLiteral("setsid") });
    QVERIFY(medium.waitForViewers(1));
    const qint64 viewer = Medium::pid(medium.viewers().first());
    QVERIFY(medium.waitForViewerEvent(viewer, QStringLiteral("written 0 31")));
    const qint64 group = launcher->processId();
    QCOMPARE(Medium::processGroup(group), group);
    QCOMPARE(Medium::processGroup(viewer), viewer);

    QCOMPARE(::kill(-pid_t(group), signal), 0);
    QVERIFY(medium.waitForEnd(launcher));
    QCOMPARE(launcher->exitStatus(), QProcess::CrashExit);
    QCOMPARE(launcher->exitCode(), signal);

    medium.touch(QStringLiteral("go"));
    QVERIFY(medium.waitForViewerEvent(viewer, QStringLiteral("spam-done")));
    QCOMPARE(medium.viewerEventTime(viewer, QStringLiteral("spam-write-failed")), -1);
    QVERIFY(Medium::isAlive(viewer));
}

QTEST_GUILESS_MAIN(tst_LauncherFaults)
#include "tst_launcherfaults.moc"
