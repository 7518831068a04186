// Random status streams against a model of the rules: the loading text after
// any "1"; the end 200 ms after the first "2" (within a second), never before; nothing
// else changes. The text is checked in this process, with the window's
// supervision of a stand-in viewer and this test as the peer that writes; the
// end with the real launcher, whose scripted viewer writes the stream.
//
// The streams come from a seed printed at the start; QUOREL_SEED=N repeats a run.

#include "expected.h"
#include "insupervision.h"
#include "medium.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <vector>

using namespace Expected;

namespace {
quint32 baseSeed()
{
    static const quint32 seed = qEnvironmentVariableIsSet("QUOREL_SEED")
        ? quint32(qEnvironmentVariableIntValue("QUOREL_SEED"))
        : QRandomGenerator::global()->generate();
    return seed;
}

// A stream and its cuts: random bytes, "1" and "2" as often as the seed's
// mix wants them (never, now and then, often), in pieces of random sizes, each
// followed by a random pause of 0 to maxPause ms (0 lets pieces run together).
struct Stream {
    QByteArray bytes;
    std::vector<int> pieces;
    std::vector<int> pauses;
};

Stream randomStream(QRandomGenerator &random, bool withFinish, int maxLength, int maxPiece, int maxPause)
{
    static const int oneIn[] = { 0, 500, 30 };
    const int ones = oneIn[random.bounded(3)];
    const int twos = withFinish ? oneIn[random.bounded(3)] : 0;
    Stream stream;
    const int length = random.bounded(maxLength + 1);
    while (stream.bytes.size() < length) {
        char byte = char(random.bounded(256));
        if (byte == '1' || byte == '2')
            continue;
        if (ones && random.bounded(ones) == 0)
            byte = '1';
        else if (twos && random.bounded(twos) == 0)
            byte = '2';
        stream.bytes.append(byte);
    }
    for (int done = 0; done < length;) {
        const int piece = 1 + random.bounded(qMin(maxPiece, length - done));
        stream.pieces.push_back(piece);
        stream.pauses.push_back(random.bounded(3) == 0 ? 0 : random.bounded(maxPause + 1));
        done += piece;
    }
    return stream;
}
} // namespace

class tst_StatusBytes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void loadingTextFollowsModel_data();
    void loadingTextFollowsModel();
    void endFollowsModel_data();
    void endFollowsModel();
    void dismissedDuringFlood();

private:
    Splash::Opaque *opaque() const { return m_run.opaque(); }

    InSupervision m_run;
};

void tst_StatusBytes::initTestCase()
{
    // The window is dismissed in a test; later tests still need the application.
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_LAUNCHER)));
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_VIEWER)));
    qInfo("seed %u (QUOREL_SEED=%u repeats this run)", baseSeed(), baseSeed());
}

void tst_StatusBytes::cleanup()
{
    m_run.reset();
}

void tst_StatusBytes::loadingTextFollowsModel_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 i = 0; i < 16; ++i)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(baseSeed() + i))) << baseSeed() + i;
}

void tst_StatusBytes::loadingTextFollowsModel()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    // No "2" here: it would end this process.
    const Stream stream = randomStream(random, false, 4000, 300, 5);

    qInfo("%d bytes in %d pieces, %d of them \"1\"", int(stream.bytes.size()), int(stream.pieces.size()),
          int(stream.bytes.count('1')));

    QVERIFY2(m_run.start(QStringLiteral("stay")), m_run.whyNot());
    QLocalSocket *peer = m_run.connectPeer();
    QVERIFY(peer);
    QLocalSocket *serverSide = opaque()->socket;
    int done = 0;
    for (size_t i = 0; i < stream.pieces.size(); ++i) {
        peer->write(stream.bytes.mid(done, stream.pieces[i]));
        peer->flush();
        done += stream.pieces[i];
        if (stream.pauses[i] > 0)
            QTest::qWait(stream.pauses[i]);
    }
    // Closing after the last byte: the window has seen every byte once its end is closed.
    QSignalSpy closed(serverSide, &QLocalSocket::disconnected);
    peer->disconnectFromServer();
    QVERIFY(closed.wait(10000));

    QCOMPARE(serverSide->bytesAvailable(), 0);
    QCOMPARE(opaque()->lProductName->text(), stream.bytes.contains('1') ? loadingText : startingText);
    QVERIFY(opaque()->server->isListening());
    QVERIFY(opaque()->watchdog->isActive());
    QCOMPARE(opaque()->process->state(), QProcess::Running);
}

