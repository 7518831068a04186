#ifndef QUOREL_TESTS_MEDIUM_H
#define QUOREL_TESTS_MEDIUM_H

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class ViewerRecords;

// A distribution medium laid out in a temporary folder: the stand-in viewer as
// Win32/ and Win64/quorel_cdrom.exe, a folder where viewers record what they
// got, and a private temporary folder for the launcher's socket. Launchers run
// with the medium as their working directory. Everything started from here,
// launchers and the viewers they leave behind, ends with the medium.
class Medium
{
public:
    // The medium lies in a folder of this name inside the temporary folder, or
    // in the temporary folder itself.
    explicit Medium(const QString &name = QString());
    ~Medium();

    bool isValid() const;
    QString path() const;
    QString tempPath() const;
    void removeViewers();

    // Starts the launcher; its output and error go to files so that a viewer
    // that inherits them never depends on this process. A wrapper, a program
    // and its arguments, is started in its place and given the launcher's path
    // and arguments after its own; it sets up surroundings and execs the launcher.
    QProcess *launch(const QStringList &arguments, const QString &viewerScript,
                     const QProcessEnvironment &extra = QProcessEnvironment(), const QStringList &wrapper = {});
    // Copies the launcher into folder (relative to the medium; its root when
    // empty), as a real medium holds it; launchers started from then on are that
    // copy. Its path, or empty when it cannot be copied.
    QString placeLauncher(const QString &folder = QString());
    // The folder launchers are started in from then on; the medium's by default.
    void setWorkingFolder(const QString &folder);
    // Waits for the launcher to end and stamps the moment, in microseconds since the epoch.
    bool waitForEnd(QProcess *launcher, int timeout = 20000);
    qint64 endedAt(QProcess *launcher) const;
    QByteArray errorOutput(QProcess *launcher) const;
    QStringList traceLines(QProcess *launcher) const;

    QList<QJsonObject> viewers() const;
    bool waitForViewers(int count, int timeout = 20000) const;
    QStringList viewerLog(qint64 pid) const;
    bool waitForViewerEvent(qint64 pid, const QString &event, int timeout = 20000) const;
    // Microseconds since the epoch of the first log line whose event starts with event, or -1.
    qint64 viewerEventTime(qint64 pid, const QString &event) const;
    // Moments of every such log line, in their order.
    QList<qint64> viewerEventTimes(qint64 pid, const QString &event) const;

    static qint64 pid(const QJsonObject &viewer);
    static QStringList arguments(const QJsonObject &viewer);
    static bool isAlive(qint64 pid);
    static void kill(qint64 pid);

    // A file or folder of the medium by its relative name.
    QString filePath(const QString &name) const;
    // Both copies of the viewer, to take away their execute bits or put another program there.
    QStringList viewerPaths() const;
    // Creates an empty file in the medium: what viewers and peers wait for (waitfile:).
    void touch(const QString &name) const;
    // The socket file of a launcher's channel under the medium's temporary folder.
    QString socketPath(const QString &name = QStringLiteral("35")) const;

    // Starts a further program (a peer on the channel) with the launcher's
    // environment and folder; its standard output, "<microseconds> <event>"
    // lines, goes to a file. It is killed, if still running, with the medium.
    QProcess *startProgram(const QString &program, const QStringList &arguments);
    QStringList programEvents(QProcess *program) const;
    bool waitForProgramEvent(QProcess *program, const QString &event, int timeout = 20000) const;
    // Microseconds since the epoch of the first event that starts with event, or -1.
    qint64 programEventTime(QProcess *program, const QString &event) const;

    // The peak resident memory of a running process (VmHWM) in KiB, or -1.
    static qint64 peakMemory(qint64 pid);
    // What a process's descriptor refers to ("/dev/null", "socket:[…]", a path), or empty.
    static QString descriptorTarget(qint64 pid, int descriptor);
    // Whether a running process ignores signal.
    static bool ignoresSignal(qint64 pid, int signal);
    // The process group of a running process, or -1.
    static qint64 processGroup(qint64 pid);
    // How many sockets a process holds open: its channel's listener and connections.
    static int openSockets(qint64 pid);
    // Waits until pid has used at most a few per cent of a core for a while:
    // its start-up work (the first paint among it) is behind it.
    static bool waitUntilSettled(qint64 pid, int timeout = 20000);

private:
    struct Run {
        std::unique_ptr<QProcess> process;
        QString errorFile;
        qint64 endedAt = -1;
    };
    // Where the viewers write their records, as their environment names it.
    QString recordsPath() const;
    ViewerRecords records() const;
    const Run *find(const QProcess *launcher) const;
    void stampEnd(const QProcess *launcher);

    struct Program {
        ~Program();
        std::unique_ptr<QProcess> process;
        QString outputFile;
    };

    QTemporaryDir m_dir;
    QString m_root;
    QString m_launcher;
    QString m_workingFolder;
    std::vector<Run> m_runs;
    // Declared last, so the programs are gone before the folder is.
    std::vector<std::unique_ptr<Program>> m_programs;
};

// The names of the launchers' channels, in the order launchers take them when
// each finds the earlier ones held: the first 16 draws of the C runtime's
// generator after the seed 4294967295, the tests' own copy.
const QStringList &channelNames();

// Checks of a launcher's end, for test functions. A failed check records the
// failure and returns; the test function then returns as well:
//     checkEndedCleanly(medium, launcher);
//     if (QTest::currentTestFailed()) return;

// The launcher ended by itself, with status 0.
void checkEndedCleanly(Medium &medium, QProcess *launcher, int timeout = 20000);
// The launcher ended by its 200 ms timer after a "2" written at moment
// (microseconds since the epoch): not before, and within a second, which is
// room enough for a loaded machine but not for a timer much longer than 200 ms.
void checkEndedAfterFinish(const Medium &medium, QProcess *launcher, qint64 moment);
// The launcher's watchdog ended it after its viewer went at moment.
void checkEndedAfterViewerGone(const Medium &medium, QProcess *launcher, qint64 moment);

#endif
