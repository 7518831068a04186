// The Windows launcher and the stand-in viewer's two builds, cross-built for
// Windows, run under wine on a virtual X server and watched from Linux: which
// viewer build starts, what reaches it, what reaches the debugger output channel,
// what the window shows, how each run ends and that the viewer outlives it.
//
// windows/stories/run and disc lay out throwaway wine prefixes and start this
// program once for each launcher and kind of Windows, with: QUOREL_MEDIUM (the
// medium's folder), QUOREL_LAUNCHER_FILES (a file that lists its launcher part, as
// the medium command states it), QUOREL_WINE (the loader that starts its launcher),
// QUOREL_WINESERVER, QUOREL_VIEWER_BUILD (the viewer build this system must
// start: Win64 or Win32), QUOREL_SHOTS (where screenshots go), and WINEPREFIX and
// DISPLAY as wine and Qt read them; QUOREL_WINE64 and QUOREL_FRAME_PROBE, the
// 64-bit loader and the first frame's probe (windows/stories/probes) it starts.
// bench/measure-medium adds QUOREL_MEDIUM_BEFORE, a medium made another way, whose window sameLookAsBefore compares. QUOREL_DISC
// (a drive, "D:") says that QUOREL_MEDIUM is a disc in that CD-ROM drive of wine's.

#include <epochclock.h>
#include <finishdelay.h>
#include <tracestamp.h>
#include <viewerrecords.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString setting(const char *name)
{
    return qEnvironmentVariable(name);
}

// A Linux path as a Windows program under wine names it (wine's Z: is /).
QString windowsPath(const QString &path)
{
    return QStringLiteral("Z:") + path;
}

// Runs a helper program to its end and gives its standard output.
QByteArray run(const QString &program, const QStringList &arguments, int timeout = 60000)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(timeout)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput();
}

// A window on the X server, by its id and its place.
struct ShownWindow
{
    quint64 id = 0;
    QRect geometry;
};

QImage grab(const QRect &geometry);
qreal statusTextEnd(const QImage &window);

// The launchers' windows on the X server: "NEVORA" is their title, the first
// frame's as well as the live window's.
QList<ShownWindow> nevoraWindows()
{
    QList<ShownWindow> shown;
    const QList<QByteArray> windows = run(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^NEVORA$") })
        .split('\n');
    for (const QByteArray &window : windows) {
        if (window.trimmed().isEmpty())
            continue;
        const QString shell = QString::fromLatin1(run(QStringLiteral("xdotool"),
            { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(window.trimmed()) }));
        QMap<QString, int> values;
        for (const QString &line : shell.split(QLatin1Char('\n')))
            values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        const QRect geometry(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                             values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
        if (geometry.width() > 100 && geometry.height() > 100)
            shown.append({ window.trimmed().toULongLong(), geometry });
    }
    return shown;
}

// The live windows: those that show the status text (the first frame has none).
QList<ShownWindow> liveWindows()
{
    QList<ShownWindow> live;
    for (const ShownWindow &window : nevoraWindows()) {
        if (statusTextEnd(grab(window.geometry)) > 0)
            live << window;
    }
    return live;
}

QList<QRect> splashGeometries()
{
    QList<QRect> geometries;
    for (const ShownWindow &window : liveWindows())
        geometries << window.geometry;
    return geometries;
}

QRect splashGeometry()
{
    const QList<QRect> geometries = splashGeometries();
    return geometries.isEmpty() ? QRect() : geometries.first();
}

// Waits until count launchers show their live windows: their event loops run, so a
// "2" from now on measures the launcher, not its start-up under wine.
bool waitForSplashes(int count)
{
    return QTest::qWaitFor([count] { return splashGeometries().size() >= count; }, 60000);
}

QImage grab(const QRect &geometry)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, geometry.x(), geometry.y(), geometry.width(), geometry.height())
        .toImage();
}

// Where the white status text ends, in the window's own 800-pixel-wide units:
// the rightmost white pixel in the status line's box (x 40, y 510, 741 x 41),
// or -1. The background holds no white there.
qreal statusTextEnd(const QImage &window)
{
    const qreal scale = window.width() / 800.0;
    const int top = qRound(510 * scale);
    const int bottom = qRound(551 * scale);
    for (int x = window.width() - 1; x >= qRound(40 * scale); --x) {
        for (int y = top; y < bottom && y < window.height(); ++y) {
            const QColor pixel = window.pixelColor(x, y);
            if (pixel.red() >= 200 && pixel.green() >= 200 && pixel.blue() >= 200)
                return x / scale;
        }
    }
    return -1;
}

// The viewer build this system must start, as the launcher names it.
QString viewerBuild()
{
    return setting("QUOREL_VIEWER_BUILD");
}

QString expectedViewerProgram()
{
    return viewerBuild() + QStringLiteral("\\quorel_cdrom.exe");
}

int expectedPointerSize()
{
    return viewerBuild() == QLatin1String("Win64") ? 8 : 4;
}

QString expectedViewerTrace()
{
    return viewerBuild() == QLatin1String("Win64") ? QStringLiteral("quorel_cdrom64.exe") : QStringLiteral("quorel_cdrom32.exe");
}

// The busy bar's box in the window's own 800-pixel-wide units (x 40, y 560, 741 x 23), scaled.
QRect busyBarBox(const QImage &window)
{
    const qreal scale = window.width() / 800.0;
    return QRect(QPoint(qFloor(40 * scale), qFloor(560 * scale)), QPoint(qCeil(781 * scale), qCeil(583 * scale)));
}

// Pixels that differ between two shots of the same size, inside or outside box.
int differingPixels(const QImage &a, const QImage &b, const QRect &box, bool inside)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (box.contains(x, y) == inside && a.pixel(x, y) != b.pixel(x, y))
                ++count;
        }
    }
    return count;
}

} // namespace

// One test's launchers and their viewers in a folder of their own: the viewers'
// records, the launchers' output and error, and the files viewers wait for.
// Everything started in the wine prefix ends with it.
class WineRuns
{
public:
    WineRuns()
        : m_records(m_dir.filePath(QStringLiteral("records")))
    {
        QDir().mkpath(m_records.folder());
    }

    ~WineRuns()
    {
        endAll();
        for (const auto &run : m_runs)
            run->process->waitForFinished(30000);
    }

    bool isValid() const { return m_dir.isValid(); }

