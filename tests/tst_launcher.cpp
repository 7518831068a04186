// The real launcher with the stand-in viewer on a medium in a temporary folder.

#include "medium.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

class tst_Launcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typicalRun();
    void ends_data();
    void ends();
    void forwardsArguments_data();
    void forwardsArguments();
    void viewerMissing_data();
    void viewerMissing();
    void viewerBesideLauncher_data();
    void viewerBesideLauncher();
    void viewerNeverConnects();
    void viewerSurvivesItsOutput();
    void secondConnectionIsRead();
    void runsInARow();
    void startsAfterKilledLauncher();
};

void tst_Launcher::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_LAUNCHER)));
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_VIEWER)));
}

void tst_Launcher::typicalRun()
{
    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({ QStringLiteral("a"), QStringLiteral("b") },
                                       QStringLiteral("connect;write:31;sleep:100;write:32;stay"));
    // QVERIFY and QCOMPARE inside a helper only return from that helper. So every test checks
    // currentTestFailed itself and stops before reading the records of a launcher that did not end
    // well.
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;

    const QList<QJsonObject> viewers = medium.viewers();
    QCOMPARE(viewers.size(), 1);
    const qint64 pid = Medium::pid(viewers.first());
    // With no working folder set, the viewer is started by its relative path and runs in the
    // medium's folder. viewerBesideLauncher covers the other places it is looked for.
    QCOMPARE(viewers.first().value(QStringLiteral("program")).toString(), QStringLiteral("Win64/quorel_cdrom.exe"));
    // The caller's arguments come first, in order and unchanged, followed by "-p" and the channel
    // name.
    QCOMPARE(Medium::arguments(viewers.first()), QStringList({ "a", "b", "-p", "35" }));
    QCOMPARE(viewers.first().value(QStringLiteral("directory")).toString(), QDir(medium.path()).canonicalPath());
    // The viewer must outlive the launcher, so it is checked after the launcher has ended.
    QVERIFY(Medium::isAlive(pid));

    // The launcher's end is checked against the time the viewer logged its write of "2" on
    // connection 0. An end caused by the earlier "1" would come before that time.
    checkEndedAfterFinish(medium, launcher, medium.viewerEventTime(pid, QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;

    const QStringList trace = medium.traceLines(launcher);
    // Each trace line starts with a timestamp, so only the endings are compared. A third line
    // would be an error, as in viewerMissing.
    QCOMPARE(trace.size(), 2);
    QVERIFY2(trace.at(0).endsWith(QStringLiteral("  main: Startup application QuorelLoader .....\r\n")), qPrintable(trace.at(0)));
    QVERIFY2(trace.at(1).endsWith(QStringLiteral(" Quorel main: Startup application quorel_cdrom64.exe .....\r\n")), qPrintable(trace.at(1)));
    // The viewer's channel is gone with the launcher, and so is its socket file.
    QVERIFY(!QFile::exists(medium.socketPath()));
}

// readyEvent names the viewer log entry that the launcher's end is checked against. It is left
// empty where the viewer ends instead of staying. viewerStays is whether the viewer must still be
// alive afterwards.
void tst_Launcher::ends_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("readyEvent");
    QTest::addColumn<bool>("viewerStays");

    // A "2" (32) ends the launcher wherever it falls in what is read: in the same write as "1",
    // alone after other bytes, or among them.
    QTest::newRow("1 and 2 in one write") << "connect;write:3132;stay" << "write 0 3132" << true;
    QTest::newRow("other bytes, each by itself") << "connect;write:30;write:33;write:0a;write:31;write:32;stay" << "write 0 32" << true;
    QTest::newRow("2 among other bytes in one write") << "connect;write:30330a3231;stay" << "write 0 30330a3231" << true;
    // In this row and the ones below, the viewer exits or is killed by signal 11. There is no
    // staying viewer to check against, and the launcher must still end cleanly.
    QTest::newRow("2 then the viewer ends") << "connect;write:32;exit:0" << "" << false;
    QTest::newRow("viewer ends before connecting") << "exit:3" << "" << false;
    QTest::newRow("viewer crashes") << "connect;write:31;signal:11" << "" << false;
    QTest::newRow("viewer closes its connection, then ends") << "connect;write:31;exit:0" << "" << false;
}

void tst_Launcher::ends()
{
    QFETCH(QString, script);
    QFETCH(QString, readyEvent);
    QFETCH(bool, viewerStays);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({}, script);
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;

    // The viewer record is waited for, not read at once, so rows whose viewer ends early still
    // find it.
    QVERIFY(medium.waitForViewers(1));
    const qint64 pid = Medium::pid(medium.viewers().first());
    QCOMPARE(Medium::isAlive(pid), viewerStays);
    if (!readyEvent.isEmpty()) {
        checkEndedAfterFinish(medium, launcher, medium.viewerEventTime(pid, readyEvent));
        if (QTest::currentTestFailed()) return;
    }
}

void tst_Launcher::forwardsArguments_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("forwarded");

    QTest::newRow("none") << QStringList() << QStringList();
    QTest::newRow("two") << QStringList({ "a", "b" }) << QStringList({ "a", "b" });
    // An empty argument stays an argument of its own instead of being dropped.
    QTest::newRow("empty argument") << QStringList({ "a", "", "b" }) << QStringList({ "a", "", "b" });
    QTest::newRow("caller's own -p") << QStringList({ "-p", "x" }) << QStringList({ "-p", "x" });
    QTest::newRow("non-ASCII") << QStringList({ "Badanie Łódź.dcm", "zażółć gęślą jaźń" })
                               << QStringList({ "Badanie Łódź.dcm", "zażółć gęślą jaźń" });
    QTest::newRow("spaces, quotes, backslashes") << QStringList({ "C:\\Badania\\a b", "\"q\"", "it's" })
                                                 << QStringList({ "C:\\Badania\\a b", "\"q\"", "it's" });
    // -style and its value are taken by Qt's application object in the launcher, so only the
    // remaining argument is forwarded.
    QTest::newRow("Qt's own option is consumed") << QStringList({ "-style", "fusion", "study.dcm" })
                                                 << QStringList({ "study.dcm" });
}

