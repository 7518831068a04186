// Runs the launcher's start-up with a stamp after each step, up to the first
// paint of the window, then prints one JSON object and ends through exit(0) as
// the launcher does (the viewer it started is left running; whoever started
// this ends it).
//
// QUOREL_PROFILE_MODE picks what runs:
//   launcher  the launcher's own start-up, runLauncher, stamped by its hooks (default)
//   parts     its steps from its libraries, with the window's construction
//             taken apart into the steps its constructor takes (form, pictures,
//             palette, style sheets, status text), each through the function
//             the constructor calls, and the channel, the viewer's start and
//             the watchdog apart; it tries one channel name only
//   baseline  the baseline's steps (bench/baseline), for comparison
// When started through quorel_stamp, the time from exec to main is reported too.
// Under callgrind every stamp also ends a dump (see countInstructions).

#include <epochclock.h>
#include <launcher.h>
#include <look.h>
#include <platform.h>
#include <splash.h>
#include <splash_p.h>
#include <startup.h>
#include <trace.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QPixmap>
#include <QProcess>
#include <QSplashScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#if defined(QUOREL_HAVE_CALLGRIND)
#include <valgrind/callgrind.h>
#endif

namespace {

// Under callgrind: what ran since the previous stamp becomes a dump of its own,
// named after the step. Elsewhere this does nothing.
void countInstructions(const char *name)
{
#if defined(QUOREL_HAVE_CALLGRIND)
    CALLGRIND_DUMP_STATS_AT(name);
#else
    Q_UNUSED(name);
#endif
}

class Stamps
{
public:
    Stamps() : m_mainAt(nowMicroseconds())
    {
        countInstructions("exec to main (loading)");
        m_clock.start();
    }

    void step(const char *name)
    {
        const qint64 now = m_clock.nsecsElapsed();
        countInstructions(name);
        QJsonArray entry;
        entry << QLatin1String(name) << double(now - m_last) / 1e6;
        m_steps << entry;
        m_last = now;
    }
    void mark(const char *name) { m_result.insert(QLatin1String(name), QString::number(nowMicroseconds())); }
    void value(const char *name, qint64 nanoseconds) { m_result.insert(QLatin1String(name), double(nanoseconds) / 1e6); }

    [[noreturn]] void finish(const QString &mode)
    {
        m_result.insert(QStringLiteral("mode"), mode);
        m_result.insert(QStringLiteral("mainAt"), QString::number(m_mainAt));
        const qint64 execAt = qEnvironmentVariable("QUOREL_EXEC_US").toLongLong();
        if (execAt > 0)
            m_result.insert(QStringLiteral("execToMain"), double(m_mainAt - execAt) / 1e3);
        m_result.insert(QStringLiteral("steps"), m_steps);
        const QByteArray text = QJsonDocument(m_result).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        // As the launcher: no destructor runs, the viewer stays.
        std::exit(0);
    }

private:
    const qint64 m_mainAt;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    QJsonArray m_steps;
    QJsonObject m_result;
};

// Stamps the window's first paint: when it begins and when the event loop is
// back after it (the picture handed to the screen), both counted from the
// moment show() was called, since a window may paint inside show() already.
class FirstPaint : public QObject
{
public:
    FirstPaint(Stamps &stamps, const QString &mode) : m_stamps(stamps), m_mode(mode) { }

    void show(QWidget *window)
    {
        window->installEventFilter(this);
        showing();
        window->show();
        shown();
    }