    // Starts QuorelLoader.exe of the medium under wine, in the medium's folder
    // as a desktop starts it, with debugger output shown on standard error.
    // From workingFolder, when given, as a terminal starts it by its full path.
    QProcess *launch(const QStringList &arguments, const QString &viewerScript, const QString &medium = setting("QUOREL_MEDIUM"),
                     const QString &workingFolder = QString())
    {
        auto run = std::make_unique<Run>();
        run->process = std::make_unique<QProcess>();
        run->errorFile = m_dir.filePath(QStringLiteral("launcher-%1.err").arg(m_runs.size()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // This program's own Qt settings are not the Windows programs' ones.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("QT_PLUGIN_PATH"));
        environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all,+debugstr"));
        environment.insert(QStringLiteral("QUOREL_VIEWER_RECORD"), windowsPath(m_records.folder()));
        environment.insert(QStringLiteral("QUOREL_VIEWER_SCRIPT"), viewerScript);
        run->process->setProcessEnvironment(environment);
        run->process->setWorkingDirectory(workingFolder.isEmpty() ? medium : workingFolder);
        run->process->setStandardInputFile(QProcess::nullDevice());
        run->process->setStandardOutputFile(m_dir.filePath(QStringLiteral("launcher-%1.out").arg(m_runs.size())));
        run->process->setStandardErrorFile(run->errorFile);
        Run *stamped = run.get();
        QObject::connect(stamped->process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), [stamped] { stamped->endedAt = nowMicroseconds(); });
        run->process->start(setting("QUOREL_WINE"), QStringList(medium + QStringLiteral("/QuorelLoader.exe")) + arguments);
        m_runs.push_back(std::move(run));
        return m_runs.back()->process.get();
    }

    bool waitForEnd(QProcess *launcher, int timeout = 60000) const
    {
        return QTest::qWaitFor([launcher] { return launcher->state() == QProcess::NotRunning; }, timeout);
    }

    qint64 endedAt(QProcess *launcher) const
    {
        const Run *run = find(launcher);
        return run ? run->endedAt : -1;
    }

    // The debugger output channel's trace lines, as wine shows OutputDebugStringA's
    // argument: quoted, with \r and \n escaped. Told from Qt's own messages by the stamp.
    QStringList traceLines(QProcess *launcher) const
    {
        static const QRegularExpression traced(
            QStringLiteral(":OutputDebugStringA (\"") + TraceStamp::pattern() + QStringLiteral(" .*\")$"));
        QStringList lines;
        const Run *run = find(launcher);
        const QString text = run ? QString::fromUtf8(readAll(run->errorFile)) : QString();
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = traced.match(line.trimmed());
            if (match.hasMatch())
                lines << match.captured(1);
        }
        return lines;
    }

    // What the viewers recorded; the waits allow for starts under wine.
    QList<QJsonObject> viewers() const { return m_records.viewers(); }
    bool waitForViewers(int count, int timeout = 60000) const { return m_records.waitForViewers(count, timeout); }
    qint64 viewerEventTime(qint64 pid, const QString &event) const { return m_records.eventTime(pid, event); }
    bool waitForViewerEvent(qint64 pid, const QString &event, int timeout = 60000) const
    {
        return m_records.waitForEvent(pid, event, timeout);
    }

    // A file for the viewers' waitfile: step, named as they see it.
    QString flag(const QString &name) const { return windowsPath(m_dir.filePath(name)); }
    void raise(const QString &name) const
    {
        QFile file(m_dir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }

    QString path() const { return m_dir.path(); }

    // Ends every Windows process of the prefix (launchers and viewers), and only those.
    static void endAll()
    {
        run(setting("QUOREL_WINESERVER"), { QStringLiteral("-k") });
        run(setting("QUOREL_WINESERVER"), { QStringLiteral("-w") });
    }

private:
    struct Run {
        std::unique_ptr<QProcess> process;
        QString errorFile;
        qint64 endedAt = -1;
    };
    const Run *find(const QProcess *launcher) const
    {
        for (const auto &run : m_runs) {
            if (run->process.get() == launcher)
                return run.get();
        }
        return nullptr;
    }

    QTemporaryDir m_dir;
    ViewerRecords m_records;
    std::vector<std::unique_ptr<Run>> m_runs;
};

// The top-level windows of the X server as its own events tell them, through
// quorel_windowwatch: which were mapped and destroyed, in which order, where, and
// what they showed (each change of a window's pixels, read every 20 ms, kept as
// a picture in a folder of its own). Only windows titled "NEVORA".
class WindowWatch
{
public:
    struct Content
    {
        qint64 at = -1;
        bool uniform = true;
        QString picture;
    };
    struct Window
    {
        quint64 id = 0;
        QRect geometry;
        qint64 mappedAt = -1;
        qint64 destroyedAt = -1;
        QByteArray title;
        QList<Content> contents;
        // The first picture that is not all one colour.
        QImage firstPicture() const
        {
            for (const Content &content : contents) {
                if (!content.uniform && !content.picture.isEmpty())
                    return QImage(content.picture);
            }
            return QImage();
        }
    };

    WindowWatch()
    {
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral(QUOREL_WINDOWWATCH),
                        { QStringLiteral("--name"), QStringLiteral("NEVORA"), QStringLiteral("--sample"), QStringLiteral("20"),
                          QStringLiteral("--save"), m_pictures.path() });
        m_ready = QTest::qWaitFor([this] { update(); return m_listening || m_process.state() == QProcess::NotRunning; }, 30000)
                  && m_listening;
    }

    ~WindowWatch()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool isReady() const { return m_ready; }

    // The launcher's windows mapped so far, in the order of their maps: those
    // titled "NEVORA" (the watcher also tells of windows without a title yet).
    QList<Window> windows()
    {
        update();
        QList<Window> titled;
        for (const Window &window : m_windows) {
            if (window.title == "NEVORA")
                titled << window;
        }
        return titled;
    }

    bool waitFor(const std::function<bool(const QList<Window> &)> &condition, int timeout = 60000)
    {
        return QTest::qWaitFor([&] { return condition(windows()); }, timeout);
    }

private:
    void update()
    {
        m_buffer += m_process.readAllStandardOutput();
        for (int end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            const QList<QByteArray> fields = m_buffer.left(end).split(' ');
            m_buffer.remove(0, end + 1);
            if (fields.size() < 2)
                continue;
            const qint64 at = fields.at(0).toLongLong();
            const QByteArray kind = fields.at(1);
            const quint64 id = fields.value(2).toULongLong(nullptr, 16);
            if (kind == "ready") {
                m_listening = true;
            } else if (kind == "map" && fields.size() >= 7) {
                Window window;
                window.id = id;
                window.mappedAt = at;
                window.geometry = QRect(fields.at(3).toInt(), fields.at(4).toInt(), fields.at(5).toInt(), fields.at(6).toInt());
                window.title = fields.mid(7).join(' ');
                m_windows << window;
            } else if (Window *window = find(id)) {
                if (kind == "destroy")
                    window->destroyedAt = at;
                else if (kind == "title")
                    window->title = fields.mid(3).join(' ');
                else if (kind == "configure" && fields.size() >= 7)
                    window->geometry = QRect(fields.at(3).toInt(), fields.at(4).toInt(), fields.at(5).toInt(), fields.at(6).toInt());
                else if (kind == "content" && fields.size() >= 4)
                    window->contents.append({ at, fields.at(3) == "1", QString::fromLocal8Bit(fields.value(6)) });
            }
        }
    }

    // The latest window of that id (the server may give a destroyed one's id again).
    Window *find(quint64 id)
    {
        for (int i = m_windows.size() - 1; i >= 0; --i) {
            if (m_windows[i].id == id)
                return &m_windows[i];
        }
        return nullptr;
    }

    QTemporaryDir m_pictures;
    QProcess m_process;
    QByteArray m_buffer;
    QList<Window> m_windows;
    bool m_listening = false;
    bool m_ready = false;
};