void tst_Launcher::forwardsArguments()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, forwarded);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch(given, QStringLiteral("connect;write:32;stay"));
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(medium.viewers().size(), 1);
    // The expected list is the forwarded arguments with "-p" and the channel name appended. For
    // the "caller's own -p" row this gives "-p", "x", "-p", "35".
    QCOMPARE(Medium::arguments(medium.viewers().first()), forwarded + QStringList({ "-p", "35" }));
}

void tst_Launcher::viewerMissing_data()
{
    // inPlace: what lies where the viewer should be: nothing or a folder
    // reason:  the system's reason at the end of the third trace line
    QTest::addColumn<QString>("inPlace");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no file") << "" << "No such file or directory";
    // Starting a directory fails with EACCES, which the system reports as "Permission denied".
    QTest::newRow("a folder in its place") << "folder" << "Permission denied";
}

// A viewer that cannot be started: a third trace line names it and says why,
// and the launcher ends by itself.
void tst_Launcher::viewerMissing()
{
    QFETCH(QString, inPlace);
    QFETCH(QString, reason);

    Medium medium;
    // With every viewer copy removed, the folder row puts a directory at each viewer path. The
    // start then fails when the directory is executed rather than when the viewer is looked up.
    medium.removeViewers();
    if (inPlace == QLatin1String("folder")) {
        for (const QString &path : medium.viewerPaths())
            QVERIFY(QDir().mkpath(path));
    }
    // An empty script: no viewer runs, so the launcher must end on its own after the failed start.
    QProcess *launcher = medium.launch({}, QString());
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    QVERIFY(medium.viewers().isEmpty());
    const QStringList trace = medium.traceLines(launcher);
    QCOMPARE(trace.size(), 3);
    qInfo("%s", qPrintable(trace.at(2).trimmed()));
    // The pattern expects digit groups for date and time, the fixed text, an optional "something:
    // " prefix, and then the system's reason, ending in CRLF. The reason is escaped so that it is
    // matched literally.
    const QRegularExpression pattern(QStringLiteral(
        "^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Quorel start: Cannot start the viewer Win64/quorel_cdrom\\.exe: "
        "(\\S.*: )?%1\r\n$").arg(QRegularExpression::escape(reason)));
    QVERIFY2(pattern.match(trace.at(2)).hasMatch(), qPrintable(trace.at(2)));
}

