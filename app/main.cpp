#include "platform.h"
#include "startup.h"
#include "trace.h"

#include <splash.h>

#include <QApplication>

#include <stdexcept>

int main(int argc, char *argv[])
{
    prepareProcess();
    enableHighDpiScaling();
    // Narrow literals and translation sources are UTF-8 in Qt 5 and 6 already,
    // and the sources are compiled as UTF-8.
    QApplication application(argc, argv);
    writeTrace("%s: Startup application QuorelLoader .....", "main");

    setApplicationIdentity();

    Splash *splash = new Splash(nullptr);

    bool wow64 = false;
    try {
        wow64 = isWow64();
    } catch (const std::runtime_error &error) {
        writeTrace("%s: %s", "main", error.what());
        return 1;
    }
    if (wow64)
        writeTrace("%s: Startup application quorel_cdrom64.exe .....", "main");
    else
        writeTrace("%s: Startup application quorel_cdrom32.exe .....", "main");

    // Without a channel no viewer is started and the window stays until dismissed.
    const QString token = splash->listen(pipeTokens());
    // Qt has taken its own options (such as -style) out of the list already.
    if (!token.isEmpty())
        splash->startViewer(viewerProgram(wow64), viewerArguments(QCoreApplication::arguments(), token));
    splash->show();
    return application.exec();
}
