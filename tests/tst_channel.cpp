// Other programs of this user on the launcher's channel, and floods from the
// viewer itself: the real launcher, the stand-in viewer and our peer program.
// Whatever they do, the launcher keeps reading, keeps watching the viewer, keeps
// its memory and ends only by the rules; the viewer lives on.

#include "medium.h"

#include <QDir>
#include <QTest>

#include <sys/resource.h>

namespace {
const QString go = QStringLiteral("go");

int openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

// As "ulimit -n" would have set it before the launcher started.
bool limitDescriptors(qint64 pid, int count)
{
    const struct rlimit limit = { rlim_t(count), rlim_t(count) };
    return ::prlimit(pid_t(pid), RLIMIT_NOFILE, &limit, nullptr) == 0;
}
} // namespace

class tst_Channel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void peerThenViewer_data();
    void peerThenViewer();
    void floodsThenViewerExits_data();
    void floodsThenViewerExits();
    void peerClosingAfterTheViewer();
    void viewerFloods_data();
    void viewerFloods();
    void floodOnOlderConnection();
    void descriptorLimit_data();
    void descriptorLimit();

private:
    // Starts the peer against a launcher that has finished starting up, once
    // the viewer has reached viewerReady, and waits for the peer's ready event;
    // sockets is what the launcher held before. The launcher's peak memory may
    // not grow by 5 MiB meanwhile, half the 10 MB flood.
    void startPeer(Medium &medium, QProcess *launcher, const QString &viewerReady, const QStringList &steps,
                   const QString &peerReady, QProcess *&peer, int &sockets);
};

void tst_Channel::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_LAUNCHER)));
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_PEER)));
}

void tst_Channel::startPeer(Medium &medium, QProcess *launcher, const QString &viewerReady,
                            const QStringList &steps, const QString &peerReady, QProcess *&peer, int &sockets)
{
    QVERIFY(medium.waitForViewerEvent(Medium::pid(medium.viewers().value(0)), viewerReady));
    // Counts and growth are measured from a launcher that has finished starting up.
    QVERIFY(Medium::waitUntilSettled(launcher->processId()));
    const qint64 before = Medium::peakMemory(launcher->processId());
    QVERIFY(before > 0);
    sockets = Medium::openSockets(launcher->processId());
    peer = medium.startProgram(QStringLiteral(QUOREL_PEER), QStringList(medium.socketPath()) + steps);
    QVERIFY2(medium.waitForProgramEvent(peer, peerReady), qPrintable(medium.programEvents(peer).join('\n')));
    const qint64 after = Medium::peakMemory(launcher->processId());
    qInfo("launcher's peak memory: %lld KiB before, %lld KiB after", before, after);
    QVERIFY2(after - before < 5 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(after - before)));
    QCOMPARE(launcher->state(), QProcess::Running);
}

void tst_Channel::peerThenViewer_data()
{
    // script:      the viewer's, released by the file "go" where it waits; it
    //              then connects anew and its "2" ends the launcher
    // viewerReady: the viewer's event after which the peer starts
    // peer:        the peer's steps
    // peerReady:   the peer's event after which "go" is created
    // finish:      the viewer's event that wrote the "2"
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("viewerReady");
    QTest::addColumn<QStringList>("peer");
    QTest::addColumn<QString>("peerReady");
    QTest::addColumn<QString>("finish");

    const QString served = QStringLiteral("waitfile:go;connect;write:31;write:32;stay");
    QTest::newRow("silent peer")
        << served << "waitfile" << QStringList({ "connect", "stay" }) << "connected" << "write 0 32";
    QTest::newRow("peer closing at once")
        << served << "waitfile" << QStringList({ "connect", "close" }) << "done" << "write 0 32";
    QTest::newRow("200 connections held")
        << served << "waitfile" << QStringList({ "hold:200", "stay" }) << "held 200" << "write 0 32";
    QTest::newRow("noise in random splits")
        << "connect;write:31;waitfile:go;connect;write:32;stay" << "written 0 31"
        << QStringList({ "connect", "noise:20240611:300000", "stay" }) << "sent" << "write 1 32";
}

