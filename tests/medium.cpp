/*
 * Lays out a throwaway medium in a temporary folder, starts launchers and further programs against
 * it, and reads back what they left: their output files, the viewers' records, and the state of
 * processes in /proc. launch() and startProgram() each keep an entry that owns the QProcess and
 * names its files, and the lookups find that entry by the QProcess pointer. A launcher's end is
 * stamped by whichever comes first, its finished signal or waitForEnd(), and the first stamp is
 * kept. The destructor kills running launchers first, then every process whose environment names
 * this medium's records folder. The static helpers parse /proc/<pid>/stat, status and fd directly.
 */
#include "medium.h"

#include <epochclock.h>
#include <finishdelay.h>
#include <tracestamp.h>
#include <viewerrecords.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A missing or unreadable file, such as the /proc entry of a process already gone, gives an empty
// array, which callers read as no data.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The processes whose environment holds this entry, as /proc shows them.
QList<qint64> processesWithEnvironment(const QByteArray &entry)
{
    // environ holds NUL-separated NAME=value entries; whole entries are compared, so a records
    // path that is only a prefix of another's never matches. Non-numeric names in /proc are
    // skipped.
    QList<qint64> found;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool isNumber = false;
        const qint64 pid = name.toLongLong(&isNumber);
        if (isNumber && readAll(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(entry))
            found << pid;
    }
    return found;
}

} // namespace

Medium::Medium(const QString &name)
    : m_launcher(QStringLiteral(QUOREL_LAUNCHER))
{
    // Viewers outlive their launcher; as their new parent this process can reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // With no temporary folder, m_root stays empty and isValid() is false.
    if (!m_dir.isValid())
        return;
    // For example, the name "CD" gives <temporary folder>/CD, and an empty name uses the temporary
    // folder itself.
    m_root = name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
    m_workingFolder = m_root;
    QDir root(m_root);
    for (const char *folder : { "Win32", "Win64", "records", "tmp", "runtime" })
        root.mkpath(QLatin1String(folder));
    // Owner-only access, as the XDG base directory rules require of the folder given as
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const char *build : { "Win32", "Win64" })
        QFile::copy(QStringLiteral(QUOREL_VIEWER), root.filePath(QLatin1String(build) + QStringLiteral("/quorel_cdrom.exe")));
}

Medium::~Medium()
{
    for (Run &run : m_runs) {
        if (run.process->state() != QProcess::NotRunning) {
            run.process->kill();
            run.process->waitForFinished(10000);
        }
    }
    // Every viewer of this medium, by the records folder its environment names: also one
    // that a launcher started just before it was killed, which has no record yet.
    const QByteArray records = "QUOREL_VIEWER_RECORD=" + QFile::encodeName(recordsPath());
    // Each kill() can wait up to 10 s, so teardown time grows with the number of viewers still
    // found.
    for (const qint64 viewer : processesWithEnvironment(records))
        kill(viewer);
}

bool Medium::isValid() const
{
    // Only the Win64 copy is checked, so removeViewers() or a failed copy makes the medium
    // invalid.
    return m_dir.isValid() && QFile::exists(filePath(QStringLiteral("Win64/quorel_cdrom.exe")));
}

QString Medium::path() const
{
    return m_root;
}

QString Medium::tempPath() const
{
    return filePath(QStringLiteral("tmp"));
}

QString Medium::recordsPath() const
{
    return filePath(QStringLiteral("records"));
}

ViewerRecords Medium::records() const
{
    return ViewerRecords(recordsPath());
}

void Medium::removeViewers()
{
    QFile::remove(filePath(QStringLiteral("Win32/quorel_cdrom.exe")));
    QFile::remove(filePath(QStringLiteral("Win64/quorel_cdrom.exe")));
}

