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
    void peers_data();
    void peers();
    void floodOnOlderConnection();
    void descriptorLimit_data();
    void descriptorLimit();
};

void tst_Channel::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_LAUNCHER)));
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_PEER)));
}

void tst_Channel::peers_data()
{
    // script:      the viewer's, released by the file "go" where it waits
    // viewerReady: the viewer's event after which the peer starts
    // peer:        the peer's steps, none for no peer
    // peerReady:   the peer's event after which "go" is created
    // accepted:    wait until the launcher has taken the peer's connection
    // endsAfter:   the viewer's event the launcher's end follows: "write"/"flood"
    //              events by 200 ms at least (a "2" read), "exit" by less than 5 s
    // memory:      the launcher's peak memory may not grow by 5 MiB, half the 10 MB flood
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("viewerReady");
    QTest::addColumn<QStringList>("peer");
    QTest::addColumn<QString>("peerReady");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("endsAfter");
    QTest::addColumn<bool>("memory");

    const QString served = QStringLiteral("waitfile:go;connect;write:31;write:32;stay");
    QTest::newRow("silent peer, then the viewer")
        << served << "waitfile" << QStringList({ "connect", "stay" }) << "connected" << false << "write 0 32" << false;
    QTest::newRow("peer closing at once, then the viewer")
        << served << "waitfile" << QStringList({ "connect", "close" }) << "done" << false << "write 0 32" << false;
    QTest::newRow("200 connections held, then the viewer")
        << served << "waitfile" << QStringList({ "hold:200", "stay" }) << "held 200" << false << "write 0 32" << true;
    QTest::newRow("noise in random splits, then the viewer anew")
        << "connect;write:31;waitfile:go;connect;write:32;stay" << "written 0 31"
        << QStringList({ "connect", "noise:20240611:300000", "stay" }) << "sent" << true << "write 1 32" << true;

    // Only the latest connection is read: a later peer leaves the viewer unheard,
    // and then the watchdog alone ends the launcher, when the viewer goes.
    const QString unheard = QStringLiteral("connect;write:31;waitfile:go;write:32;sleep:1000;exit:0");
    QTest::newRow("silent peer after the viewer")
        << unheard << "written 0 31" << QStringList({ "connect", "stay" }) << "connected" << true << "exit" << false;
    QTest::newRow("peer closing after the viewer")
        << unheard << "written 0 31" << QStringList({ "connect", "waitfile:closenow", "close", "stay" }) << "connected" << true
        << "exit" << false;

    const QString leaves = QStringLiteral("connect;write:31;waitfile:go;exit:0");
    QTest::newRow("10 MB in one write")
        << leaves << "written 0 31" << QStringList({ "connect", "flood:10485760:30", "stay" }) << "flooded" << true
        << "exit" << true;
    QTest::newRow("100,000 one-byte writes")
        << leaves << "written 0 31" << QStringList({ "connect", "writes:100000:30", "stay" }) << "wrote" << true
        << "exit" << true;

    QTest::newRow("viewer's 10 MB with a 2 in the middle")
        << "connect;write:31;flood:10485760:30:5242880:32;stay" << "" << QStringList() << "" << false << "flood 0" << false;
    QTest::newRow("viewer's 2 among 100,000 one-byte writes")
        << "connect;writes:50000:30;write:32;writes:50000:30;stay" << "" << QStringList() << "" << false << "write 0 32"
        << false;
}

void tst_Channel::peers()
{
    QFETCH(QString, script);
    QFETCH(QString, viewerReady);
    QFETCH(QStringList, peer);
    QFETCH(QString, peerReady);
    QFETCH(bool, accepted);
    QFETCH(QString, endsAfter);
    QFETCH(bool, memory);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({}, script);
    QVERIFY(medium.waitForViewers(1));
    const qint64 viewer = Medium::pid(medium.viewers().first());

    if (!peer.isEmpty()) {
        QVERIFY(medium.waitForViewerEvent(viewer, viewerReady));
        // Counts and growth are measured from a launcher that has finished
        // starting up and has taken the viewer's connection, if it made one.
        QVERIFY(Medium::waitUntilSettled(launcher->processId()));
        const qint64 before = memory ? Medium::peakMemory(launcher->processId()) : 0;
        const int sockets = Medium::openSockets(launcher->processId());
        QProcess *program = medium.startProgram(QStringLiteral(QUOREL_PEER), QStringList(medium.socketPath()) + peer);
        QVERIFY2(medium.waitForProgramEvent(program, peerReady), qPrintable(medium.programEvents(program).join('\n')));
        // The peer's connection must be the launcher's latest before the viewer writes again.
        if (accepted)
            QTRY_VERIFY_WITH_TIMEOUT(Medium::openSockets(launcher->processId()) > sockets, 10000);
        if (peer.contains(QStringLiteral("waitfile:closenow"))) {
            medium.touch(QStringLiteral("closenow"));
            QVERIFY(medium.waitForProgramEvent(program, QStringLiteral("closed")));
            // Seen by the launcher when it lets go of its end.
            QTRY_COMPARE_WITH_TIMEOUT(Medium::openSockets(launcher->processId()), sockets, 10000);
        }
        if (memory) {
            const qint64 after = Medium::peakMemory(launcher->processId());
            qInfo("launcher's peak memory: %lld KiB before, %lld KiB after", before, after);
            QVERIFY(before > 0);
            QVERIFY2(after - before < 5 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(after - before)));
        }
        QCOMPARE(launcher->state(), QProcess::Running);
        medium.touch(go);
    }

    QVERIFY(medium.waitForEnd(launcher));
    QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher->exitCode(), 0);

    const qint64 moment = medium.viewerEventTime(viewer, endsAfter);
    QVERIFY2(moment > 0, qPrintable(medium.viewerLog(viewer).join('\n')));
    const qint64 delay = medium.endedAt(launcher) - moment;
    qInfo("ended %lld ms after \"%s\"", delay / 1000, qPrintable(endsAfter));
    if (endsAfter == QLatin1String("exit")) {
        QVERIFY2(delay >= 0 && delay < 5000000, qPrintable(QString::number(delay)));
        QVERIFY(!Medium::isAlive(viewer));
    } else {
        QVERIFY2(delay >= 195000 && delay < 10000000, qPrintable(QString::number(delay)));
        QVERIFY(Medium::isAlive(viewer));
    }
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
    QVERIFY(medium.waitForEnd(launcher));
    QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher->exitCode(), 0);
    const qint64 delay = medium.endedAt(launcher) - medium.viewerEventTime(viewer, QStringLiteral("write 0 32"));
    QVERIFY2(delay >= 195000 && delay < 10000000, qPrintable(QString::number(delay)));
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
        QTRY_VERIFY_WITH_TIMEOUT(Medium::openSockets(launcher->processId()) <= 2 + 16, 10000);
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
    QVERIFY(medium.waitForEnd(launcher));
    QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher->exitCode(), 0);
    if (listening) {
        const qint64 delay = medium.endedAt(launcher) - medium.viewerEventTime(viewer, QStringLiteral("write 1 32"));
        QVERIFY2(delay >= 195000 && delay < 1800000, qPrintable(QString::number(delay)));
        QVERIFY(Medium::isAlive(viewer));
        QCOMPARE(medium.traceLines(launcher).size(), 2);
    } else {
        QVERIFY(medium.viewerEventTime(viewer, QStringLiteral("connect-failed")) > 0);
        QVERIFY(medium.endedAt(launcher) > medium.viewerEventTime(viewer, QStringLiteral("exit")));
    }
}

QTEST_GUILESS_MAIN(tst_Channel)
#include "tst_channel.moc"
