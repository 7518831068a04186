// Launchers that reach the channel at the same moment: each takes a name of its
// own, however slowly it listens, and each ends by its own viewer's "2". Under
// them, the claim on the channel names that makes choosing a name one step: one
// process holds it at a time, a killed holder gives it up, a held one is waited
// for a bounded time.

#include "medium.h"

#include <epochclock.h>
#include <tracestamp.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString waitedTrace = QStringLiteral("start: Waited 2 s for another launcher; listening without the claim");

// Each stand-in viewer connects only once the file "go" is there, which a test
// creates when every launcher of it listens, however long that took.
const QString gatedViewer = QStringLiteral("waitfile:go;connect;write:31;write:32;stay");

// The key the launchers of a medium claim: their socket folder, as they name it.
QString claimKey(const Medium &medium)
{
    return QDir::cleanPath(medium.tempPath());
}

// A FIFO that programs opened for reading wait on until it is closed here: all
// of them see its end at the same instant.
class Release
{
public:
    explicit Release(const QString &path)
        : m_path(path)
    {
        const QByteArray name = QFile::encodeName(path);
        // Held open for writing as well as reading, so that readers neither block
        // when they open it nor see its end before close().
        if (::mkfifo(name.constData(), 0600) == 0)
            m_fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    }
    ~Release() { close(); }

    bool isValid() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    QString m_path;
    int m_fd = -1;
};

// Starts the launcher once the FIFO in QUOREL_RELEASE is closed.
const QStringList afterRelease = { QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                   QStringLiteral("exec 3<\"$QUOREL_RELEASE\"; read -r _ <&3; exec 3<&-; exec \"$0\" \"$@\"") };

// The trace line's moment, in milliseconds since the epoch.
qint64 traceMoment(const QString &line)
{
    return TraceStamp::parse(line).toMSecsSinceEpoch();
}

// Every launcher ended by itself 200 ms to 1 s after its own viewer's "2", each
// viewer was given a name of its own among the launchers' names, and every
// socket file is gone.
void checkEachServedItsOwn(Medium &medium, const std::vector<QProcess *> &launchers)
{
    QVERIFY(medium.waitForViewers(int(launchers.size())));
    QSet<QString> names;
    for (const QJsonObject &viewer : medium.viewers()) {
        const QStringList arguments = Medium::arguments(viewer);
        QCOMPARE(arguments.size(), 3);
        QVERIFY2(channelNames().contains(arguments.at(2)), qPrintable(arguments.at(2)));
        QVERIFY2(!names.contains(arguments.at(2)), qPrintable(QStringLiteral("%1 given twice").arg(arguments.at(2))));
        names.insert(arguments.at(2));
    }
    medium.touch(QStringLiteral("go"));
    for (QProcess *launcher : launchers) {
        checkEndedCleanly(medium, launcher);
        if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(medium.viewers().size(), int(launchers.size()));
    for (QProcess *launcher : launchers) {
        const QString own = QString::number(std::find(launchers.begin(), launchers.end(), launcher) - launchers.begin());
        QJsonObject viewer;
        for (const QJsonObject &candidate : medium.viewers()) {
            if (Medium::arguments(candidate).value(0) == own)
                viewer = candidate;
        }
        QVERIFY2(!viewer.isEmpty(), qPrintable(QStringLiteral("no viewer of launcher %1").arg(own)));
        const qint64 ready = medium.viewerEventTime(Medium::pid(viewer), QStringLiteral("write 0 32"));
        qInfo("launcher %s (%s) ended %lld ms after its viewer's \"2\"", qPrintable(own),
              qPrintable(Medium::arguments(viewer).at(2)), (medium.endedAt(launcher) - ready) / 1000);
        checkEndedAfterFinish(medium, launcher, ready);
        if (QTest::currentTestFailed()) return;
        // Nobody waited the whole bound: the claim came free each time.
        QCOMPARE(medium.traceLines(launcher).size(), 2);
    }
    for (const QJsonObject &viewer : medium.viewers())
        QVERIFY(Medium::isAlive(Medium::pid(viewer)));
    for (const QString &name : channelNames())
        QVERIFY2(!QFileInfo::exists(medium.socketPath(name)), qPrintable(name));
}

} // namespace

class tst_SameMoment : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void slowListen_data();
    void slowListen();
    void releasedTogether_data();
    void releasedTogether();
    void heldClaim();
    void claimUnderContention();
    void claimOfKilledHolder_data();
    void claimOfKilledHolder();
};

void tst_SameMoment::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_LAUNCHER)));
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_VIEWER)));
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_CLAIMER)));
    QVERIFY(QFile::exists(QStringLiteral(QUOREL_SLOWBIND)));
}