QProcess *Medium::launch(const QStringList &arguments, const QString &viewerScript, const QProcessEnvironment &extra,
                         const QStringList &wrapper)
{
    Run run;
    run.process = std::make_unique<QProcess>();
    // The index is taken before the push, so runs get launcher-0.err, launcher-1.err and so on,
    // paired with their .out files.
    run.errorFile = filePath(QStringLiteral("launcher-%1.err").arg(m_runs.size()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tempPath());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUOREL_VIEWER_RECORD"), recordsPath());
    environment.insert(QStringLiteral("QUOREL_VIEWER_SCRIPT"), viewerScript);
    // extra is inserted after the defaults, so it can override TMPDIR, the records folder or the
    // platform.
    for (const QString &name : extra.keys())
        environment.insert(name, extra.value(name));
    run.process->setProcessEnvironment(environment);
    run.process->setWorkingDirectory(m_workingFolder);
    run.process->setStandardInputFile(QProcess::nullDevice());
    run.process->setStandardOutputFile(filePath(QStringLiteral("launcher-%1.out").arg(m_runs.size())));
    run.process->setStandardErrorFile(run.errorFile);
    // Stamped as the event loop learns of it, whichever launcher the test waits for.
    QProcess *process = run.process.get();
    // The QProcess is the context object, so the connection ends with it; the Medium owns every
    // QProcess and so outlives this lambda.
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                     [this, process] { stampEnd(process); });
    // For example, the wrapper {"env", "A=1"} starts env A=1 <launcher> <arguments>.
    if (wrapper.isEmpty())
        run.process->start(m_launcher, arguments);
    else
        run.process->start(wrapper.first(), wrapper.mid(1) + QStringList(m_launcher) + arguments);
    // The vector moves Run values as it grows, but the QProcess lives on the heap behind its
    // unique_ptr, so the returned pointer stays valid.
    m_runs.push_back(std::move(run));
    return m_runs.back().process.get();
}

QString Medium::placeLauncher(const QString &folder)
{
    const QString copy = QDir(filePath(folder)).filePath(QStringLiteral("QuorelLoader"));
    // QFile::copy does not overwrite, so a second placement into the same folder returns empty and
    // leaves m_launcher as it was.
    if (!QDir().mkpath(filePath(folder)) || !QFile::copy(QStringLiteral(QUOREL_LAUNCHER), copy))
        return QString();
    m_launcher = copy;
    return copy;
}

void Medium::setWorkingFolder(const QString &folder)
{
    m_workingFolder = folder;
}

bool Medium::waitForEnd(QProcess *launcher, int timeout)
{
    // The event loop runs meanwhile, so that every launcher's end is stamped when it comes.
    const bool ended = QTest::qWaitFor([launcher] { return launcher->state() == QProcess::NotRunning; }, timeout);
    if (ended)
        stampEnd(launcher);
    return ended;
}

void Medium::stampEnd(const QProcess *launcher)
{
    for (Run &run : m_runs) {
        // The endedAt < 0 check makes the first stamp final, so a later call cannot move the
        // moment.
        if (run.process.get() == launcher && run.endedAt < 0)
            run.endedAt = nowMicroseconds();
    }
}

qint64 Medium::endedAt(QProcess *launcher) const
{
    const Run *run = find(launcher);
    // -1 both for a QProcess this medium did not start and for a launcher not yet stamped.
    return run ? run->endedAt : -1;
}

QByteArray Medium::errorOutput(QProcess *launcher) const
{
    const Run *run = find(launcher);
    return run ? readAll(run->errorFile) : QByteArray();
}

QStringList Medium::traceLines(QProcess *launcher) const
{
    // Trace lines are told from anything else on standard error by their time stamp.
    static const QRegularExpression stamp(QLatin1Char('^') + TraceStamp::pattern() + QLatin1Char(' '));
    QStringList lines;
    const QString text = QString::fromUtf8(errorOutput(launcher));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Splitting on '\n' drops the newline, so it is added back; the empty piece after the last
        // newline never matches.
        if (stamp.match(line).hasMatch())
            lines << line + QLatin1Char('\n');
    }
    return lines;
}

const Medium::Run *Medium::find(const QProcess *launcher) const
{
    for (const Run &run : m_runs) {
        if (run.process.get() == launcher)
            return &run;
    }
    return nullptr;
}

QList<QJsonObject> Medium::viewers() const
{
    // Each delegation builds a fresh ViewerRecords over the folder, so every call reads the
    // records as they are on disk at that moment.
    return records().viewers();
}

bool Medium::waitForViewers(int count, int timeout) const
{
    return records().waitForViewers(count, timeout);
}