class tst_WindowsLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typicalRun();
    void forwardsArguments_data();
    void forwardsArguments();
    void viewerMissing();
    void brokenMedium_data();
    void brokenMedium();
    void windowIcon();
    void firstFrame_data();
    void firstFrame();
    void viewerEnds();
    void escapeDismisses();
    void secondLauncher();
    void slowViewerPair();
    void launchersTogether_data();
    void launchersTogether();
    void fromAnotherFolder();
    void fromDisc();
    void togetherFromDisc();
    void windowAtDisplayScale();
    void sameLookAsBefore_data();
    void sameLookAsBefore();

private:
    void checkTrace(const WineRuns &runs, QProcess *launcher, bool viewerMissing = false);
    void copyLauncherPart(const QString &folder);
    void checkHandOver(const WineRuns &runs, QProcess *launcher, qint64 viewer, const QString &shotName);
    void checkEndedAfterFinish(const WineRuns &runs, QProcess *launcher, qint64 viewer);
    void checkViewersGoOn(const WineRuns &runs, const QList<qint64> &viewers);
    void startTogether(WineRuns &runs, int launchers, std::vector<QProcess *> &started, QList<QJsonObject> &viewers,
                       int timeout = 60000);
    void endTogether(const WineRuns &runs, const std::vector<QProcess *> &started, const QList<QJsonObject> &viewers);
    QRect waitForSplash();
    void setDisplayDpi(int dpi);
    void checkIcon(quint64 window, const QList<QImage> &pictures);
    void checkFrameHandOver(WindowWatch &watch, QProcess *launcher, const ShownWindow &live);
};

void tst_WindowsLauncher::initTestCase()
{
    for (const char *name : { "QUOREL_MEDIUM", "QUOREL_WINE", "QUOREL_WINESERVER", "QUOREL_VIEWER_BUILD", "QUOREL_SHOTS", "WINEPREFIX" })
        QVERIFY2(!setting(name).isEmpty(), name);
    QVERIFY2(viewerBuild() == QLatin1String("Win64") || viewerBuild() == QLatin1String("Win32"), qPrintable(viewerBuild()));
    QVERIFY(QFile::exists(setting("QUOREL_MEDIUM") + QStringLiteral("/QuorelLoader.exe")));
    QVERIFY(QFile::exists(setting("QUOREL_MEDIUM") + QLatin1Char('/') + viewerBuild() + QStringLiteral("/quorel_cdrom.exe")));
    qInfo() << "launcher" << setting("QUOREL_MEDIUM") << "under" << setting("QUOREL_WINE") << "on" << setting("WINEPREFIX")
            << "must start" << expectedViewerProgram();
    QVERIFY(QGuiApplication::primaryScreen());
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), qPrintable(QGuiApplication::platformName()));
    WineRuns::endAll();
}

// The two trace lines of every run, whole, in their order; a third one when the
// viewer cannot be started, naming it.
void tst_WindowsLauncher::checkTrace(const WineRuns &runs, QProcess *launcher, bool viewerMissing)
{
    const QStringList trace = runs.traceLines(launcher);
    QCOMPARE(trace.size(), viewerMissing ? 3 : 2);
    QVERIFY2(trace.at(0).endsWith(QStringLiteral("  main: Startup application QuorelLoader .....\\r\\n\"")), qPrintable(trace.at(0)));
    QVERIFY2(trace.at(1).endsWith(QStringLiteral(" Quorel main: Startup application %1 .....\\r\\n\"").arg(expectedViewerTrace())),
             qPrintable(trace.at(1)));
    if (viewerMissing) {
        // wine shows a backslash of the argument doubled.
        const QString program = expectedViewerProgram().replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        QVERIFY2(trace.at(2).contains(QStringLiteral(" Quorel start: Cannot start the viewer %1: ").arg(program)), qPrintable(trace.at(2)));
        QVERIFY2(trace.at(2).endsWith(QStringLiteral("\\r\\n\"")), qPrintable(trace.at(2)));
    }
}

// The launcher ended by itself with 0, between 200 ms and 1 s after its viewer
// wrote "2", without its viewer.
void tst_WindowsLauncher::checkEndedAfterFinish(const WineRuns &runs, QProcess *launcher, qint64 viewer)
{
    QVERIFY(runs.waitForViewerEvent(viewer, QStringLiteral("written 0 32")));
    QVERIFY(runs.waitForEnd(launcher));
    QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher->exitCode(), 0);
    const qint64 finishedAt = runs.viewerEventTime(viewer, QStringLiteral("write 0 32"));
    qInfo() << "ended" << (runs.endedAt(launcher) - finishedAt) / 1000 << "ms after the viewer wrote 2";
    checkFinishDelay(finishedAt, runs.endedAt(launcher));
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(runs.viewerEventTime(viewer, QStringLiteral("exit")) < 0, "the viewer ended with the launcher");
}

// The viewers' scripts wait for the file "end": their own exits show that they went on.
void tst_WindowsLauncher::checkViewersGoOn(const WineRuns &runs, const QList<qint64> &viewers)
{
    runs.raise(QStringLiteral("end"));
    for (const qint64 viewer : viewers)
        QVERIFY2(runs.waitForViewerEvent(viewer, QStringLiteral("exit 0")), qPrintable(QString::number(viewer)));
}

// Waits for the launcher's window, drawn with its status text.
QRect tst_WindowsLauncher::waitForSplash()
{
    QRect geometry;
    const bool shown = QTest::qWaitFor([&] {
        geometry = splashGeometry();
        return geometry.isValid() && statusTextEnd(grab(geometry)) > 0;
    }, 60000);
    return shown ? geometry : QRect();
}

// wine's display resolution, read by every Windows process that starts after it is set.
void tst_WindowsLauncher::setDisplayDpi(int dpi)
{
    for (const char *key : { "HKCU\\Control Panel\\Desktop", "HKCC\\Software\\Fonts" }) {
        run(setting("QUOREL_WINE"), { QStringLiteral("reg"), QStringLiteral("add"), QLatin1String(key), QStringLiteral("/v"),
                                      QStringLiteral("LogPixels"), QStringLiteral("/t"), QStringLiteral("REG_DWORD"),
                                      QStringLiteral("/d"), QString::number(dpi), QStringLiteral("/f") });
    }
    WineRuns::endAll();
}

void tst_WindowsLauncher::typicalRun()
{
    WineRuns runs;
    QVERIFY(runs.isValid());
    const QString script = QStringLiteral("connect;waitfile:%1;write:31;waitfile:%2;write:32;waitfile:%3;exit:0")
        .arg(runs.flag(QStringLiteral("one")), runs.flag(QStringLiteral("two")), runs.flag(QStringLiteral("end")));
    QProcess *launcher = runs.launch({ QStringLiteral("a"), QStringLiteral("b") }, script);

    QVERIFY(runs.waitForViewers(1));
    const QJsonObject viewer = runs.viewers().first();
    const qint64 pid = ViewerRecords::pid(viewer);
    // The build for this system, by its relative path with its backslash, looked up from the medium's folder.
    QCOMPARE(viewer.value(QStringLiteral("program")).toString(), expectedViewerProgram());
    QCOMPARE(viewer.value(QStringLiteral("pointerSize")).toInt(), expectedPointerSize());
    QCOMPARE(viewer.value(QStringLiteral("directory")).toString(), windowsPath(setting("QUOREL_MEDIUM")));
    QCOMPARE(ViewerRecords::arguments(viewer), QStringList({ "a", "b", "-p", "35" }));
    QVERIFY(runs.waitForViewerEvent(pid, QStringLiteral("connected 0")));
    checkHandOver(runs, launcher, pid, QStringLiteral("windows-splash.png"));
}