void tst_SameMoment::slowListen_data()
{
    // launchers: how many are started, gap milliseconds apart
    // delay:     milliseconds each bind of a socket file takes longer
    QTest::addColumn<int>("launchers");
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("delay");
    QTest::newRow("two, 0.1 s apart") << 2 << 100 << 300;
    QTest::newRow("three, 0.1 s apart") << 3 << 100 << 300;
}

// Each launcher's listen takes longer than the gap between their starts, as on
// a loaded machine: a later one still finds the name held that an earlier one
// is about to listen under.
void tst_SameMoment::slowListen()
{
    QFETCH(int, launchers);
    QFETCH(int, gap);
    QFETCH(int, delay);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcessEnvironment slow;
    slow.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUOREL_SLOWBIND));
    slow.insert(QStringLiteral("QUOREL_SLOW_BIND_MS"), QString::number(delay));
    std::vector<QProcess *> started;
    QElapsedTimer sinceLast;
    for (int n = 0; n < launchers; ++n) {
        if (n > 0)
            QVERIFY(QTest::qWaitFor([&] { return sinceLast.elapsed() >= gap; }, 5000));
        sinceLast.start();
        started.push_back(medium.launch({ QString::number(n) }, gatedViewer, slow));
    }
    checkEachServedItsOwn(medium, started);
}

void tst_SameMoment::releasedTogether_data()
{
    // launchers: how many are released at the same instant
    // rounds:    how many times
    QTest::addColumn<int>("launchers");
    QTest::addColumn<int>("rounds");
    QTest::newRow("three, 4 rounds") << 3 << 4;
    QTest::newRow("eight, 3 rounds") << 8 << 3;
}

// Launchers that start at the same instant, as two opened from a disc that both
// waited on its reads. Whether two of them meet in the old gap between question
// and listen is chance: a return of that gap shows in some rounds, not in all.
void tst_SameMoment::releasedTogether()
{
    QFETCH(int, launchers);
    QFETCH(int, rounds);

    for (int round = 0; round < rounds; ++round) {
        Medium medium;
        QVERIFY(medium.isValid());
        Release release(medium.filePath(QStringLiteral("release")));
        QVERIFY(release.isValid());
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("QUOREL_RELEASE"), release.path());
        std::vector<QProcess *> started;
        for (int n = 0; n < launchers; ++n)
            started.push_back(medium.launch({ QString::number(n) }, gatedViewer, extra, afterRelease));
        // Every one waits on the FIFO before it is closed.
        for (QProcess *launcher : started) {
            QVERIFY(launcher->waitForStarted(20000));
            QVERIFY(QTest::qWaitFor([&] { return Medium::descriptorTarget(launcher->processId(), 3) == release.path(); }, 20000));
        }
        release.close();
        checkEachServedItsOwn(medium, started);
        if (QTest::currentTestFailed()) {
            qWarning("in round %d", round + 1);
            return;
        }
        QList<qint64> firstLines;
        for (QProcess *launcher : started)
            firstLines << traceMoment(medium.traceLines(launcher).value(0));
        qInfo("round %d: first trace lines within %lld ms", round + 1,
              *std::max_element(firstLines.begin(), firstLines.end()) - *std::min_element(firstLines.begin(), firstLines.end()));
    }
}

// A claim held all the time by somebody else: the launcher waits the bound,
// says so, and goes on as it would without the claim.
void tst_SameMoment::heldClaim()
{
    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *holder = medium.startProgram(QStringLiteral(QUOREL_CLAIMER), { claimKey(medium), QStringLiteral("0"), QStringLiteral("stay") });
    QVERIFY(medium.waitForProgramEvent(holder, QStringLiteral("taken")));

    const qint64 launched = nowMicroseconds();
    QProcess *launcher = medium.launch({}, QStringLiteral("connect;write:31;write:32;stay"));
    checkEndedCleanly(medium, launcher);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(medium.viewers().size(), 1);
    const QJsonObject viewer = medium.viewers().first();
    QCOMPARE(Medium::arguments(viewer), QStringList({ "-p", "35" }));
    const qint64 viewerStarted = medium.viewerEventTime(Medium::pid(viewer), QStringLiteral("started"));
    qInfo("the viewer started %lld ms after the launcher", (viewerStarted - launched) / 1000);
    QVERIFY2(viewerStarted - launched >= 1990000, qPrintable(QString::number(viewerStarted - launched)));
    checkEndedAfterFinish(medium, launcher, medium.viewerEventTime(Medium::pid(viewer), QStringLiteral("write 0 32")));
    if (QTest::currentTestFailed()) return;
    const QStringList trace = medium.traceLines(launcher);
    QCOMPARE(trace.size(), 3);
    QVERIFY2(trace.at(2).endsWith(QStringLiteral(" Quorel ") + waitedTrace + QStringLiteral("\r\n")), qPrintable(trace.at(2)));
}