QStringList Medium::viewerLog(qint64 pid) const
{
    return records().log(pid);
}

qint64 Medium::viewerEventTime(qint64 pid, const QString &event) const
{
    return records().eventTime(pid, event);
}

QList<qint64> Medium::viewerEventTimes(qint64 pid, const QString &event) const
{
    return records().eventTimes(pid, event);
}

bool Medium::waitForViewerEvent(qint64 pid, const QString &event, int timeout) const
{
    return records().waitForEvent(pid, event, timeout);
}

qint64 Medium::pid(const QJsonObject &viewer)
{
    return ViewerRecords::pid(viewer);
}

QStringList Medium::arguments(const QJsonObject &viewer)
{
    return ViewerRecords::arguments(viewer);
}

bool Medium::isAlive(qint64 pid)
{
    // A zombie answers kill(pid, 0) too; only a process that still runs counts.
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // A stat line reads "pid (comm) state …", and comm may itself hold ')', hence the last one. In
    // "12 (a) b) R 1", the state 'R' sits two bytes past it.
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z' && stat.at(close + 2) != 'X';
}

void Medium::kill(qint64 pid)
{
    if (pid <= 0)
        return;
    // Because this process is a subreaper, orphaned viewers become its children, and waitpid below
    // can reap them.
    if (isAlive(pid))
        ::kill(pid_t(pid), SIGKILL);
    // Reap it when it is ours; otherwise wait until it is gone.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        // The loop goes on only while waitpid returns 0, polling every 5 ms for at most 10 s.
        if (waitpid(pid_t(pid), nullptr, WNOHANG) != 0)
            break;
        QTest::qWait(5);
    }
}

QString Medium::filePath(const QString &name) const
{
    return QDir(m_root).filePath(name);
}

QStringList Medium::viewerPaths() const
{
    return { filePath(QStringLiteral("Win32/quorel_cdrom.exe")), filePath(QStringLiteral("Win64/quorel_cdrom.exe")) };
}

void Medium::touch(const QString &name) const
{
    QFile file(filePath(name));
    // Append keeps the content of an existing file, so this only ever creates the file or leaves
    // it as it is.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.close();
}

QString Medium::socketPath(const QString &name) const
{
    // The default name "35" is the first entry of channelNames().
    return tempPath() + QLatin1Char('/') + name;
}

const QStringList &channelNames()
{
    static const QStringList names = { "35", "29739", "3374", "11141", "31308", "7870", "5253", "2445",
                                       "26706", "3992", "6001", "28056", "11771", "16503", "31113", "31351" };
    return names;
}

Medium::Program::~Program()
{
    // Killed and waited for, so no program still writes into the folder when it is removed.
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
    }
}

