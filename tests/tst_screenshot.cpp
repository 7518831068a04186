// The real window on an X server: shown, exposed, taken from the screen and
// written to screenshot.png in the build folder for a person to look at.
// tests/screenshot runs it on a virtual X server of its own.

#include "expected.h"
#include "splash.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace {
// Pixels of the window's own rendering that the screen shows otherwise.
int differingPixels(const QImage &screen, const QImage &window)
{
    int differing = 0;
    for (int y = 0; y < window.height(); ++y) {
        for (int x = 0; x < window.width(); ++x) {
            // The busy bar moves, so it is left out.
            if (Expected::barRect.contains(x, y))
                continue;
            const QRgb a = screen.pixel(x, y);
            const QRgb b = window.pixel(x, y);
            const int distance = std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                            std::abs(qBlue(a) - qBlue(b)) });
            differing += distance > 8 ? 1 : 0;
        }
    }
    return differing;
}
} // namespace

class tst_Screenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void screenshot();
};

void tst_Screenshot::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("Needs an X server: run through tests/screenshot");
}

void tst_Screenshot::screenshot()
{
    Splash splash;
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QScreen *screen = splash.screen();
    QVERIFY(screen);
    const QRect frame = splash.geometry();
    QVERIFY(screen->geometry().contains(frame));
    const QImage window = splash.grab().toImage().convertToFormat(QImage::Format_RGB32);

    // Exposed is not yet painted: wait until the screen shows what the window drew.
    QImage shot;
    const bool shown = QTest::qWaitFor([&] {
        shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        return differingPixels(shot.copy(frame), window) == 0;
    }, 20000);
    QVERIFY(!shot.isNull());
    QVERIFY2(shot.save(QStringLiteral(QUOREL_SCREENSHOT)), QUOREL_SCREENSHOT);
    qInfo("Screenshot: %s (window at %d,%d)", QUOREL_SCREENSHOT, frame.x(), frame.y());
    QVERIFY2(shown, qPrintable(QString::number(differingPixels(shot.copy(frame), window))));
}

QTEST_MAIN(tst_Screenshot)
#include "tst_screenshot.moc"