void tst_Channel::peerThenViewer()
{
    QFETCH(QString, script);
    QFETCH(QString, viewerReady);
    QFETCH(QStringList, peer);
    QFETCH(QString, peerReady);
    QFETCH(QString, finish);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({}, script);
    QVERIFY(medium.waitForViewers(1));
    const qint64 viewer = Medium::pid(medium.viewers().first());
    QProcess *program = nullptr;
    int sockets = 0;
    startPeer(medium, launcher, viewerReady, peer, peerReady, program, sockets);
    if (QTest::currentTestFailed()) return;
    // Whatever the peer did has been taken in: its connection accepted, its bytes read.
    QVERIFY(Medium::waitUntilSettled(launcher->processId()));
    QCOMPARE(launcher->state(), QProcess::Running);

    medium.touch(go);
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    checkEndedAfterFinish(medium, launcher, medium.viewerEventTime(viewer, finish));
    if (QTest::currentTestFailed()) return;
    QVERIFY(Medium::isAlive(viewer));
}

void tst_Channel::floodsThenViewerExits_data()
{
    // Only the latest connection is read: a later peer leaves the viewer unheard,
    // and then the watchdog alone ends the launcher, when the viewer goes.
    // script: the viewer's, released by the file "go" once the peer is ready
    // peer, peerReady: the peer's steps and its event after which "go" is created
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("peer");
    QTest::addColumn<QString>("peerReady");

    QTest::newRow("silent peer, then the viewer's unheard 2")
        << "connect;write:31;waitfile:go;write:32;sleep:1000;exit:0" << QStringList({ "connect", "stay" }) << "connected";
    const QString leaves = QStringLiteral("connect;write:31;waitfile:go;exit:0");
    QTest::newRow("10 MB in one write") << leaves << QStringList({ "connect", "flood:10485760:30", "stay" }) << "flooded";
    QTest::newRow("100,000 one-byte writes") << leaves << QStringList({ "connect", "writes:100000:30", "stay" }) << "wrote";
}

void tst_Channel::floodsThenViewerExits()
{
    QFETCH(QString, script);
    QFETCH(QStringList, peer);
    QFETCH(QString, peerReady);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({}, script);
    QVERIFY(medium.waitForViewers(1));
    const qint64 viewer = Medium::pid(medium.viewers().first());
    QProcess *program = nullptr;
    int sockets = 0;
    startPeer(medium, launcher, QStringLiteral("written 0 31"), peer, peerReady, program, sockets);
    if (QTest::currentTestFailed()) return;
    // The peer's connection must be the launcher's latest before the viewer writes again.
    QTRY_VERIFY_WITH_TIMEOUT(Medium::openSockets(launcher->processId()) > sockets, 10000);

    medium.touch(go);
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    checkEndedAfterViewerGone(medium, launcher, medium.viewerEventTime(viewer, QStringLiteral("exit")));
    if (QTest::currentTestFailed()) return;
    QVERIFY(!Medium::isAlive(viewer));
}

void tst_Channel::peerClosingAfterTheViewer()
{
    // A later peer that closes again leaves the viewer's connection unread all the same.
    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({}, QStringLiteral("connect;write:31;waitfile:go;write:32;sleep:1000;exit:0"));
    QVERIFY(medium.waitForViewers(1));
    const qint64 viewer = Medium::pid(medium.viewers().first());
    QProcess *peer = nullptr;
    int sockets = 0;
    startPeer(medium, launcher, QStringLiteral("written 0 31"),
              { QStringLiteral("connect"), QStringLiteral("waitfile:closenow"), QStringLiteral("close"), QStringLiteral("stay") },
              QStringLiteral("connected"), peer, sockets);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY_WITH_TIMEOUT(Medium::openSockets(launcher->processId()) > sockets, 10000);
    medium.touch(QStringLiteral("closenow"));
    QVERIFY(medium.waitForProgramEvent(peer, QStringLiteral("closed")));
    // Seen by the launcher when it lets go of its end.
    QTRY_COMPARE_WITH_TIMEOUT(Medium::openSockets(launcher->processId()), sockets, 10000);

    medium.touch(go);
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    checkEndedAfterViewerGone(medium, launcher, medium.viewerEventTime(viewer, QStringLiteral("exit")));
    if (QTest::currentTestFailed()) return;
    QVERIFY(!Medium::isAlive(viewer));
}