void tst_StatusBytes::endFollowsModel_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 i = 100; i < 108; ++i)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(baseSeed() + i))) << baseSeed() + i;
}

void tst_StatusBytes::endFollowsModel()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const Stream stream = randomStream(random, true, 2000, 64, 20);

    // The viewer writes the pieces one by one; with no "2" it ends after the last.
    QString script = QStringLiteral("connect");
    int done = 0;
    int finishing = -1;
    for (size_t i = 0; i < stream.pieces.size(); ++i) {
        const QByteArray piece = stream.bytes.mid(done, stream.pieces[i]);
        if (finishing < 0 && piece.contains('2'))
            finishing = int(i);
        script += QStringLiteral(";write:") + QString::fromLatin1(piece.toHex());
        if (stream.pauses[i] > 0)
            script += QStringLiteral(";sleep:%1").arg(stream.pauses[i]);
        done += stream.pieces[i];
    }
    script += finishing >= 0 ? QStringLiteral(";stay") : QStringLiteral(";exit:0");
    qInfo("%d bytes in %d pieces, the first \"2\" in piece %d", int(stream.bytes.size()), int(stream.pieces.size()),
          finishing);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *launcher = medium.launch({}, script);
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    QVERIFY(medium.waitForViewers(1));
    const qint64 viewer = Medium::pid(medium.viewers().first());

    // Every piece up to the first "2" (all of them without one) reached a launcher still there.
    const int reached = finishing >= 0 ? finishing + 1 : int(stream.pieces.size());
    QVERIFY(medium.waitForViewerEvent(viewer, finishing >= 0 ? QStringLiteral("staying") : QStringLiteral("exit")));
    const QList<qint64> writes = medium.viewerEventTimes(viewer, QStringLiteral("write 0 "));
    QVERIFY2(writes.size() >= reached, qPrintable(QStringLiteral("%1 of %2").arg(writes.size()).arg(reached)));

    if (finishing >= 0) {
        checkEndedAfterFinish(medium, launcher, writes.at(finishing));
        if (QTest::currentTestFailed()) return;
        QVERIFY(Medium::isAlive(viewer));
    } else {
        checkEndedAfterViewerGone(medium, launcher, medium.viewerEventTime(viewer, QStringLiteral("exit")));
        if (QTest::currentTestFailed()) return;
    }
}

void tst_StatusBytes::dismissedDuringFlood()
{
    // The window takes Escape while a peer keeps its channel full: this test
    // tops the peer's 1 MiB writes up as they go, until the window is gone.
    QVERIFY2(m_run.start(QStringLiteral("stay")), m_run.whyNot());
    m_run.splash()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_run.splash()));
    QLocalSocket *peer = m_run.connectPeer();
    QVERIFY(peer);

    const QByteArray chunk(1 << 20, '0');
    const qint64 cap = qint64(1) << 30;
    qint64 sent = 0;
    auto topUp = [&] {
        while (peer->bytesToWrite() < 4 * chunk.size() && sent < cap) {
            peer->write(chunk);
            sent += chunk.size();
        }
    };
    connect(peer, &QLocalSocket::bytesWritten, this, topUp);
    topUp();
    QVERIFY(QTest::qWaitFor([&] { return sent >= 32 * chunk.size(); }, 20000));

    const qint64 sentBefore = sent;
    QElapsedTimer took;
    took.start();
    QCoreApplication::postEvent(m_run.splash(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QVERIFY(QTest::qWaitFor([&] { return !m_run.splash()->isVisible(); }, 10000));
    qInfo("gone %lld ms after Escape, %lld MiB into the flood", took.elapsed(), sentBefore >> 20);
    disconnect(peer, &QLocalSocket::bytesWritten, this, nullptr);
    // Still flooding when it went, and nothing else happened.
    QVERIFY(sent < cap);
    QCOMPARE(opaque()->lProductName->text(), startingText);
    QCOMPARE(opaque()->process->state(), QProcess::Running);
    QVERIFY(opaque()->watchdog->isActive());
}

QUOREL_GUARDED_TEST_MAIN(tst_StatusBytes)

#include "tst_statusbytes.moc"