QProcess *Medium::startProgram(const QString &program, const QStringList &arguments)
{
    auto run = std::make_unique<Program>();
    run->process = std::make_unique<QProcess>();
    // Unlike launch(), only TMPDIR is added and the medium's root is the working folder, whatever
    // setWorkingFolder() chose.
    run->outputFile = filePath(QStringLiteral("program-%1.out").arg(m_programs.size()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tempPath());
    run->process->setProcessEnvironment(environment);
    run->process->setWorkingDirectory(m_root);
    run->process->setStandardInputFile(QProcess::nullDevice());
    run->process->setStandardOutputFile(run->outputFile);
    run->process->setStandardErrorFile(filePath(QStringLiteral("program-%1.err").arg(m_programs.size())));
    run->process->start(program, arguments);
    m_programs.push_back(std::move(run));
    return m_programs.back()->process.get();
}

QStringList Medium::programEvents(QProcess *program) const
{
    for (const auto &run : m_programs) {
        if (run->process.get() == program)
            return QString::fromUtf8(readAll(run->outputFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return {};
}

qint64 Medium::programEventTime(QProcess *program, const QString &event) const
{
    // value(0, -1) turns "no such event" into -1.
    return ViewerRecords::eventTimesIn(programEvents(program), event).value(0, -1);
}

bool Medium::waitForProgramEvent(QProcess *program, const QString &event, int timeout) const
{
    // Each poll reads the output file again, so events written since the last read count.
    return QTest::qWaitFor([&] { return programEventTime(program, event) >= 0; }, timeout);
}

qint64 Medium::peakMemory(qint64 pid)
{
    const QString status = QString::fromLatin1(readAll(QStringLiteral("/proc/%1/status").arg(pid)));
    static const QRegularExpression peak(QStringLiteral("^VmHWM:\\s+(\\d+) kB"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = peak.match(status);
    // Processes without memory lines, and processes already gone, have no VmHWM line and give -1.
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

QString Medium::descriptorTarget(qint64 pid, int descriptor)
{
    char target[4096];
    const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(descriptor));
    // readlink does not add a terminating NUL, so the returned length bounds the string; targets
    // longer than 4095 bytes are cut off.
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    return length > 0 ? QFile::decodeName(QByteArray(target, int(length))) : QString();
}

bool Medium::ignoresSignal(qint64 pid, int signal)
{
    const QString status = QString::fromLatin1(readAll(QStringLiteral("/proc/%1/status").arg(pid)));
    static const QRegularExpression ignored(QStringLiteral("^SigIgn:\\s+([0-9a-f]+)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = ignored.match(status);
    // SigIgn is a hex mask with bit n-1 for signal n. For signal 13 the bit is 1 << 12, which is
    // 0x1000.
    return match.hasMatch() && (match.captured(1).toULongLong(nullptr, 16) >> (signal - 1)) & 1;
}

qint64 Medium::processGroup(qint64 pid)
{
    // Field 5 of the line, the third after the command's closing parenthesis.
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // The fields after ") " begin with the state, then the parent pid, then the process group at
    // index 2.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 2 ? fields.at(2).toLongLong() : -1;
}

bool Medium::waitUntilSettled(qint64 pid, int timeout)
{
    const auto cpuTicks = [pid] {
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        // When the process is gone, stat is empty, the split yields one empty field, and the
        // result is -1, which ends the wait with false.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // utime and stime, fields 14 and 15 of the whole line.
        return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
    };
    const qint64 ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    QElapsedTimer clock;
    clock.start();
    qint64 ticks = cpuTicks();
    while (ticks >= 0 && clock.elapsed() < timeout) {
        QTest::qWait(300);
        const qint64 now = cpuTicks();
        // At most 10 % of a core over the last 300 ms.
        if (now >= 0 && (now - ticks) * 1000 <= ticksPerSecond * 30)
            return true;
        ticks = now;
    }
    return false;
}

int Medium::openSockets(qint64 pid)
{
    int sockets = 0;
    const QDir folder(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &name : folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        // "socket:[inode]" fits in 64 bytes, and longer targets are never sockets. Descriptors
        // closed meanwhile give -1 and are skipped.
        const ssize_t length = ::readlink(QFile::encodeName(folder.filePath(name)).constData(), target, sizeof target - 1);
        if (length > 0 && QByteArray(target, int(length)).startsWith("socket:["))
            ++sockets;
    }
    return sockets;
}

void checkEndedCleanly(Medium &medium, QProcess *launcher, int timeout)
{
    // On failure QVERIFY2 returns from this function, so the exit status and code are checked only
    // for a launcher that ended.
    QVERIFY2(medium.waitForEnd(launcher, timeout), "the launcher is still running");
    QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher->exitCode(), 0);
}

void checkEndedAfterFinish(const Medium &medium, QProcess *launcher, qint64 moment)
{
    // An unstamped launcher passes -1 as its end, for checkFinishDelay to judge.
    checkFinishDelay(moment, medium.endedAt(launcher));
}

void checkEndedAfterViewerGone(const Medium &medium, QProcess *launcher, qint64 moment)
{
    QVERIFY2(moment > 0, "no moment of the viewer's end");
    QVERIFY2(medium.endedAt(launcher) > 0, "the launcher has not ended");
    const qint64 delay = medium.endedAt(launcher) - moment;
    // Both moments are in microseconds, so the bound is 5 s. A viewer gone at 1000 and a launcher
    // ended at 1500 give 500 and pass.
    QVERIFY2(delay >= 0 && delay < 5000000, qPrintable(QStringLiteral("ended %1 us after the viewer").arg(delay)));
}
