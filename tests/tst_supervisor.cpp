// The window's supervision of a real stand-in viewer, with this test as a
// further peer on the local channel. Nothing here may reach the launcher's own
// end, which would end this process; a guard turns that into a failure.

#include "insupervision.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {
const QString startingText = QStringLiteral("Trwa uruchamianie przeglądarki obrazów ...");
const QString loadingText = QStringLiteral("Trwa wczytywanie badania ...");
} // namespace

class tst_Supervisor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startsViewerAndListens();
    void loadingTextFromViewer();
    void otherBytesAreIgnored_data();
    void otherBytesAreIgnored();
    void bytesArrivingTogether();
    void onlyLatestConnectionIsRead();
    void closedConnectionChangesNothing();
    void cannotListen();
    void dismissalLeavesViewerRunning_data();
    void dismissalLeavesViewerRunning();

private:
    // Starts the window's supervision of the stand-in viewer running script.
    bool start(const QString &script);
    // Connects this test as a peer and waits until the window has taken the connection.
    QLocalSocket *connectPeer();
    QLocalSocket *serverSide(QLocalSocket *peer) const;
    Splash::Opaque *opaque() const { return m_splash->findChild<Splash::Opaque *>(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Splash> m_splash;
    std::vector<std::unique_ptr<QLocalSocket>> m_peers;
    QString m_name;
    int m_serial = 0;
};

void tst_Supervisor::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The server's socket file goes to the temporary folder.
    qputenv("TMPDIR", m_dir->path().toLocal8Bit());
    qputenv("QUOREL_VIEWER_RECORD", m_dir->path().toLocal8Bit());
    m_name = QStringLiteral("tst%1").arg(++m_serial);
    m_splash = std::make_unique<Splash>();
}

void tst_Supervisor::cleanup()
{
    m_peers.clear();
    stopSupervision(m_splash.get());
    m_splash.reset();
    m_dir.reset();
}

bool tst_Supervisor::start(const QString &script)
{
    qputenv("QUOREL_VIEWER_SCRIPT", script.toUtf8());
    return m_splash->start(QStringLiteral(QUOREL_VIEWER), { QStringLiteral("study.dcm"), QStringLiteral("-p"), m_name }, m_name);
}

QLocalSocket *tst_Supervisor::connectPeer()
{
    QLocalSocket *previous = opaque()->socket;
    m_peers.push_back(std::make_unique<QLocalSocket>());
    QLocalSocket *peer = m_peers.back().get();
    peer->connectToServer(m_name);
    if (!peer->waitForConnected(10000))
        return nullptr;
    if (!QTest::qWaitFor([&] { return opaque()->socket && opaque()->socket != previous; }, 10000))
        return nullptr;
    return peer;
}

QLocalSocket *tst_Supervisor::serverSide(QLocalSocket *peer) const
{
    // Accepted connections are children of the server, in the order they came.
    const QList<QLocalSocket *> accepted = opaque()->server->findChildren<QLocalSocket *>();
    for (size_t i = 0; i < m_peers.size() && int(i) < accepted.size(); ++i) {
        if (m_peers[i].get() == peer)
            return accepted.at(int(i));
    }
    return nullptr;
}

void tst_Supervisor::startsViewerAndListens()
{
    QVERIFY(start(QStringLiteral("stay")));
    Splash::Opaque *part = opaque();
    QVERIFY(part->server && part->server->isListening());
    QCOMPARE(part->server->serverName(), m_name);
    QVERIFY(part->process);
    QVERIFY(part->process->waitForStarted(10000));
    QVERIFY(part->watchdog && part->watchdog->isActive());
    QCOMPARE(part->watchdog->interval(), 100);
    QVERIFY(!part->watchdog->isSingleShot());
    QCOMPARE(part->watchdog->parent(), part);
    QVERIFY(!part->server->parent());
    QVERIFY(!part->process->parent());

    // The viewer got the arguments unchanged.
    const QString record = m_dir->filePath(QString::number(part->process->processId()) + QStringLiteral(".json"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("arguments")).toVariant().toStringList(),
             QStringList({ "study.dcm", "-p", m_name }));
    // Only this user's processes may connect.
    QCOMPARE(part->server->socketOptions(), QLocalServer::UserAccessOption);
}