// The window with its viewer connected, as the viewer writes "1" and "2" (once the
// files "one" and "two" its script waits for are there): the status text changes,
// then the launcher ends with 0 by itself and the viewer goes on; the two trace
// lines. The window is saved under shotName.
void tst_WindowsLauncher::checkHandOver(const WineRuns &runs, QProcess *launcher, qint64 pid, const QString &shotName)
{
    // "1": the long starting text gives way to the shorter loading text.
    const QRect geometry = waitForSplash();
    QVERIFY(geometry.isValid());
    QCOMPARE(geometry.size(), QSize(800, 600));
    const qreal starting = statusTextEnd(grab(geometry));
    runs.raise(QStringLiteral("one"));
    QVERIFY(runs.waitForViewerEvent(pid, QStringLiteral("written 0 31")));
    qreal loading = starting;
    QTRY_VERIFY_WITH_TIMEOUT((loading = statusTextEnd(grab(geometry))) > 0 && loading < 40 + (starting - 40) * 0.8, 30000);
    qInfo() << "status text ends at x" << starting << "while starting and at x" << loading << "while loading";
    QVERIFY(launcher->state() == QProcess::Running);
    const QString shot = setting("QUOREL_SHOTS") + QLatin1Char('/') + shotName;
    QVERIFY(grab(geometry).save(shot));
    qInfo() << "screenshot:" << shot;

    // "2": the launcher ends with 0 some 200 ms later; the viewer goes on.
    runs.raise(QStringLiteral("two"));
    QVERIFY(runs.waitForViewerEvent(pid, QStringLiteral("written 0 32")));
    checkEndedAfterFinish(runs, launcher, pid);
    if (QTest::currentTestFailed())
        return;
    checkViewersGoOn(runs, { pid });
    if (QTest::currentTestFailed())
        return;

    checkTrace(runs, launcher);
    if (QTest::currentTestFailed())
        return;
}

void tst_WindowsLauncher::forwardsArguments_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("none") << QStringList();
    QTest::newRow("spaces") << QStringList({ "a b", "  two  blanks  " });
    QTest::newRow("quotes") << QStringList({ "say \"hi\"", "\"", "a\\\"b" });
    QTest::newRow("Polish letters") << QStringList({ "zażółć gęślą", "jaźń", "ZAŻÓŁĆ" });
    QTest::newRow("empty") << QStringList({ "", "x", "" });
    QTest::newRow("backslashes") << QStringList({ "C:\\Program Files\\", "\\\\server\\share", "a\\\\" });
    QTest::newRow("a caller's own -p") << QStringList({ "-p", "7" });
}

// Through wine's Windows command line, the launcher's splitting and the viewer's
// command line that the launcher builds, every argument arrives as it was given.
void tst_WindowsLauncher::forwardsArguments()
{
    QFETCH(QStringList, arguments);
    WineRuns runs;
    QVERIFY(runs.isValid());
    QProcess *launcher = runs.launch(arguments, QStringLiteral("connect;waitfile:%1;write:32;waitfile:%2;exit:0")
                                                    .arg(runs.flag(QStringLiteral("two")), runs.flag(QStringLiteral("end"))));
    QVERIFY(waitForSplashes(1));
    runs.raise(QStringLiteral("two"));
    QVERIFY(runs.waitForViewers(1));
    const QJsonObject viewer = runs.viewers().first();
    QCOMPARE(viewer.value(QStringLiteral("program")).toString(), expectedViewerProgram());
    QCOMPARE(ViewerRecords::arguments(viewer), arguments + QStringList({ "-p", "35" }));
    checkEndedAfterFinish(runs, launcher, ViewerRecords::pid(viewer));
    if (QTest::currentTestFailed())
        return;
    checkViewersGoOn(runs, { ViewerRecords::pid(viewer) });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(runs.viewers().size(), 1);
}

