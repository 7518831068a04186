// The window's supervision of a real stand-in viewer, with this test as a
// further peer on the local channel. Nothing here may reach the launcher's own
// end, which would end this process; a guard turns that into a failure.

#include "expected.h"
#include "insupervision.h"
#include "recordingtranslator.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <signal.h>

using namespace Expected;

// Each slot starts its own run through m_run, and cleanup resets it, so no test sees another's
// server, viewer, peers or window.
class tst_Supervisor : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void startsViewerAndListens();
    void loadingTextFromViewer();
    void loadingTextIsTranslated();
    void otherBytesAreIgnored_data();
    void otherBytesAreIgnored();
    void bytesArrivingTogether();
    void onlyLatestConnectionIsRead();
    void closedConnectionChangesNothing();
    void cannotListen();
    void dismissalLeavesViewerRunning_data();
    void dismissalLeavesViewerRunning();

private:
    Splash::Opaque *opaque() const { return m_run.opaque(); }

    InSupervision m_run;
};

void tst_Supervisor::cleanup()
{
    // Runs after every slot, failed ones included, so the next start builds a fresh window and
    // server.
    m_run.reset();
}

void tst_Supervisor::startsViewerAndListens()
{
    QVERIFY2(m_run.start(QStringLiteral("stay")), m_run.whyNot());
    Splash::Opaque *part = opaque();
    QVERIFY(part->server && part->server->isListening());
    QCOMPARE(part->server->serverName(), m_run.serverName());
    QVERIFY(part->process);
    QVERIFY(part->process->waitForStarted(10000));
    QVERIFY(part->watchdog && part->watchdog->isActive());
    // The watchdog is a repeating 100 ms timer owned by the private part, while the server and
    // process have no Qt parent, so Qt's deletion of the part does not take them with it.
    QCOMPARE(part->watchdog->interval(), 100);
    QVERIFY(!part->watchdog->isSingleShot());
    QCOMPARE(part->watchdog->parent(), part);
    QVERIFY(!part->server->parent());
    QVERIFY(!part->process->parent());

    // The viewer got the arguments unchanged.
    const QString record = m_run.filePath(QString::number(part->process->processId()) + QStringLiteral(".json"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The token after "-p" is the server's name, so the viewer is told which channel to open.
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("arguments")).toVariant().toStringList(),
             QStringList({ "study.dcm", "-p", m_run.serverName() }));
    // Only this user's processes may connect.
    QCOMPARE(part->server->socketOptions(), QLocalServer::UserAccessOption);
}

void tst_Supervisor::loadingTextFromViewer()
{
    // The script's write takes hex, so the viewer itself sends the single byte "1" over the
    // channel.
    QVERIFY2(m_run.start(QStringLiteral("connect;write:31;stay")), m_run.whyNot());
    QCOMPARE(opaque()->lProductName->text(), startingText);
    QTRY_COMPARE_WITH_TIMEOUT(opaque()->lProductName->text(), loadingText, 10000);
}

void tst_Supervisor::loadingTextIsTranslated()
{
    // The text a "1" brings goes through the translation of the window's private part.
    RecordingTranslator translator;
    QVERIFY2(m_run.start(QStringLiteral("connect;write:31;stay")), m_run.whyNot());
    const QString translated = RecordingTranslator::translation(QStringLiteral("Splash::Opaque"), loadingText);
    QTRY_COMPARE_WITH_TIMEOUT(opaque()->lProductName->text(), translated, 10000);
    QCOMPARE(translator.contextsOf(loadingText), QStringList({ "Splash::Opaque" }));
}

void tst_Supervisor::otherBytesAreIgnored_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0") << QByteArray("0");
    QTest::newRow("3") << QByteArray("3");
    QTest::newRow("line feed") << QByteArray("\n");
    QTest::newRow("NUL") << QByteArray(1, '\0');
    // Bytes other than "1" and "2" only; a "2" would reach the launcher's end and stop this
    // process.
    QTest::newRow("several") << QByteArray("0\n3\xff");
}

void tst_Supervisor::otherBytesAreIgnored()
{
    QFETCH(QByteArray, bytes);
    QVERIFY2(m_run.start(QStringLiteral("stay")), m_run.whyNot());
    QLocalSocket *peer = m_run.connectPeer();
    QVERIFY(peer);
    QSignalSpy arrived(opaque()->socket, &QLocalSocket::readyRead);
    peer->write(bytes);
    peer->flush();
    // readyRead on the window's side followed by no bytes available shows the window read and
    // discarded them instead of leaving them buffered.
    QVERIFY(arrived.wait(10000));
    QCOMPARE(opaque()->socket->bytesAvailable(), 0);
    QCOMPARE(opaque()->lProductName->text(), startingText);
}

void tst_Supervisor::bytesArrivingTogether()
{
    // Qt notifies once for bytes that arrive together: the "1" behind the "0" counts too.
    QVERIFY2(m_run.start(QStringLiteral("stay")), m_run.whyNot());
    QLocalSocket *peer = m_run.connectPeer();
    QVERIFY(peer);
    // Both bytes go in one write, so they usually arrive under one notification and the handler
    // must scan all of them.
    peer->write("01");
    peer->flush();
    QTRY_COMPARE_WITH_TIMEOUT(opaque()->lProductName->text(), loadingText, 10000);
    QCOMPARE(opaque()->socket->bytesAvailable(), 0);
}

