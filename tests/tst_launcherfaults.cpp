// The launcher in trouble: killed while its viewer loads, run twice side by
// side, unable to listen, started with closed or broken standard streams or
// from a terminal whose group is signalled. Whatever happens to it, its viewer
// lives on.

#include "medium.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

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

// Two launchers share the one channel name. On POSIX the second one removes the
// first one's socket file and listens under the name itself; a launcher that
// ends removes only its own socket file. Connections made stay with the
// launcher they reached.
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
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(second->state(), QProcess::Running);

    // The first viewer's "2" reaches the first launcher only.
    medium.touch(QStringLiteral("go1"));
    checkEndedCleanly(medium, first);
    if (QTest::currentTestFailed()) return;
    checkEndedAfterFinish(medium, first, medium.viewerEventTime(firstViewer, QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;
    QCOMPARE(second->state(), QProcess::Running);
    // Going, it left the second launcher's socket file alone.
    QVERIFY(QFile::exists(medium.socketPath()));

    // A new connection of the second viewer still reaches the second launcher.
    medium.touch(QStringLiteral("go2"));
    checkEndedCleanly(medium, second);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(medium.viewerEventTime(secondViewer, QStringLiteral("connect-failed")), -1);
    checkEndedAfterFinish(medium, second, medium.viewerEventTime(secondViewer, QStringLiteral("write 1 32")));
    if (QTest::currentTestFailed()) return;

    QVERIFY(!QFile::exists(medium.socketPath()));
    QVERIFY(Medium::isAlive(firstViewer));
    QVERIFY(Medium::isAlive(secondViewer));
}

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

    // The name is the second launcher's now: the first viewer's "2" ends it.
    medium.touch(QStringLiteral("go1"));
    checkEndedCleanly(medium, second);
    if (QTest::currentTestFailed()) return;
    checkEndedAfterFinish(medium, second, medium.viewerEventTime(firstViewer, QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;
    QCOMPARE(first->state(), QProcess::Running);

    // The second viewer finds no channel at all, and the first launcher hears
    // from no one: it stays until its own viewer ends.
    medium.touch(QStringLiteral("go2"));
    QVERIFY(medium.waitForViewerEvent(secondViewer, QStringLiteral("connect-failed")));
    QVERIFY(medium.waitForViewerEvent(secondViewer, QStringLiteral("staying")));
    QCOMPARE(first->state(), QProcess::Running);
    Medium::kill(firstViewer);
    checkEndedCleanly(medium, first);
    if (QTest::currentTestFailed()) return;
    QVERIFY(Medium::isAlive(secondViewer));
}

void tst_LauncherFaults::cannotListen_data()
{
    // folder:   TMPDIR, relative to the medium
    // make:     what is made there first: "file", "folder" or nothing
    // inTheWay: what is put under the socket's name in it: "file", "folder",
    //           "symlink" (to a file of somebody's) or nothing
    // reason:   the trace line's reason, %1 the medium's path; empty for any
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<QString>("reason");

    QTest::newRow("TMPDIR is a regular file") << "not-a-folder" << "file" << "" << "no temporary folder at %1/not-a-folder";
    QTest::newRow("TMPDIR missing") << "missing" << "" << "" << "no temporary folder at %1/missing";
    // A Unix socket's path has room for 107 bytes.
    QTest::newRow("socket path too long") << QStringLiteral("tmp/") + QString(110, QLatin1Char('d')) << "folder" << "" << "";
    const QString taken = QStringLiteral("%1/tmp/35 is not a socket file, left as it is");
    QTest::newRow("a regular file under the name") << "tmp" << "" << "file" << taken;
    QTest::newRow("a folder under the name") << "tmp" << "" << "folder" << taken;
    QTest::newRow("a symbolic link under the name") << "tmp" << "" << "symlink" << taken;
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
    const QString name = medium.socketPath();
    const QString somebodys = medium.filePath(QStringLiteral("somebodys.txt"));
    if (!inTheWay.isEmpty()) {
        QFile data(inTheWay == QLatin1String("symlink") ? somebodys : inTheWay == QLatin1String("folder") ? name + QStringLiteral("/inside.txt") : name);
        QVERIFY(inTheWay != QLatin1String("folder") || QDir().mkpath(name));
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(somebodysData.toUtf8());
        data.close();
        if (inTheWay == QLatin1String("symlink"))
            QVERIFY(QFile::link(somebodys, name));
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

    // Whatever lay under the name is as it was.
    if (inTheWay == QLatin1String("file")) {
        QVERIFY(QFileInfo(name).isFile());
        QCOMPARE(QString::fromUtf8(contents(name)), somebodysData);
    } else if (inTheWay == QLatin1String("folder")) {
        QVERIFY(QFileInfo(name).isDir());
        QCOMPARE(QString::fromUtf8(contents(name + QStringLiteral("/inside.txt"))), somebodysData);
    } else if (inTheWay == QLatin1String("symlink")) {
        QCOMPARE(QFileInfo(name).symLinkTarget(), somebodys);
        QCOMPARE(QString::fromUtf8(contents(somebodys)), somebodysData);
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