// A medium without the viewer: the launcher says why it cannot start it, and ends
// by itself, with 0, at its first checks.
// The medium's launcher part, as the medium command lists it, copied into folder:
// a medium without its viewers.
void tst_WindowsLauncher::copyLauncherPart(const QString &folder)
{
    const QStringList files = QString::fromUtf8(readAll(setting("QUOREL_LAUNCHER_FILES"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(files.contains(QStringLiteral("QuorelLoader.exe")), "no launcher part listed in QUOREL_LAUNCHER_FILES");
    for (const QString &file : files) {
        QVERIFY(QDir(folder).mkpath(QFileInfo(file).path()));
        QVERIFY2(QFile::copy(setting("QUOREL_MEDIUM") + QLatin1Char('/') + file, folder + QLatin1Char('/') + file), qPrintable(file));
    }
}

void tst_WindowsLauncher::viewerMissing()
{
    WineRuns runs;
    QVERIFY(runs.isValid());
    const QString medium = runs.path() + QStringLiteral("/medium");
    copyLauncherPart(medium);
    if (QTest::currentTestFailed())
        return;
    QProcess *launcher = runs.launch({}, QStringLiteral("stay"), medium);
    QVERIFY(runs.waitForEnd(launcher));
    QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher->exitCode(), 0);
    QVERIFY(runs.viewers().isEmpty());
    checkTrace(runs, launcher, true);
    if (QTest::currentTestFailed())
        return;
}

void tst_WindowsLauncher::brokenMedium_data()
{
    // file: what is damaged on the medium; cut: the file cut short rather than missing
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("cut");
    QTest::newRow("the library missing") << QStringLiteral("QuorelLoaderCore.dll") << false;
    QTest::newRow("a Qt DLL missing") << QStringLiteral("Qt5Widgets.dll") << false;
    QTest::newRow("a Qt DLL cut short") << QStringLiteral("Qt5Gui.dll") << true;
}

// A medium whose library, or a DLL the library needs, is missing or unreadable, as
// on a scratched disc: the launcher says why in one trace line and ends with 1 by
// itself, with no window of its own and nothing it started left running.
void tst_WindowsLauncher::brokenMedium()
{
    QFETCH(QString, file);
    QFETCH(bool, cut);
    WineRuns runs;
    QVERIFY(runs.isValid());
    const QString medium = runs.path() + QStringLiteral("/medium");
    copyLauncherPart(medium);
    if (QTest::currentTestFailed())
        return;
    QFile damaged(medium + QLatin1Char('/') + file);
    // Its first 64 KiB: the headers are there, the sections they point at are not.
    QVERIFY(cut ? damaged.resize(65536) : damaged.remove());

    WindowWatch watch;
    QVERIFY(watch.isReady());
    QProcess *launcher = runs.launch({}, QStringLiteral("connect;stay"), medium);
    QVERIFY(runs.waitForEnd(launcher));
    QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher->exitCode(), 1);
    // The first frame showed, and went before the launcher ended.
    const QList<WindowWatch::Window> windows = watch.windows();
    QCOMPARE(windows.size(), 1);
    QVERIFY(windows.first().destroyedAt > windows.first().mappedAt);
    QVERIFY2(windows.first().destroyedAt <= runs.endedAt(launcher),
             qPrintable(QStringLiteral("the frame went %1 ms after the launcher ended")
                            .arg((windows.first().destroyedAt - runs.endedAt(launcher)) / 1000)));
    const QStringList trace = runs.traceLines(launcher);
    QCOMPARE(trace.size(), 1);
    static const QRegularExpression cannotLoad(QStringLiteral("^\"") + TraceStamp::pattern()
                                               + QStringLiteral("  main: Cannot load QuorelLoaderCore\\.dll: [0-9]+ [^\"]+\\\\r\\\\n\"$"));
    QVERIFY2(cannotLoad.match(trace.first()).hasMatch(), qPrintable(trace.first()));
    qInfo() << "trace line:" << trace.first();
    QVERIFY(runs.viewers().isEmpty());
    QVERIFY(nevoraWindows().isEmpty());
    // No process of this medium is left, not even one waiting on a dialog.
    QCOMPARE(run(QStringLiteral("pgrep"), { QStringLiteral("-f"), medium }).trimmed(), QByteArray());
}

// The program's icon, as its pictures: what every window of the launcher must show.
static QList<QImage> programIcon()
{
    QImageReader reader(QStringLiteral(QUOREL_ICON));
    QList<QImage> pictures;
    do {
        const QImage picture = reader.read();
        if (!picture.isNull())
            pictures << picture.convertToFormat(QImage::Format_ARGB32);
    } while (reader.jumpToNextImage());
    return pictures;
}

// What wine hands the X server as the window's _NET_WM_ICON (the taskbar's and
// Alt+Tab's icon) is, picture for picture, the program's icon of that size.
void tst_WindowsLauncher::checkIcon(quint64 window, const QList<QImage> &pictures)
{
    // "_NET_WM_ICON = w, h, argb..., w, h, argb...": each picture's size, then its pixels.
    const QByteArray property = run(QStringLiteral("xprop"), { QStringLiteral("-id"), QString::number(window),
                                                               QStringLiteral("-notype"), QStringLiteral("-f"),
                                                               QStringLiteral("_NET_WM_ICON"), QStringLiteral("32c"),
                                                               QStringLiteral(" = $0+\n"), QStringLiteral("_NET_WM_ICON") });
    const QList<QByteArray> values = property.mid(property.indexOf('=') + 1).split(',');
    QVERIFY2(values.size() > 2, property.left(200).constData());
    int compared = 0;
    for (int at = 0; at + 2 <= values.size();) {
        const int width = values.at(at).trimmed().toInt();
        const int height = values.at(at + 1).trimmed().toInt();
        QVERIFY2(width > 0 && height > 0 && at + 2 + width * height <= values.size(), property.left(200).constData());
        const auto same = std::find_if(pictures.cbegin(), pictures.cend(),
                                       [&](const QImage &picture) { return picture.size() == QSize(width, height); });
        QVERIFY2(same != pictures.cend(), qPrintable(QStringLiteral("the window's icon has a %1 x %2 picture that the program's has not").arg(width).arg(height)));
        int differing = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const QRgb shown = QRgb(values.at(at + 2 + y * width + x).trimmed().toUInt());
                const QRgb own = same->pixel(x, y);
                // Where both are fully transparent, the colour does not show.
                if (shown != own && (qAlpha(shown) != 0 || qAlpha(own) != 0))
                    ++differing;
            }
        }
        qInfo() << "the window's icon at" << width << "x" << height << ":" << differing << "pixels differ from the program's";
        QCOMPARE(differing, 0);
        ++compared;
        at += 2 + width * height;
    }
    QVERIFY(compared > 0);
}

// The live window shows the program's icon.
void tst_WindowsLauncher::windowIcon()
{
    const QList<QImage> pictures = programIcon();
    if (pictures.isEmpty())
        QSKIP("Qt's ico image format plugin is not installed: the icon cannot be read here");

    WineRuns runs;
    QVERIFY(runs.isValid());
    runs.launch({}, QStringLiteral("connect;stay"));
    QVERIFY(waitForSplash().isValid());
    const QList<ShownWindow> live = liveWindows();
    QVERIFY(!live.isEmpty());
    checkIcon(live.first().id, pictures);
}

// The first frame and its hand-over as the X server saw them: the frame was
// mapped first; the live window was mapped later, in its place and at its size;
// the frame was destroyed after that, while the launcher still ran.
void tst_WindowsLauncher::checkFrameHandOver(WindowWatch &watch, QProcess *launcher, const ShownWindow &live)
{
    QVERIFY2(watch.waitFor([](const QList<WindowWatch::Window> &windows) {
        return !windows.isEmpty() && windows.first().destroyedAt >= 0;
    }, 30000), "the first frame did not go");
    QVERIFY2(launcher->state() == QProcess::Running, "the launcher ended before its first frame went");
    const QList<WindowWatch::Window> windows = watch.windows();
    const WindowWatch::Window &frame = windows.first();
    const auto shown = std::find_if(windows.cbegin(), windows.cend(),
                                    [&](const WindowWatch::Window &window) { return window.id == live.id; });
    QVERIFY2(shown != windows.cend(), "the live window's map was not seen");
    QVERIFY2(shown->id != frame.id, "the live window was the first mapped: no first frame");
    qInfo() << "first frame" << frame.geometry << "mapped" << (shown->mappedAt - frame.mappedAt) / 1000
            << "ms before the live window; destroyed" << (frame.destroyedAt - shown->mappedAt) / 1000 << "ms after its map";
    QCOMPARE(shown->geometry, frame.geometry);
    QCOMPARE(live.geometry, frame.geometry);
    QVERIFY(frame.destroyedAt > shown->mappedAt);
    // Nothing else of the launcher's was shown: the frame, then the live window.
    QCOMPARE(windows.size(), 2);
}

void tst_WindowsLauncher::firstFrame_data()
{
    // dpi: wine's display resolution; place: where the window goes on this 1600 x 1200
    // X server without a taskbar (centred on it, less Qt's frame allowance of 10 and 40)
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QRect>("place");
    QTest::newRow("100 %") << 96 << QRect(390, 260, 800, 600);
    QTest::newRow("150 %") << 144 << QRect(185, 90, 1200, 900);
}

