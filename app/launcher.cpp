#include "launcher.h"
#include "platform.h"
#include "startup.h"
#include "trace.h"

#include <splash.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <stdexcept>

namespace {

void after(const StartupHooks *hooks, StartupHook StartupHooks::*step)
{
    if (hooks && hooks->*step)
        (hooks->*step)(hooks->context);
}

// Asks which viewer build to start and traces it; false when the system cannot tell.
bool probeBitness(bool &wow64)
{
    try {
        wow64 = isWow64();
    } catch (const std::runtime_error &error) {
        writeTrace("%s: %s", "main", error.what());
        return false;
    }
    if (wow64)
        writeTrace("%s: Startup application quorel_cdrom64.exe .....", "main");
    else
        writeTrace("%s: Startup application quorel_cdrom32.exe .....", "main");
    return true;
}

void listenAndStartViewer(Splash *splash, bool wow64, const StartupHooks *hooks)
{
    // Without a channel no viewer is started and the window stays until dismissed.
    const QString token = splash->listen(pipeTokens());
    after(hooks, &StartupHooks::afterListen);
    // Qt has taken its own options (such as -style) out of the list already.
    if (!token.isEmpty())
        splash->startViewer(viewerProgram(wow64), viewerArguments(QCoreApplication::arguments(), token));
    after(hooks, &StartupHooks::afterViewerStart);
}

// Tells the hooks once the window has painted itself for the first time: after
// its first paint event, when Qt has copied what was painted onto the screen.
class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QWidget *window, const StartupHooks *hooks)
        : QObject(window)
        , window(window)
        , hooks(hooks)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window && event->type() == QEvent::Paint) {
            window->removeEventFilter(this);
            // Queued: the copy to the screen follows the paint events of this round.
            QTimer::singleShot(0, this, [this] {
                hooks->afterFirstPaint(hooks->context, reinterpret_cast<void *>(window->winId()));
                deleteLater();
            });
        }
        return false;
    }

private:
    QWidget *window;
    const StartupHooks *hooks;
};

} // namespace

// noexcept: anything but the bitness error ends the process, as it did when
// these steps were main's, and never reaches the caller.
int runLauncher(int &argc, char **argv, const StartupHooks *hooks) noexcept
{
    prepareProcess();
    enableHighDpiScaling();
    // Narrow literals and translation sources are UTF-8 in Qt 5 and 6 already,
    // and the sources are compiled as UTF-8.
    QApplication application(argc, argv);
    after(hooks, &StartupHooks::afterApplication);
    writeTrace("%s: Startup application QuorelLoader .....", "main");
    setApplicationIdentity();
    after(hooks, &StartupHooks::afterFirstTrace);

    Splash *splash = new Splash(nullptr);
    after(hooks, &StartupHooks::afterWindow);

    bool wow64 = false;
    if (!probeBitness(wow64))
        return 1;
    after(hooks, &StartupHooks::afterBitnessProbe);

    listenAndStartViewer(splash, wow64, hooks);
    if (hooks && hooks->afterFirstPaint)
        new FirstPaintWatch(splash, hooks);
    splash->show();
    after(hooks, &StartupHooks::afterShow);
    return application.exec();
}
