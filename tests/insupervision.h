#ifndef QUOREL_TESTS_INSUPERVISION_H
#define QUOREL_TESTS_INSUPERVISION_H

// For tests that run the window's viewer supervision inside the test process.
// The launcher's ways of ending call exit(0) here, which would pass a run that
// never finished: the guarded main turns that into a failure.

#include "environmentoverride.h"
#include "splash_p.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

// The window supervising the stand-in viewer inside this process, with the
// test as a further peer on the channel. Each start works in a temporary folder
// of its own (the socket file and the viewer's records go there) under a server
// name of its own; reset() ends it all, the viewer first.
class InSupervision
{
public:
    ~InSupervision() { reset(); }

    // Builds the window and starts its supervision of the viewer running script,
    // with "study.dcm", "-p" and the server name as its arguments, and waits
    // until the viewer runs. False when the channel cannot be opened (no viewer
    // is started then) or the viewer does not start; whyNot() says which.
    bool start(const QString &script) { return startUnder(QStringLiteral("tst%1").arg(++m_serial), script); }
    bool startUnder(const QString &serverName, const QString &script)
    {
        reset();
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid())
            return fail("no temporary folder: " + m_dir->errorString().toLocal8Bit());
        // The socket file and the viewer's records go into the folder; the viewer
        // inherits the variables. reset() puts them back.
        m_environment.set("TMPDIR", m_dir->path().toLocal8Bit());
        m_environment.set("QUOREL_VIEWER_RECORD", m_dir->path().toLocal8Bit());
        m_environment.set("QUOREL_VIEWER_SCRIPT", script.toUtf8());
        m_name = serverName;
        m_splash = std::make_unique<Splash>();
        if (!m_splash->start(QStringLiteral(QUOREL_VIEWER), { QStringLiteral("study.dcm"), QStringLiteral("-p"), m_name },
                             m_name))
            return fail("no listen under \"" + m_name.toLocal8Bit() + '"');
        // On a loaded machine the viewer can still be starting when a short test
        // is done; the tests expect one that runs.
        if (!opaque()->process->waitForStarted(10000))
            return fail("the viewer did not start: " + opaque()->process->errorString().toLocal8Bit());
        return true;
    }
    // Why the last start returned false, for QVERIFY2.
    const char *whyNot() const { return m_whyNot.constData(); }

    Splash *splash() const { return m_splash.get(); }
    Splash::Opaque *opaque() const { return m_splash ? m_splash->findChild<Splash::Opaque *>() : nullptr; }
    QString serverName() const { return m_name; }
    QString filePath(const QString &name) const { return m_dir->filePath(name); }

    // Connects the test as a peer and waits until the window has taken the
    // connection as its latest; null when either does not happen.
    QLocalSocket *connectPeer()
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

    // The window's end of a peer's connection.
    QLocalSocket *serverSide(const QLocalSocket *peer) const
    {
        // Accepted connections are children of the server, in the order they came.
        const QList<QLocalSocket *> accepted = opaque()->server->findChildren<QLocalSocket *>();
        for (size_t i = 0; i < m_peers.size() && int(i) < accepted.size(); ++i) {
            if (m_peers[i].get() == peer)
                return accepted.at(int(i));
        }
        return nullptr;
    }

    void reset()
    {
        m_peers.clear();
        stopSupervision();
        m_splash.reset();
        m_dir.reset();
        m_environment.restore();
        m_whyNot.clear();
    }

private:
    bool fail(const QByteArray &why)
    {
        m_whyNot = why;
        return false;
    }

    // Stops the watchdog, then ends the viewer, so that no tick sees it gone.
    void stopSupervision()
    {
        Splash::Opaque *part = opaque();
        if (!part)
            return;
        if (part->watchdog)
            part->watchdog->stop();
        if (part->process && part->process->state() != QProcess::NotRunning) {
            part->process->kill();
            part->process->waitForFinished(10000);
        }
    }

    EnvironmentOverride m_environment;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Splash> m_splash;
    std::vector<std::unique_ptr<QLocalSocket>> m_peers;
    QString m_name;
    QByteArray m_whyNot;
    int m_serial = 0;
};

namespace QuorelTest {
inline bool &finishedNormally()
{
    static bool finished = false;
    return finished;
}
} // namespace QuorelTest

#define QUOREL_GUARDED_TEST_MAIN(TestObject)                                                  \
    int main(int argc, char *argv[])                                                       \
    {                                                                                      \
        QApplication application(argc, argv);                                              \
        std::atexit([] {                                                                   \
            if (!QuorelTest::finishedNormally()) {                                         \
                std::fputs("FAIL: the launcher's exit was reached inside the test\n", stderr); \
                std::fflush(stderr);                                                       \
                _exit(1);                                                                  \
            }                                                                              \
        });                                                                                \
        TestObject test;                                                                   \
        const int result = QTest::qExec(&test, argc, argv);                                \
        QuorelTest::finishedNormally() = true;                                             \
        return result;                                                                     \
    }

#endif