// Before the library is read the program shows the first frame, where the live
// window will show and at its size; the live window takes over on top, the frame
// goes. At 100 % the frame shows what the live window shows, pixel for pixel,
// but for the status line and the busy bar, which it has not.
void tst_WindowsLauncher::firstFrame()
{
    QFETCH(int, dpi);
    QFETCH(QRect, place);
    struct Restore {
        tst_WindowsLauncher *test;
        ~Restore() { test->setDisplayDpi(96); }
    } restore { this };
    setDisplayDpi(dpi);

    WindowWatch watch;
    QVERIFY(watch.isReady());
    WineRuns runs;
    QVERIFY(runs.isValid());
    QProcess *launcher = runs.launch({}, QStringLiteral("connect;waitfile:%1;exit:0").arg(runs.flag(QStringLiteral("end"))));
    const QRect geometry = waitForSplash();
    QVERIFY(geometry.isValid());
    const QList<ShownWindow> live = liveWindows();
    QVERIFY(!live.isEmpty());
    QCOMPARE(live.first().geometry, place);
    checkFrameHandOver(watch, launcher, live.first());
    if (QTest::currentTestFailed())
        return;

    // The frame's last picture before the live window covered it.
    const QList<WindowWatch::Window> windows = watch.windows();
    const WindowWatch::Window &frame = windows.first();
    QImage shownFrame;
    for (const WindowWatch::Content &content : frame.contents) {
        if (content.at < windows.at(1).mappedAt && !content.uniform)
            shownFrame = QImage(content.picture);
    }
    QVERIFY2(!shownFrame.isNull(), "no picture of the first frame was read before the live window showed");
    const QImage window = grab(geometry);
    const QString name = QStringLiteral("/first-frame-%1dpi").arg(dpi);
    QVERIFY(shownFrame.save(setting("QUOREL_SHOTS") + name + QStringLiteral(".png")));
    QVERIFY(window.save(setting("QUOREL_SHOTS") + name + QStringLiteral("-live.png")));
    QCOMPARE(shownFrame.size(), window.size());
    if (dpi == 96) {
        // The status line (x 40, y 510, 741 x 41) and the busy bar (x 40, y 560, 741 x 23).
        const QRect textAndBar(QPoint(40, 510), QPoint(780, 582));
        const int differing = differingPixels(shownFrame.convertToFormat(QImage::Format_RGB32),
                                              window.convertToFormat(QImage::Format_RGB32), textAndBar, false);
        qInfo() << "pixels of the first frame that differ from the live window's outside the status line and the bar:" << differing;
        QCOMPARE(differing, 0);
    }
    QVERIFY(launcher->state() == QProcess::Running);
}

// The viewer ends on its own: so does the launcher, with 0.
void tst_WindowsLauncher::viewerEnds()
{
    WineRuns runs;
    QVERIFY(runs.isValid());
    QProcess *launcher = runs.launch({}, QStringLiteral("connect;write:31;exit:3"));
    QVERIFY(runs.waitForViewers(1));
    QVERIFY(runs.waitForViewerEvent(ViewerRecords::pid(runs.viewers().first()), QStringLiteral("exit 3")));
    QVERIFY(runs.waitForEnd(launcher));
    QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher->exitCode(), 0);
}