    // For runLauncher's window, which is never at hand here: the paint of any
    // window is watched, through the application. Called just before show().
    void watchApplication()
    {
        QCoreApplication::instance()->installEventFilter(this);
        showing();
    }
    void shown() { m_stamps.step("show()"); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen && isWindow(watched)) {
            m_seen = true;
            m_stamps.value("showToPaint", m_clock.nsecsElapsed());
            countInstructions("first paint begins");
            QTimer::singleShot(0, [this] {
                m_stamps.value("showToPainted", m_clock.nsecsElapsed());
                countInstructions("first paint done");
                m_stamps.finish(m_mode);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void showing() { m_clock.start(); }
    static bool isWindow(QObject *object) { return object->isWidgetType() && static_cast<QWidget *>(object)->isWindow(); }

    Stamps &m_stamps;
    QString m_mode;
    QElapsedTimer m_clock;
    bool m_seen = false;
};

// For parts: the launcher's steps between the application object and the
// window, with the token and the viewer's arguments apart.
QStringList openingSteps(Stamps &stamps, QString &token)
{
    writeTrace("%s: Startup application QuorelLoader .....", "main");
    setApplicationIdentity();
    stamps.step("names and first trace");
    token = pipeToken();
    const QStringList arguments = viewerArguments(QCoreApplication::arguments(), token);
    stamps.step("token and arguments");
    return arguments;
}

// What runLauncher's hooks reach through their context.
struct LauncherProfile
{
    Stamps &stamps;
    FirstPaint &paint;
};

LauncherProfile &profileOf(void *context)
{
    return *static_cast<LauncherProfile *>(context);
}

int profileLauncher(int &argc, char *argv[], Stamps &stamps)
{
    FirstPaint paint(stamps, QStringLiteral("launcher"));
    LauncherProfile profile{ stamps, paint };
    StartupHooks hooks = {};
    hooks.context = &profile;
    hooks.afterApplication = [](void *context) { profileOf(context).stamps.step("application"); };
    hooks.afterFirstTrace = [](void *context) { profileOf(context).stamps.step("names and first trace"); };
    hooks.afterWindow = [](void *context) { profileOf(context).stamps.step("window (form, pictures, style sheets)"); };
    hooks.afterBitnessProbe = [](void *context) { profileOf(context).stamps.step("system check and trace"); };
    hooks.afterListen = [](void *context) { profileOf(context).stamps.step("channel (listen)"); };
    hooks.afterViewerStart = [](void *context) {
        LauncherProfile &profile = profileOf(context);
        profile.stamps.step("viewer start (QProcess::start, watchdog)");
        profile.stamps.mark("viewerStartReturnedAt");
        profile.paint.watchApplication();
    };
    hooks.afterShow = [](void *context) { profileOf(context).paint.shown(); };
    return runLauncher(argc, argv, &hooks);
}

int runParts(int argc, char *argv[], Stamps &stamps)
{
    enableHighDpiScaling();
    QApplication application(argc, argv);
    stamps.step("application");
    QString token;
    const QStringList arguments = openingSteps(stamps, token);

    // The constructor's steps, through the same functions and in its order.
    auto *window = new QDialog(nullptr);
    stamps.step("window object");
    auto *form = new Ui::SplashClass;
    form->setupUi(window);
    Look::makeFrameless(window);
    stamps.step("form (setupUi, flags)");
    const QPixmap logo = Look::logo();
    stamps.step("picture: logo (decode)");
    Look::showLogo(form->label, logo);
    stamps.step("logo on its label");
    const QImage background = Look::background();
    stamps.step("picture: background (decode)");
    Look::paintBackground(window, background);
    stamps.step("palette");
    Look::styleStatusLine(form->lProductName);
    stamps.step("style sheet: label");
    Look::showStatus(form->lProductName, Look::startingText);
    stamps.step("status text");
    Look::styleBusyBar(form->progressBar);
    stamps.step("style sheet: bar");

    const bool wow64 = isWow64();
    writeTrace("%s: Startup application quorel_cdrom64.exe .....", "main");
    stamps.step("system check and trace");

    auto *server = new QLocalServer;
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(token);
    if (!server->listen(token))
        return 1;
    stamps.step("channel (listen)");
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(viewerProgram(wow64), arguments, QIODevice::ReadWrite);
    stamps.step("viewer start (QProcess::start)");
    stamps.mark("viewerStartReturnedAt");
    auto *watchdog = new QTimer;
    watchdog->start(100);
    stamps.step("watchdog");

    FirstPaint paint(stamps, QStringLiteral("parts"));
    paint.show(window);
    return application.exec();
}

int runBaseline(int argc, char *argv[], Stamps &stamps)
{
    QApplication application(argc, argv);
    stamps.step("application");
    const QString token = QStringLiteral("35");
    QStringList arguments = QCoreApplication::arguments().mid(1);
    arguments << QStringLiteral("-p") << token;
    stamps.step("token and arguments");
    const QPixmap picture(QLatin1String(Look::backgroundPicture));
    stamps.step("picture (decode)");
    auto *splash = new QSplashScreen(picture);
    stamps.step("splash screen object");
    splash->showMessage(QString::fromUtf8(Look::startingText), Qt::AlignLeft | Qt::AlignBottom, Qt::white);
    stamps.step("status text");

    auto *server = new QLocalServer;
    QLocalServer::removeServer(token);
    if (!server->listen(token))
        return 1;
    stamps.step("channel (listen)");
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(QStringLiteral("Win64/quorel_cdrom.exe"), arguments, QIODevice::ReadWrite);
    stamps.step("viewer start (QProcess::start)");
    stamps.mark("viewerStartReturnedAt");
    auto *watchdog = new QTimer;
    watchdog->start(100);
    stamps.step("watchdog");

    FirstPaint paint(stamps, QStringLiteral("baseline"));
    paint.show(splash);
    return application.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    Stamps stamps;
    const QByteArray mode = qgetenv("QUOREL_PROFILE_MODE");
    if (mode == "parts")
        return runParts(argc, argv, stamps);
    if (mode == "baseline")
        return runBaseline(argc, argv, stamps);
    if (mode.isEmpty() || mode == "launcher")
        return profileLauncher(argc, argv, stamps);
    std::fprintf(stderr, "unknown QUOREL_PROFILE_MODE %s\n", mode.constData());
    return 2;
}