void tst_Supervisor::onlyLatestConnectionIsRead()
{
    QVERIFY2(m_run.start(QStringLiteral("stay")), m_run.whyNot());
    QLocalSocket *first = m_run.connectPeer();
    QVERIFY(first);
    QLocalSocket *second = m_run.connectPeer();
    QVERIFY(second);
    QLocalSocket *firstServerSide = m_run.serverSide(first);
    QVERIFY(firstServerSide);
    // A second connection replaces the first as the socket the window reads, but the first is kept
    // open.
    QVERIFY(firstServerSide != opaque()->socket);

    QSignalSpy arrived(firstServerSide, &QLocalSocket::readyRead);
    first->write("1");
    first->flush();
    // It arrives, is dropped unread and changes nothing.
    QVERIFY(arrived.wait(10000));
    QCOMPARE(firstServerSide->bytesAvailable(), 0);
    QCOMPARE(opaque()->lProductName->text(), startingText);

    second->write("1");
    second->flush();
    QTRY_COMPARE_WITH_TIMEOUT(opaque()->lProductName->text(), loadingText, 10000);
    QCOMPARE(firstServerSide->state(), QLocalSocket::ConnectedState);
}

void tst_Supervisor::closedConnectionChangesNothing()
{
    QVERIFY2(m_run.start(QStringLiteral("stay")), m_run.whyNot());
    QLocalSocket *peer = m_run.connectPeer();
    QVERIFY(peer);
    // The spy is set up before the peer leaves so the disconnect cannot be missed; afterwards
    // viewer and watchdog must still run and a new peer must still be heard.
    QSignalSpy gone(opaque()->socket, &QLocalSocket::disconnected);
    peer->disconnectFromServer();
    QVERIFY(gone.wait(10000));
    QVERIFY(opaque()->process->state() != QProcess::NotRunning);
    QVERIFY(opaque()->watchdog->isActive());

    QLocalSocket *next = m_run.connectPeer();
    QVERIFY(next);
    next->write("1");
    next->flush();
    QTRY_COMPARE_WITH_TIMEOUT(opaque()->lProductName->text(), loadingText, 10000);
}

void tst_Supervisor::cannotListen()
{
    // No local server listens under an empty name, on any platform.
    QVERIFY(!m_run.startUnder(QString(), QStringLiteral("stay")));
    // The failure is reported through whyNot with a reason starting "no listen".
    QVERIFY2(QByteArray(m_run.whyNot()).startsWith("no listen"), m_run.whyNot());
    Splash::Opaque *part = opaque();
    QVERIFY2(part, "no window was built");
    QVERIFY(part->server && !part->server->isListening());
    // Without a listening server, no viewer is started and no watchdog is made, though the window
    // and its server object exist.
    QVERIFY(!part->process);
    QVERIFY(!part->watchdog);
    QCOMPARE(part->lProductName->text(), startingText);
}

void tst_Supervisor::dismissalLeavesViewerRunning_data()
{
    // taken: a launcher started since has taken the name, and the socket file is its own
    QTest::addColumn<bool>("taken");
    QTest::newRow("own socket file") << false;
    QTest::newRow("socket file of a later launcher") << true;
}

// Dismissed, the window's supervision goes the way the launcher's exit goes:
// its socket file is removed while it is still its own; nothing is destroyed.
void tst_Supervisor::dismissalLeavesViewerRunning()
{
    QFETCH(bool, taken);

    QVERIFY2(m_run.start(QStringLiteral("connect;stay")), m_run.whyNot());
    QVERIFY(opaque()->process->waitForStarted(10000));
    // On this platform the server name maps to a socket file in the run's folder, which lets the
    // test check its removal.
    const QString socketFile = m_run.filePath(m_run.serverName());
    QVERIFY(QFileInfo(socketFile).exists());
    QLocalServer later;
    // For the taken row the file is removed and a second server listens under the same name.
    if (taken) {
        QVERIFY(QFile::remove(socketFile));
        QVERIFY(later.listen(m_run.serverName()));
    }
    m_run.splash()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_run.splash()));
    // Escape is sent from inside the event loop started below; the 20 s timer exits with 99, so a
    // hang fails the comparison with 0 instead of blocking.
    QTimer::singleShot(0, m_run.splash(), [this] { QTest::keyClick(m_run.splash(), Qt::Key_Escape); });
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!m_run.splash()->isVisible());
    QCOMPARE(opaque()->process->state(), QProcess::Running);
    // Signal 0 only tests that the process exists, so this confirms the viewer was not killed.
    QCOMPARE(::kill(pid_t(opaque()->process->processId()), 0), 0);
    // The file is removed only when it was still the window's own; the later server's file
    // survives and keeps accepting connections.
    QCOMPARE(QFileInfo(socketFile).exists(), taken);
    if (taken) {
        QLocalSocket peer;
        peer.connectToServer(m_run.serverName());
        QVERIFY(peer.waitForConnected(10000));
        QVERIFY(later.waitForNewConnection(10000));
    }
}

QUOREL_GUARDED_TEST_MAIN(tst_Supervisor)
#include "tst_supervisor.moc"
