// Other programs of this user on the launcher's channel, and floods from the
// viewer itself: the real launcher, the stand-in viewer and our peer program.
// Whatever they do, the launcher keeps reading, keeps watching the viewer, keeps
// its memory and ends only by the rules; the viewer lives on.

#include "medium.h"

#include <QTest>

namespace {
const QString go = QStringLiteral("go");
} // namespace

class tst_Channel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void peers_data();
    void peers();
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

QTEST_GUILESS_MAIN(tst_Channel)
#include "tst_channel.moc"