// Escape hides the window: the event loop ends, the launcher with 0, the viewer goes on.
void tst_WindowsLauncher::escapeDismisses()
{
    WineRuns runs;
    QVERIFY(runs.isValid());
    QProcess *launcher = runs.launch({}, QStringLiteral("connect;waitfile:%1;exit:0").arg(runs.flag(QStringLiteral("end"))));
    QVERIFY(runs.waitForViewers(1));
    const qint64 pid = ViewerRecords::pid(runs.viewers().first());
    QVERIFY(runs.waitForViewerEvent(pid, QStringLiteral("connected 0")));
    QVERIFY(waitForSplash().isValid());
    QVERIFY(launcher->state() == QProcess::Running);

    const QList<ShownWindow> live = liveWindows();
    QVERIFY(!live.isEmpty());
    const QString window = QString::number(live.first().id);
    // A real key press and release (XTEST) at the focused window, as from a keyboard.
    // Sent to the window alone (XSendEvent), the release went to a window that had gone
    // with the press, and the next launchers' windows closed by themselves.
    run(QStringLiteral("xdotool"), { QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
    run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") });
    QVERIFY(runs.waitForEnd(launcher, 30000));
    QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(nevoraWindows().isEmpty(), 30000);

    runs.raise(QStringLiteral("end"));
    QVERIFY(runs.waitForViewerEvent(pid, QStringLiteral("exit 0")));
}

// A launcher whose viewer is connected already, and a second one started beside
// it: the second finds the name 35 held and listens under the generator's next
// draw, which it hands to its viewer. Each ends after its own viewer's "2".
void tst_WindowsLauncher::secondLauncher()
{
    WineRuns runs;
    QVERIFY(runs.isValid());
    const QString end = runs.flag(QStringLiteral("end"));
    QProcess *first = runs.launch({ QStringLiteral("first") },
                                  QStringLiteral("connect;waitfile:%1;write:32;waitfile:%2;exit:0").arg(runs.flag(QStringLiteral("two")), end));
    QVERIFY(runs.waitForViewers(1));
    const qint64 firstViewer = ViewerRecords::pid(runs.viewers().first());
    QVERIFY(runs.waitForViewerEvent(firstViewer, QStringLiteral("connected 0")));

    QProcess *second = runs.launch({ QStringLiteral("second") },
                                   QStringLiteral("connect;waitfile:%1;write:32;waitfile:%2;exit:0").arg(runs.flag(QStringLiteral("two2")), end));
    QVERIFY(waitForSplashes(2));
    runs.raise(QStringLiteral("two2"));
    QVERIFY(runs.waitForViewers(2));
    const QJsonObject viewer = runs.viewers().last();
    QCOMPARE(ViewerRecords::arguments(viewer), QStringList({ "second", "-p", "29739" }));
    checkEndedAfterFinish(runs, second, ViewerRecords::pid(viewer));
    if (QTest::currentTestFailed())
        return;
    checkTrace(runs, second);
    if (QTest::currentTestFailed())
        return;

    // The first launcher still hears its own viewer.
    QVERIFY(first->state() == QProcess::Running);
    runs.raise(QStringLiteral("two"));
    checkEndedAfterFinish(runs, first, firstViewer);
    if (QTest::currentTestFailed())
        return;
    checkViewersGoOn(runs, { firstViewer, ViewerRecords::pid(viewer) });
}

// The medium opened twice, its viewers slow to connect: both launchers listen
// before either viewer connects, and each viewer reaches its own launcher.
void tst_WindowsLauncher::slowViewerPair()
{
    WineRuns runs;
    QVERIFY(runs.isValid());
    const QString end = runs.flag(QStringLiteral("end"));
    const QString script = QStringLiteral("waitfile:%1;connect;write:31;write:32;waitfile:%2;exit:0");
    QProcess *first = runs.launch({ QStringLiteral("first") }, script.arg(runs.flag(QStringLiteral("go")), end));
    QVERIFY(runs.waitForViewers(1));
    QProcess *second = runs.launch({ QStringLiteral("second") }, script.arg(runs.flag(QStringLiteral("go")), end));
    QVERIFY(runs.waitForViewers(2));
    const QList<QJsonObject> viewers = runs.viewers();
    QCOMPARE(ViewerRecords::arguments(viewers.at(0)), QStringList({ "first", "-p", "35" }));
    QCOMPARE(ViewerRecords::arguments(viewers.at(1)), QStringList({ "second", "-p", "29739" }));

    QVERIFY(waitForSplashes(2));
    runs.raise(QStringLiteral("go"));
    checkEndedAfterFinish(runs, first, ViewerRecords::pid(viewers.at(0)));
    if (QTest::currentTestFailed())
        return;
    checkEndedAfterFinish(runs, second, ViewerRecords::pid(viewers.at(1)));
    if (QTest::currentTestFailed())
        return;
    checkViewersGoOn(runs, { ViewerRecords::pid(viewers.at(0)), ViewerRecords::pid(viewers.at(1)) });
}

void tst_WindowsLauncher::launchersTogether_data()
{
    // launchers: how many are started at once
    QTest::addColumn<int>("launchers");
    QTest::newRow("three") << 3;
    QTest::newRow("five") << 5;
}

// The medium opened several times at once, as from a disc whose reads all of them
// waited on: each launcher takes a name of its own, which it hands to its viewer,
// and each ends by its own viewer's "2".
void tst_WindowsLauncher::launchersTogether()
{
    QFETCH(int, launchers);
    WineRuns runs;
    QVERIFY(runs.isValid());
    std::vector<QProcess *> started;
    QList<QJsonObject> viewers;
    startTogether(runs, launchers, started, viewers);
    if (QTest::currentTestFailed())
        return;
    endTogether(runs, started, viewers);
}

// Starts that many launchers at once, each with its number as its argument, and
// waits for their viewers (in the launchers' order): each launcher handed one of
// the generator's first draws to its viewer, a name of its own.
void tst_WindowsLauncher::startTogether(WineRuns &runs, int launchers, std::vector<QProcess *> &started,
                                        QList<QJsonObject> &viewers, int timeout)
{
    const QString script = QStringLiteral("connect;waitfile:%1;write:31;write:32;waitfile:%2;exit:0")
                               .arg(runs.flag(QStringLiteral("go")), runs.flag(QStringLiteral("end")));
    for (int n = 0; n < launchers; ++n)
        started.push_back(runs.launch({ QString::number(n) }, script));
    QVERIFY(runs.waitForViewers(launchers, timeout));
    QStringList names;
    for (int n = 0; n < launchers; ++n) {
        for (const QJsonObject &viewer : runs.viewers()) {
            const QStringList arguments = ViewerRecords::arguments(viewer);
            if (arguments.value(0) != QString::number(n))
                continue;
            QCOMPARE(arguments.size(), 3);
            QCOMPARE(arguments.at(1), QStringLiteral("-p"));
            names << arguments.at(2);
            viewers << viewer;
        }
    }
    qInfo() << "names" << names;
    QCOMPARE(viewers.size(), launchers);
    // The generator's first draws, one to each.
    QStringList draws = QStringList({ "35", "29739", "3374", "11141", "31308" }).mid(0, launchers);
    std::sort(names.begin(), names.end());
    std::sort(draws.begin(), draws.end());
    QCOMPARE(names, draws);
}

// Each launcher started together ends by its own viewer's "2", with its two trace lines.
void tst_WindowsLauncher::endTogether(const WineRuns &runs, const std::vector<QProcess *> &started, const QList<QJsonObject> &viewers)
{
    QVERIFY(waitForSplashes(int(started.size())));
    runs.raise(QStringLiteral("go"));
    QList<qint64> pids;
    for (const QJsonObject &viewer : viewers)
        pids << ViewerRecords::pid(viewer);
    for (size_t n = 0; n < started.size(); ++n) {
        checkEndedAfterFinish(runs, started.at(n), pids.at(int(n)));
        if (QTest::currentTestFailed())
            return;
        // Nobody waited out another one's claim.
        checkTrace(runs, started.at(n));
        if (QTest::currentTestFailed())
            return;
    }
    checkViewersGoOn(runs, pids);
}

// Started by its full path from another folder, as from a terminal: Windows finds
// the relative viewer path beside the launcher; the viewer works in the caller's folder.
void tst_WindowsLauncher::fromAnotherFolder()
{
    WineRuns runs;
    QVERIFY(runs.isValid());
    const QString elsewhere = runs.path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir(runs.path()).mkpath(QStringLiteral("elsewhere")));
    QProcess *launcher = runs.launch({ QStringLiteral("a") },
                                     QStringLiteral("connect;waitfile:%1;write:32;waitfile:%2;exit:0")
                                         .arg(runs.flag(QStringLiteral("two")), runs.flag(QStringLiteral("end"))),
                                     setting("QUOREL_MEDIUM"), elsewhere);
    QVERIFY(waitForSplashes(1));
    runs.raise(QStringLiteral("two"));
    QVERIFY(runs.waitForViewers(1));
    const QJsonObject viewer = runs.viewers().first();
    QCOMPARE(viewer.value(QStringLiteral("program")).toString(), expectedViewerProgram());
    QCOMPARE(viewer.value(QStringLiteral("pointerSize")).toInt(), expectedPointerSize());
    QCOMPARE(viewer.value(QStringLiteral("directory")).toString(), windowsPath(elsewhere));
    QCOMPARE(ViewerRecords::arguments(viewer), QStringList({ "a", "-p", "35" }));
    checkEndedAfterFinish(runs, launcher, ViewerRecords::pid(viewer));
    if (QTest::currentTestFailed())
        return;
    checkViewersGoOn(runs, { ViewerRecords::pid(viewer) });
}

// The medium as its user has it: a disc in a CD-ROM drive (D:), read at its pace,
// nothing of it read before. The window shows, the viewer starts from the disc's
// folder of this system's build, and the launcher hands over as in the typical run.
void tst_WindowsLauncher::fromDisc()
{
    const QString disc = setting("QUOREL_DISC");
    if (disc.isEmpty())
        QSKIP("the medium is not on a disc (QUOREL_DISC names its drive): the run from a disc has it");
    WineRuns runs;
    QVERIFY(runs.isValid());
    const QString script = QStringLiteral("connect;waitfile:%1;write:31;waitfile:%2;write:32;waitfile:%3;exit:0")
        .arg(runs.flag(QStringLiteral("one")), runs.flag(QStringLiteral("two")), runs.flag(QStringLiteral("end")));
    WindowWatch watch;
    QVERIFY(watch.isReady());
    // The probe waits for the first frame, then asks it until it goes.
    QProcess probe;
    probe.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment probeEnvironment = QProcessEnvironment::systemEnvironment();
    probeEnvironment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    probe.setProcessEnvironment(probeEnvironment);
    probe.start(setting("QUOREL_WINE64"), { setting("QUOREL_FRAME_PROBE"), QStringLiteral("--wait-ms"), QStringLiteral("120000") });
    QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));

    QElapsedTimer sinceStart;
    sinceStart.start();
    QProcess *launcher = runs.launch({ QStringLiteral("a"), QStringLiteral("b") }, script);
    QVERIFY2(watch.waitFor([](const QList<WindowWatch::Window> &windows) { return !windows.isEmpty(); }),
             "no window of the launcher showed");
    qInfo() << "the first frame showed" << sinceStart.elapsed() << "ms after the start from the disc";
    // While the library comes off the disc, the frame shows the program's icon.
    const QList<QImage> pictures = programIcon();
    if (!pictures.isEmpty()) {
        checkIcon(watch.windows().first().id, pictures);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(waitForSplash().isValid());
    qInfo() << "the window showed" << sinceStart.elapsed() << "ms after the start from the disc";
    const QList<ShownWindow> live = liveWindows();
    QVERIFY(!live.isEmpty());
    checkFrameHandOver(watch, launcher, live.first());
    if (QTest::currentTestFailed())
        return;

    // The frame answered all the time it showed, and stayed although asked to close.
    QVERIFY(QTest::qWaitFor([&probe] { return probe.state() == QProcess::NotRunning; }, 60000));
    const QString probed = QString::fromUtf8(probe.readAllStandardOutput()).remove(QLatin1Char('\r'));
    qInfo().noquote() << "the first frame's probe:" << probed.trimmed();
    QVERIFY2(probed.contains(QStringLiteral("PASS answers:")), qPrintable(probed));
    QVERIFY2(probed.contains(QStringLiteral("PASS close and Escape:")), qPrintable(probed));
    // The live window took the activation from the frame.
    QVERIFY2(probed.contains(QStringLiteral("PASS activation:")), qPrintable(probed));
    QCOMPARE(probe.exitCode(), 0);

    QVERIFY(runs.waitForViewers(1));
    qInfo() << "the viewer started" << sinceStart.elapsed() << "ms after the start";
    const QJsonObject viewer = runs.viewers().first();
    const qint64 pid = ViewerRecords::pid(viewer);
    QCOMPARE(viewer.value(QStringLiteral("path")).toString(), disc + QLatin1Char('\\') + expectedViewerProgram());
    QCOMPARE(viewer.value(QStringLiteral("program")).toString(), expectedViewerProgram());
    QCOMPARE(viewer.value(QStringLiteral("pointerSize")).toInt(), expectedPointerSize());
    QCOMPARE(viewer.value(QStringLiteral("directory")).toString(), disc + QLatin1Char('/'));
    QCOMPARE(ViewerRecords::arguments(viewer), QStringList({ "a", "b", "-p", "35" }));
    QVERIFY(runs.waitForViewerEvent(pid, QStringLiteral("connected 0")));
    checkHandOver(runs, launcher, pid, QStringLiteral("windows-splash-from-disc.png"));
}