void tst_Supervisor::loadingTextFromViewer()
{
    QVERIFY(start(QStringLiteral("connect;write:31;stay")));
    QCOMPARE(opaque()->lProductName->text(), startingText);
    QTRY_COMPARE_WITH_TIMEOUT(opaque()->lProductName->text(), loadingText, 10000);
}

void tst_Supervisor::otherBytesAreIgnored_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0") << QByteArray("0");
    QTest::newRow("3") << QByteArray("3");
    QTest::newRow("line feed") << QByteArray("\n");
    QTest::newRow("NUL") << QByteArray(1, '\0');
    QTest::newRow("several") << QByteArray("0\n3\xff");
}

void tst_Supervisor::otherBytesAreIgnored()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(start(QStringLiteral("stay")));
    QLocalSocket *peer = connectPeer();
    QVERIFY(peer);
    QSignalSpy arrived(opaque()->socket, &QLocalSocket::readyRead);
    peer->write(bytes);
    peer->flush();
    QVERIFY(arrived.wait(10000));
    QCOMPARE(opaque()->socket->bytesAvailable(), 0);
    QCOMPARE(opaque()->lProductName->text(), startingText);
}

void tst_Supervisor::bytesArrivingTogether()
{
    // Qt notifies once for bytes that arrive together: the "1" behind the "0" counts too.
    QVERIFY(start(QStringLiteral("stay")));
    QLocalSocket *peer = connectPeer();
    QVERIFY(peer);
    peer->write("01");
    peer->flush();
    QTRY_COMPARE_WITH_TIMEOUT(opaque()->lProductName->text(), loadingText, 10000);
    QCOMPARE(opaque()->socket->bytesAvailable(), 0);
}

void tst_Supervisor::onlyLatestConnectionIsRead()
{
    QVERIFY(start(QStringLiteral("stay")));
    QLocalSocket *first = connectPeer();
    QVERIFY(first);
    QLocalSocket *second = connectPeer();
    QVERIFY(second);
    QLocalSocket *firstServerSide = serverSide(first);
    QVERIFY(firstServerSide);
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
    QVERIFY(start(QStringLiteral("stay")));
    QLocalSocket *peer = connectPeer();
    QVERIFY(peer);
    QSignalSpy gone(opaque()->socket, &QLocalSocket::disconnected);
    peer->disconnectFromServer();
    QVERIFY(gone.wait(10000));
    QVERIFY(opaque()->process->state() != QProcess::NotRunning);
    QVERIFY(opaque()->watchdog->isActive());

    QLocalSocket *next = connectPeer();
    QVERIFY(next);
    next->write("1");
    next->flush();
    QTRY_COMPARE_WITH_TIMEOUT(opaque()->lProductName->text(), loadingText, 10000);
}

void tst_Supervisor::cannotListen()
{
    // No local server listens under an empty name, on any platform.
    m_name.clear();
    QVERIFY(!start(QStringLiteral("stay")));
    Splash::Opaque *part = opaque();
    QVERIFY(part->server && !part->server->isListening());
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

    QVERIFY(start(QStringLiteral("connect;stay")));
    QVERIFY(opaque()->process->waitForStarted(10000));
    const QString socketFile = m_dir->filePath(m_name);
    QVERIFY(QFileInfo(socketFile).exists());
    QLocalServer later;
    if (taken) {
        QVERIFY(QFile::remove(socketFile));
        QVERIFY(later.listen(m_name));
    }
    m_splash->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_splash.get()));
    QTimer::singleShot(0, m_splash.get(), [this] { QTest::keyClick(m_splash.get(), Qt::Key_Escape); });
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!m_splash->isVisible());
    QCOMPARE(opaque()->process->state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(opaque()->process->processId()), 0), 0);
    QCOMPARE(QFileInfo(socketFile).exists(), taken);
    if (taken) {
        QLocalSocket peer;
        peer.connectToServer(m_name);
        QVERIFY(peer.waitForConnected(10000));
        QVERIFY(later.waitForNewConnection(10000));
    }
}

QUOREL_GUARDED_TEST_MAIN(tst_Supervisor)
#include "tst_supervisor.moc"