// Two processes claim the same key at the same instant, round after round: one
// takes it, and the other, waiting less than the first holds it, does not.
void tst_SameMoment::claimUnderContention()
{
    const int rounds = 20;
    const int patience = 100;
    const int hold = 600;
    Medium medium;
    QVERIFY(medium.isValid());
    QList<qint64> takes;
    for (int round = 0; round < rounds; ++round) {
        Release release(medium.filePath(QStringLiteral("round-%1").arg(round)));
        QVERIFY(release.isValid());
        QProcess *claimers[2];
        for (QProcess *&claimer : claimers) {
            claimer = medium.startProgram(QStringLiteral(QUOREL_CLAIMER), { claimKey(medium), QString::number(patience),
                                                                             QString::number(hold), release.path() });
        }
        for (QProcess *claimer : claimers)
            QVERIFY(medium.waitForProgramEvent(claimer, QStringLiteral("waiting")));
        release.close();
        for (QProcess *claimer : claimers)
            QVERIFY(claimer->waitForFinished(20000));
        const bool firstWon = medium.programEventTime(claimers[0], QStringLiteral("taken")) > 0;
        QProcess *winner = claimers[firstWon ? 0 : 1];
        QProcess *loser = claimers[firstWon ? 1 : 0];
        QVERIFY2(medium.programEventTime(winner, QStringLiteral("taken")) > 0, qPrintable(QStringLiteral("round %1: nobody took it").arg(round)));
        QVERIFY2(medium.programEventTime(loser, QStringLiteral("taken")) < 0, qPrintable(QStringLiteral("round %1: both took it").arg(round)));
        QVERIFY(medium.programEventTime(loser, QStringLiteral("timed-out")) > 0);
        // The loser waited its whole patience, while the winner held it.
        const qint64 waited = medium.programEventTime(loser, QStringLiteral("timed-out")) - medium.programEventTime(loser, QStringLiteral("trying"));
        QVERIFY2(waited >= patience * 1000 - 1000, qPrintable(QString::number(waited)));
        QVERIFY(medium.programEventTime(loser, QStringLiteral("timed-out")) < medium.programEventTime(winner, QStringLiteral("released")));
        takes << medium.programEventTime(winner, QStringLiteral("taken")) - medium.programEventTime(winner, QStringLiteral("trying"));
    }
    std::sort(takes.begin(), takes.end());
    qInfo("a free claim taken in %lld us (median), %lld us at most", takes.at(takes.size() / 2), takes.last());
}

void tst_SameMoment::claimOfKilledHolder_data()
{
    // waiting: whether the next claimer already waits when the holder is killed
    QTest::addColumn<bool>("waiting");
    QTest::newRow("a claimer waiting") << true;
    QTest::newRow("a claimer after the kill") << false;
}

// A holder killed with SIGKILL gives its claim up with its process.
void tst_SameMoment::claimOfKilledHolder()
{
    QFETCH(bool, waiting);

    Medium medium;
    QVERIFY(medium.isValid());
    QProcess *holder = medium.startProgram(QStringLiteral(QUOREL_CLAIMER), { claimKey(medium), QStringLiteral("0"), QStringLiteral("stay") });
    QVERIFY(medium.waitForProgramEvent(holder, QStringLiteral("taken")));
    QProcess *next = nullptr;
    if (waiting) {
        next = medium.startProgram(QStringLiteral(QUOREL_CLAIMER), { claimKey(medium), QStringLiteral("10000"), QStringLiteral("0") });
        QVERIFY(medium.waitForProgramEvent(next, QStringLiteral("trying")));
    }
    const qint64 killed = nowMicroseconds();
    QCOMPARE(::kill(pid_t(holder->processId()), SIGKILL), 0);
    QVERIFY(holder->waitForFinished(20000));
    if (!waiting)
        next = medium.startProgram(QStringLiteral(QUOREL_CLAIMER), { claimKey(medium), QStringLiteral("0"), QStringLiteral("0") });
    QVERIFY(medium.waitForProgramEvent(next, QStringLiteral("taken")));
    qInfo("taken %lld ms after the kill", (medium.programEventTime(next, QStringLiteral("taken")) - killed) / 1000);
    QVERIFY(medium.programEventTime(next, QStringLiteral("taken")) - killed < 2000000);
    // Nothing of the claim is left in the socket folder.
    QCOMPARE(QDir(medium.tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
}

QTEST_MAIN(tst_SameMoment)
#include "tst_samemoment.moc"