void tst_Channel::viewerFloods_data()
{
    // script: the viewer's flood with a "2" inside
    // finish: the viewer's event the launcher's end follows by 200 ms
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("finish");

    QTest::newRow("10 MB with a 2 in the middle") << "connect;write:31;flood:10485760:30:5242880:32;stay" << "flood 0";
    QTest::newRow("2 among 100,000 one-byte writes")
        << "connect;writes:50000:30;write:32;writes:50000:30;stay" << "write 0 32";
}

void tst_Channel::viewerFloods()
{
    QFETCH(QString, script);
    QFETCH(QString, finish);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({}, script);
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    QVERIFY(medium.waitForViewers(1));
    const qint64 viewer = Medium::pid(medium.viewers().first());
    checkEndedAfterFinish(medium, launcher, medium.viewerEventTime(viewer, finish));
    if (QTest::currentTestFailed()) return;
    QVERIFY(Medium::isAlive(viewer));
}

// 200 MB of "2"s on a connection that a later one has replaced: dropped as
// they arrive, so the launcher's memory stays put, the writer is never held up
// or refused, and the latest connection is read as before.
void tst_Channel::floodOnOlderConnection()
{
    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({}, QStringLiteral("waitfile:viewer;connect;write:31;waitfile:go;write:32;stay"));
    QVERIFY(medium.waitForViewers(1));
    const qint64 viewer = Medium::pid(medium.viewers().first());
    QVERIFY(medium.waitForViewerEvent(viewer, QStringLiteral("waitfile")));
    QVERIFY(Medium::waitUntilSettled(launcher->processId()));
    const qint64 before = Medium::peakMemory(launcher->processId());
    int sockets = Medium::openSockets(launcher->processId());

    const int size = 200 * 1000 * 1000;
    QProcess *peer = medium.startProgram(QStringLiteral(QUOREL_PEER),
                                         { medium.socketPath(), QStringLiteral("connect"), QStringLiteral("waitfile:flood"),
                                           QStringLiteral("flood:%1:32").arg(size), QStringLiteral("stay") });
    QVERIFY(medium.waitForProgramEvent(peer, QStringLiteral("connected 0")));
    QTRY_VERIFY_WITH_TIMEOUT(Medium::openSockets(launcher->processId()) > sockets, 10000);
    sockets = Medium::openSockets(launcher->processId());
    // The viewer's connection is the latest now.
    medium.touch(QStringLiteral("viewer"));
    QVERIFY(medium.waitForViewerEvent(viewer, QStringLiteral("written 0 31")));
    QTRY_VERIFY_WITH_TIMEOUT(Medium::openSockets(launcher->processId()) > sockets, 10000);

    medium.touch(QStringLiteral("flood"));
    QVERIFY2(medium.waitForProgramEvent(peer, QStringLiteral("flooded %1").arg(size), 120000),
             qPrintable(medium.programEvents(peer).join('\n')));
    QCOMPARE(medium.programEventTime(peer, QStringLiteral("write-failed")), -1);
    const qint64 flooding = medium.programEventTime(peer, QStringLiteral("flooded")) - medium.programEventTime(peer, QStringLiteral("writing"));
    const qint64 after = Medium::peakMemory(launcher->processId());
    qInfo("200 MB taken in %lld ms; launcher's peak memory: %lld KiB before, %lld KiB after", flooding / 1000, before, after);
    QVERIFY(before > 0);
    QVERIFY2(after - before < 16 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(after - before)));
    // None of those "2"s counted.
    QCOMPARE(launcher->state(), QProcess::Running);

    medium.touch(go);
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    checkEndedAfterFinish(medium, launcher, medium.viewerEventTime(viewer, QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;
    QVERIFY(Medium::isAlive(viewer));
}

void tst_Channel::descriptorLimit_data()
{
    // spare:     descriptors the lowered limit leaves the settled launcher
    // listening: whether it can go on listening, or only say why it cannot
    QTest::addColumn<int>("spare");
    QTest::addColumn<bool>("listening");

    // At most 16 older connections are held, the oldest dropped first.
    QTest::newRow("200 connections, room for 40") << 40 << true;
    QTest::newRow("200 connections, room for 1") << 1 << false;
}

void tst_Channel::descriptorLimit()
{
    QFETCH(int, spare);
    QFETCH(bool, listening);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({}, QStringLiteral("connect;write:31;waitfile:go;connect;write:32;sleep:2000;exit:0"));
    QVERIFY(medium.waitForViewers(1));
    const qint64 viewer = Medium::pid(medium.viewers().first());
    QVERIFY(medium.waitForViewerEvent(viewer, QStringLiteral("written 0 31")));
    QVERIFY(Medium::waitUntilSettled(launcher->processId()));
    const qint64 before = Medium::peakMemory(launcher->processId());
    const int open = openDescriptors(launcher->processId());
    QVERIFY(limitDescriptors(launcher->processId(), open + spare));

    QProcess *peer = medium.startProgram(QStringLiteral(QUOREL_PEER), { medium.socketPath(), QStringLiteral("hold:200"), QStringLiteral("stay") });
    // Once the launcher stops listening, the rest of them are refused.
    QVERIFY(medium.waitForProgramEvent(peer, QStringLiteral("staying")));
    QCOMPARE(medium.programEventTime(peer, QStringLiteral("held 200")) > 0, listening);
    const QString stopped = QStringLiteral(" Quorel checkProcess: Stopped listening for the viewer under 35: ");
    if (listening) {
        // Every connection has been taken once the last one is the latest.
        // 200 connections taken and 184 of them closed take seconds on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(Medium::openSockets(launcher->processId()) <= 2 + 16, 30000);
        QTest::qWait(300);
        QVERIFY(Medium::openSockets(launcher->processId()) <= 2 + 16);
        QVERIFY(QFile::exists(medium.socketPath()));
        const qint64 after = Medium::peakMemory(launcher->processId());
        qInfo("%d descriptors open; %d sockets held; peak memory %lld KiB before, %lld KiB after", open,
              Medium::openSockets(launcher->processId()), before, after);
        QVERIFY2(after - before < 5 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(after - before)));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(medium.traceLines(launcher).size() == 3, 10000);
        QVERIFY2(medium.traceLines(launcher).at(2).contains(stopped), qPrintable(medium.traceLines(launcher).at(2)));
        qInfo("%s", qPrintable(medium.traceLines(launcher).at(2).trimmed()));
    }

    // The viewer connects anew: served while the launcher listens; otherwise
    // the launcher ends when its viewer does.
    medium.touch(go);
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    if (listening) {
        checkEndedAfterFinish(medium, launcher, medium.viewerEventTime(viewer, QStringLiteral("write 1 32")));
        if (QTest::currentTestFailed()) return;
        QVERIFY(Medium::isAlive(viewer));
        QCOMPARE(medium.traceLines(launcher).size(), 2);
    } else {
        QVERIFY(medium.viewerEventTime(viewer, QStringLiteral("connect-failed")) > 0);
        checkEndedAfterViewerGone(medium, launcher, medium.viewerEventTime(viewer, QStringLiteral("exit")));
    }
}

QTEST_GUILESS_MAIN(tst_Channel)
#include "tst_channel.moc"