// The disc opened three times at once, nothing of it read before: the launchers
// wait on the same reads and reach the channel together. Each viewer starts from
// the disc, each launcher takes a name of its own and ends by its own viewer's "2".
void tst_WindowsLauncher::togetherFromDisc()
{
    const QString disc = setting("QUOREL_DISC");
    if (disc.isEmpty())
        QSKIP("the medium is not on a disc (QUOREL_DISC names its drive): the run from a disc has it");
    WineRuns runs;
    QVERIFY(runs.isValid());
    std::vector<QProcess *> started;
    QList<QJsonObject> viewers;
    // Three starts share the drive: more than one start's time from it on a loaded machine.
    startTogether(runs, 3, started, viewers, 180000);
    if (QTest::currentTestFailed())
        return;
    for (const QJsonObject &viewer : viewers)
        QCOMPARE(viewer.value(QStringLiteral("path")).toString(), disc + QLatin1Char('\\') + expectedViewerProgram());
    // How close together they came: each one's first trace line, stamped to the
    // millisecond, after the quote wine puts before it.
    QList<QDateTime> firsts;
    for (QProcess *launcher : started)
        firsts << TraceStamp::parse(runs.traceLines(launcher).value(0).mid(1));
    std::sort(firsts.begin(), firsts.end());
    QVERIFY(firsts.first().isValid());
    qInfo() << "the launchers' first trace lines came within" << firsts.first().msecsTo(firsts.last()) << "ms";
    endTogether(runs, started, viewers);
}

// At 150 % (wine's LogPixels 144) the window grows as a whole to 1200 x 900 and
// the status text stays whole: it ends where it ends at 100 %, scaled.
void tst_WindowsLauncher::windowAtDisplayScale()
{
    struct Restore {
        tst_WindowsLauncher *test;
        ~Restore() { test->setDisplayDpi(96); }
    } restore { this };

    qreal ends[2] = { -1, -1 };
    const int dpis[2] = { 96, 144 };
    for (int i = 0; i < 2; ++i) {
        setDisplayDpi(dpis[i]);
        WineRuns runs;
        QVERIFY(runs.isValid());
        QProcess *launcher = runs.launch({}, QStringLiteral("connect;waitfile:%1;exit:0").arg(runs.flag(QStringLiteral("end"))));
        const qreal scale = dpis[i] / 96.0;
        const QRect geometry = waitForSplash();
        QVERIFY(geometry.isValid());
        const QString shot = setting("QUOREL_SHOTS") + QStringLiteral("/windows-splash-%1dpi.png").arg(dpis[i]);
        QVERIFY(grab(geometry).save(shot));
        qInfo() << dpis[i] << "dpi: window" << geometry.size() << "status text ends at x" << statusTextEnd(grab(geometry))
                << "of" << geometry.width() << "; screenshot:" << shot;
        QCOMPARE(geometry.size(), QSize(qRound(800 * scale), qRound(600 * scale)));
        ends[i] = statusTextEnd(grab(geometry));
        QVERIFY(launcher->state() == QProcess::Running);
    }
    // Whole: the text reaches as far as at 100 %, within a few pixels, and ends inside its box.
    QVERIFY2(qAbs(ends[1] - ends[0]) <= 12, qPrintable(QStringLiteral("%1 and %2").arg(ends[0]).arg(ends[1])));
    QVERIFY(ends[1] < 781);
}

void tst_WindowsLauncher::sameLookAsBefore_data()
{
    QTest::addColumn<int>("dpi");
    QTest::newRow("100 %") << 96;
    QTest::newRow("150 %") << 144;
}

// The window of this medium and that of a medium made another way (other Qt
// features, stripped) are the same pixel for pixel, but for the busy bar, whose
// moving part is caught at another moment; the bar still moves.
void tst_WindowsLauncher::sameLookAsBefore()
{
    QFETCH(int, dpi);
    const QString before = setting("QUOREL_MEDIUM_BEFORE");
    if (before.isEmpty())
        QSKIP("needs a medium made with the full Qt for Windows to compare with (QUOREL_MEDIUM_BEFORE): "
              "bench/measure-medium sets it");
    struct Restore {
        tst_WindowsLauncher *test;
        ~Restore() { test->setDisplayDpi(96); }
    } restore { this };
    setDisplayDpi(dpi);

    QImage shots[2];
    const QString media[2] = { before, setting("QUOREL_MEDIUM") };
    for (int i = 0; i < 2; ++i) {
        WineRuns runs;
        QVERIFY(runs.isValid());
        // The viewer stays silent: the window keeps its starting text.
        runs.launch({}, QStringLiteral("connect;waitfile:%1;exit:0").arg(runs.flag(QStringLiteral("end"))), media[i]);
        const QRect geometry = waitForSplash();
        QVERIFY(geometry.isValid());
        shots[i] = grab(geometry);
        const QString name = QStringLiteral("/look-%1dpi-%2.png").arg(dpi).arg(i == 0 ? QStringLiteral("before") : QStringLiteral("now"));
        QVERIFY(shots[i].save(setting("QUOREL_SHOTS") + name));
        // The bar moves: a later shot differs from the first inside its box, and only there.
        QImage later;
        QVERIFY2(QTest::qWaitFor([&] {
            later = grab(geometry);
            return differingPixels(shots[i], later, busyBarBox(later), true) > 0;
        }, 10000), "the busy bar does not move");
        QCOMPARE(differingPixels(shots[i], later, busyBarBox(later), false), 0);
        QVERIFY(later.save(setting("QUOREL_SHOTS") + name.chopped(4) + QStringLiteral("-later.png")));
    }
    QCOMPARE(shots[1].size(), shots[0].size());
    const int differing = differingPixels(shots[0], shots[1], busyBarBox(shots[0]), false);
    qInfo() << dpi << "dpi:" << shots[0].size() << "pixels differing outside the busy bar:" << differing;
    QCOMPARE(differing, 0);
}

QTEST_MAIN(tst_WindowsLauncher)
#include "tst_windowslauncher.moc"