void tst_Launcher::viewerBesideLauncher_data()
{
    // launcherIn:   the medium's folder that holds the launcher ("" for its root)
    // workingIn:    the folder it is started in, relative to the medium
    // workingViewer: the working folder holds a viewer of its own too
    // beside:       the viewer beside the launcher is started, by its full path;
    //               otherwise the relative path in the working folder
    QTest::addColumn<QString>("launcherIn");
    QTest::addColumn<QString>("workingIn");
    QTest::addColumn<bool>("workingViewer");
    QTest::addColumn<bool>("beside");

    QTest::newRow("started from another folder") << "" << "../Pulpit" << false << true;
    QTest::newRow("started from a folder with a viewer too") << "" << "../Pulpit" << true << true;
    QTest::newRow("started in its own folder") << "" << "." << false << false;
    QTest::newRow("no viewer beside the launcher") << "bin" << "." << false << false;
}

// On a medium whose path has blanks and Polish letters, the viewer is looked
// for as Windows looks for it: beside the launcher first, then in the working
// folder. It runs in the caller's working folder either way.
void tst_Launcher::viewerBesideLauncher()
{
    QFETCH(QString, launcherIn);
    QFETCH(QString, workingIn);
    QFETCH(bool, workingViewer);
    QFETCH(bool, beside);

    Medium medium(QStringLiteral("Płyta CD"));
    QVERIFY(medium.isValid());
    const QString launcher = medium.placeLauncher(launcherIn);
    QVERIFY(!launcher.isEmpty());
    // cleanPath resolves "../Pulpit" against the medium folder. For a medium at /tmp/x/Płyta CD,
    // this gives /tmp/x/Pulpit, a folder beside the medium.
    const QString working = QDir::cleanPath(medium.filePath(workingIn));
    QVERIFY(QDir().mkpath(working));
    if (workingViewer) {
        // A second viewer copy in the working folder. The row using it shows that the copy beside
        // the launcher still wins.
        QVERIFY(QDir(working).mkpath(QStringLiteral("Win64")));
        QVERIFY(QFile::copy(QStringLiteral(QUOREL_VIEWER), QDir(working).filePath(QStringLiteral("Win64/quorel_cdrom.exe"))));
    }
    medium.setWorkingFolder(working);
    QProcess *run = medium.launch({ QStringLiteral("study.dcm") }, QStringLiteral("connect;write:32;stay"));
    checkEndedCleanly(medium, run);
    if (QTest::currentTestFailed()) return;

    QCOMPARE(medium.viewers().size(), 1);
    const QJsonObject viewer = medium.viewers().first();
    // Beside the launcher, the viewer is started by its full path, built from the launcher's
    // folder. Otherwise the relative name is used, resolved in the working folder. In the "bin"
    // row nothing lies beside bin/, so the viewer in the medium's root is used.
    const QString program = beside ? QFileInfo(launcher).dir().filePath(QStringLiteral("Win64/quorel_cdrom.exe"))
                                   : QStringLiteral("Win64/quorel_cdrom.exe");
    QCOMPARE(viewer.value(QStringLiteral("program")).toString(), program);
    // The working folder is compared in canonical form, so "../Pulpit" and symbolic links do not
    // make the paths differ.
    QCOMPARE(viewer.value(QStringLiteral("directory")).toString(), QDir(working).canonicalPath());
    QCOMPARE(Medium::arguments(viewer), QStringList({ "study.dcm", "-p", "35" }));
    checkEndedAfterFinish(medium, run, medium.viewerEventTime(Medium::pid(viewer), QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;
}

void tst_Launcher::viewerNeverConnects()
{
    Medium medium;
    QVERIFY(medium.isValid());
    // The script is only "stay": this viewer never connects.
    QProcess *launcher = medium.launch({}, QStringLiteral("stay"));
    QVERIFY(medium.waitForViewers(1));
    const qint64 pid = Medium::pid(medium.viewers().first());
    // Waiting for "staying" makes sure the viewer has reached its last step before the launcher's
    // state is read.
    QVERIFY(medium.waitForViewerEvent(pid, QStringLiteral("staying")));
    QCOMPARE(launcher->state(), QProcess::Running);

    // With no connection, the launcher ends only once its viewer has gone.
    Medium::kill(pid);
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
}

void tst_Launcher::viewerSurvivesItsOutput()
{
    // A viewer whose output went to pipes of the launcher would die of the first
    // write after the launcher has gone.
    Medium medium;
    QVERIFY(medium.isValid());
    // waitclosed holds the viewer until its connection closes with the launcher. spam:300 then
    // writes to the viewer's own output and error.
    QProcess *launcher = medium.launch({}, QStringLiteral("connect;write:32;waitclosed;spam:300;stay"));
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    const qint64 pid = Medium::pid(medium.viewers().first());
    QVERIFY(medium.waitForViewerEvent(pid, QStringLiteral("spam-done")));
    // A failed write would be logged as "spam-write-failed".
    QVERIFY(!medium.viewerLog(pid).join('\n').contains(QStringLiteral("spam-write-failed")));
    QVERIFY(Medium::isAlive(pid));
}

void tst_Launcher::secondConnectionIsRead()
{
    Medium medium;
    QVERIFY(medium.isValid());
    // The "2" on the first connection is never read; the one on the second ends the launcher.
    QProcess *launcher = medium.launch({}, QStringLiteral("connect;connect;writeon:0:32;sleep:1000;writeon:1:32;stay"));
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    const qint64 pid = Medium::pid(medium.viewers().first());
    // Checking the end against the write on connection 1 means that an end caused by connection
    // 0's byte would come too early.
    checkEndedAfterFinish(medium, launcher, medium.viewerEventTime(pid, QStringLiteral("write 1 32")));
    if (QTest::currentTestFailed()) return;
    QVERIFY(Medium::isAlive(pid));
}

void tst_Launcher::runsInARow()
{
    Medium medium;
    QVERIFY(medium.isValid());
    // The viewers accumulate on one medium, so after run n there are n viewers, and the newest is
    // the last.
    for (int run = 1; run <= 3; ++run) {
        QProcess *launcher = medium.launch({ QString::number(run) }, QStringLiteral("connect;write:31;write:32;stay"));
        checkEndedCleanly(medium, launcher);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(medium.viewers().size(), run);
        const QJsonObject viewer = medium.viewers().last();
        // Each run gets the channel "35" again, because the launcher before it has ended and given
        // the name up.
        QCOMPARE(Medium::arguments(viewer), QStringList({ QString::number(run), "-p", "35" }));
        // "written" is logged once the write has returned, unlike "write", which marks its start.
        QVERIFY(medium.waitForViewerEvent(Medium::pid(viewer), QStringLiteral("written 0 32")));
    }
    // All three viewers must still be alive after their launchers have gone.
    for (const QJsonObject &viewer : medium.viewers())
        QVERIFY(Medium::isAlive(Medium::pid(viewer)));
}

void tst_Launcher::startsAfterKilledLauncher()
{
    // A killed launcher leaves its socket file behind; the next one must still listen.
    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *first = medium.launch({}, QStringLiteral("connect;stay"));
    QVERIFY(medium.waitForViewers(1));
    // The viewer being connected shows that the first launcher was listening and had accepted it
    // before the kill.
    QVERIFY(medium.waitForViewerEvent(Medium::pid(medium.viewers().first()), QStringLiteral("connected")));
    // kill() sends SIGKILL, so the launcher cleans nothing up.
    first->kill();
    QVERIFY(medium.waitForEnd(first));
    QVERIFY(QFile::exists(medium.socketPath()));
    QVERIFY(Medium::isAlive(Medium::pid(medium.viewers().first())));

    // The second launcher must take over the file left behind, not pass the name over.
    QProcess *second = medium.launch({}, QStringLiteral("connect;write:32;stay"));
    checkEndedCleanly(medium, second);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(medium.viewers().size(), 2);
    // The socket file left behind is nobody's: the name is taken again.
    QCOMPARE(Medium::arguments(medium.viewers().last()), QStringList({ "-p", "35" }));
    QVERIFY(medium.viewerLog(Medium::pid(medium.viewers().last())).join('\n').contains(QStringLiteral("written 0 32")));
}

// QTEST_GUILESS_MAIN builds main around a QCoreApplication and runs every slot of tst_Launcher.
QTEST_GUILESS_MAIN(tst_Launcher)
#include "tst_launcher.moc"
