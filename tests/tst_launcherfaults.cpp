// The launcher in trouble: killed while its viewer loads, run twice side by
// side, unable to listen. Whatever happens to it, its viewer lives on.

#include "medium.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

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
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("isFile");

    QTest::newRow("TMPDIR is a regular file") << "not-a-folder" << true;
    // A Unix socket's path has room for 107 bytes.
    QTest::newRow("socket path too long") << QStringLiteral("tmp/") + QString(110, QLatin1Char('d')) << false;
}

void tst_LauncherFaults::cannotListen()
{
    QFETCH(QString, folder);
    QFETCH(bool, isFile);

    Medium medium;
    QVERIFY(medium.isValid());
    const QString path = medium.filePath(folder);
    if (isFile)
        medium.touch(folder);
    else
        QVERIFY(QDir().mkpath(path));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TMPDIR"), path);
    QProcess *launcher = medium.launch({}, QStringLiteral("connect;write:32;stay"), environment);

    QTRY_COMPARE_WITH_TIMEOUT(medium.traceLines(launcher).size(), 3, 20000);
    const QString line = medium.traceLines(launcher).at(2);
    qInfo("%s", qPrintable(line.trimmed()));
    static const QRegularExpression expected(QStringLiteral(
        "^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Quorel start: Cannot listen for the viewer under 35: \\S.*\r\n$"));
    QVERIFY2(expected.match(line).hasMatch(), qPrintable(line));

    // No viewer, so no watchdog: the window stays until it is dismissed, here by a kill.
    QVERIFY(!launcher->waitForFinished(1500));
    QVERIFY(medium.viewers().isEmpty());
    QCOMPARE(medium.traceLines(launcher).size(), 3);
    launcher->kill();
    QVERIFY(medium.waitForEnd(launcher));
}

QTEST_GUILESS_MAIN(tst_LauncherFaults)
#include "tst_launcherfaults.moc"
