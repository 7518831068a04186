#ifndef QUOREL_TESTS_INSUPERVISION_H
#define QUOREL_TESTS_INSUPERVISION_H

// For tests that run the window's viewer supervision inside the test process.
// The launcher's ways of ending call exit(0) here, which would pass a run that
// never finished: the guarded main turns that into a failure.

#include "splash_p.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

// Stops the watchdog, then ends the viewer, so that no tick sees it gone.
inline void stopSupervision(Splash *splash)
{
    Splash::Opaque *part = splash ? splash->findChild<Splash::Opaque *>() : nullptr;
    if (!part)
        return;
    if (part->watchdog)
        part->watchdog->stop();
    if (part->process && part->process->state() != QProcess::NotRunning) {
        part->process->kill();
        part->process->waitForFinished(10000);
    }
}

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
