// Viewers that fail or misbehave, with the real launcher on a medium: each
// ends the launcher with status 0, and a viewer still running then is never
// harmed by it. (A missing viewer, one that exits before connecting, one that
// never connects and one that ends while a "2" timer runs: see tst_launcher.)

#include "medium.h"

#include <QTest>

class tst_ViewerFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void viewerEnds_data();
    void viewerEnds();
    void ignoresItsArguments();
    void writesForSecondsAfterTheEnd();
};

void tst_ViewerFaults::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_LAUNCHER)));
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_VIEWER)));
}

void tst_ViewerFaults::viewerEnds_data()
{
    // viewers:     how many viewers ran
    // traceLines:  how many trace lines the launcher wrote: a third one names a
    //              viewer that could not be started
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<int>("viewers");
    QTest::addColumn<int>("traceLines");

    QTest::newRow("not executable") << "stay" << false << 0 << 3;
    QTest::newRow("crashes at once") << "signal:11" << true << 1 << 2;
    QTest::newRow("aborts at once") << "signal:6" << true << 1 << 2;
    QTest::newRow("killed right after its 2") << "connect;write:31;write:32;signal:9" << true << 1 << 2;
}

void tst_ViewerFaults::viewerEnds()
{
    QFETCH(QString, script);
    QFETCH(bool, executable);
    QFETCH(int, viewers);
    QFETCH(int, traceLines);

    Medium medium;
    QVERIFY(medium.isValid());
    if (!executable) {
        for (const QString &path : medium.viewerPaths())
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    }
    QProcess *launcher = medium.launch({}, script);
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    const QStringList trace = medium.traceLines(launcher);
    QCOMPARE(trace.size(), traceLines);
    if (traceLines > 2)
        QVERIFY2(trace.at(2).contains(QStringLiteral(" Quorel start: Cannot start the viewer Win64/quorel_cdrom.exe: ")),
                 qPrintable(trace.at(2)));
    QCOMPARE(medium.viewers().size(), viewers);
    for (const QJsonObject &viewer : medium.viewers())
        QVERIFY(!Medium::isAlive(Medium::pid(viewer)));
}

void tst_ViewerFaults::ignoresItsArguments()
{
    // Another program in the viewer's place: it takes no notice of "-p" and never
    // connects, so only its end ends the launcher.
    Medium medium;
    QVERIFY(medium.isValid());
    for (const QString &path : medium.viewerPaths()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\n"
                   "echo \"$$\" > ignorer.pid\n"
                   "while [ ! -e go ]; do sleep 0.02; done\n");
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }
    QProcess *launcher = medium.launch({ QStringLiteral("study.dcm") }, QString());
    QTRY_VERIFY_WITH_TIMEOUT(QFile(medium.filePath(QStringLiteral("ignorer.pid"))).size() > 0, 10000);
    QFile record(medium.filePath(QStringLiteral("ignorer.pid")));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const qint64 pid = record.readAll().trimmed().toLongLong();
    QVERIFY(Medium::isAlive(pid));
    QCOMPARE(launcher->state(), QProcess::Running);

    medium.touch(QStringLiteral("go"));
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    QVERIFY(!Medium::isAlive(pid));
}

void tst_ViewerFaults::writesForSecondsAfterTheEnd()
{
    // Its output and error are the launcher's own, a file here: they go on
    // taking the viewer's lines long after the launcher has gone.
    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({}, QStringLiteral("connect;write:31;write:32;waitclosed;spam:2500;stay"));
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    const qint64 pid = Medium::pid(medium.viewers().first());
    QVERIFY(medium.waitForViewerEvent(pid, QStringLiteral("spam-done"), 30000));
    const qint64 spamFrom = medium.viewerEventTime(pid, QStringLiteral("spam"));
    QVERIFY(spamFrom >= medium.viewerEventTime(pid, QStringLiteral("closed")));
    QVERIFY(medium.viewerEventTime(pid, QStringLiteral("spam-done")) - spamFrom >= 2500000);
    QVERIFY(!medium.viewerLog(pid).join('\n').contains(QStringLiteral("spam-write-failed")));
    QVERIFY(medium.errorOutput(launcher).count("viewer output\n") >= 100);
    QVERIFY(Medium::isAlive(pid));
}

QTEST_GUILESS_MAIN(tst_ViewerFaults)
#include "tst_viewerfaults.moc"
