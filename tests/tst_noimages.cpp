// The splash window in a build without its pictures: the window is whole
// without them, shows no background brush and no logo, and nothing complains.

#include "expected.h"
#include "labelpixmap.h"
#include "splash.h"
#include "splash_p.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

namespace {
// Collects every Qt message in a list through a handler installed once for the whole case; the
// list is cleared before each test function, and cleanup fails that function if anything was
// logged. One function checks that the picture files are absent. The other two build a Splash and
// check its size, its empty window brush in every colour group, its logo label without a pixmap,
// its child geometries and its progress bar, then grab it or show it.
QStringList messages;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    messages << text;
    // Passes each message on to the handler that initTestCase replaced, so it still reaches the
    // test log as well as the list.
    previousHandler(type, context, text);
}
} // namespace

class tst_NoImages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void noBundle();
    void windowWithoutPictures();
    void shownWithoutPictures();
    void cleanup();
    void cleanupTestCase();
};

void tst_NoImages::initTestCase()
{
    // Installed before any Splash is built, so messages from every test function land in the list.
    previousHandler = qInstallMessageHandler(collect);
}

void tst_NoImages::init()
{
    // Cleared before each function so that cleanup judges only that function's messages.
    messages.clear();
}

void tst_NoImages::noBundle()
{
    QVERIFY(!QFile::exists(Expected::backgroundPath));
    QVERIFY(!QFile::exists(Expected::logoPath));
}

void tst_NoImages::windowWithoutPictures()
{
    Splash splash;
    QCOMPARE(splash.size(), QSize(800, 600));
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        QCOMPARE(splash.palette().brush(group, QPalette::Window).style(), Qt::NoBrush);

    Splash::Opaque *opaque = splash.findChild<Splash::Opaque *>();
    QVERIFY(opaque);
    QVERIFY(!hasPixmap(opaque->label));
    QCOMPARE(opaque->label->geometry(), Expected::logoRect);
    QCOMPARE(opaque->lProductName->geometry(), Expected::statusRect);
    QCOMPARE(opaque->lProductName->text(), Expected::startingText);
    QCOMPARE(opaque->progressBar->geometry(), Expected::barRect);
    // With a minimum of 0 as well, a maximum of 0 makes QProgressBar show a busy indicator rather
    // than a percentage.
    QCOMPARE(opaque->progressBar->maximum(), 0);

    // Grabbing paints the window without its pictures, so any warning raised while painting fails
    // this function in cleanup.
    const QPixmap shot = splash.grab();
    QCOMPARE(shot.size(), QSize(800, 600));
}

void tst_NoImages::shownWithoutPictures()
{
    Splash splash;
    splash.show();
    // Waiting for exposure lets the first real paint happen before the visibility checks and
    // cleanup.
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QVERIFY(splash.findChild<QLabel *>(QStringLiteral("lProductName"))->isVisible());
    QVERIFY(splash.findChild<QProgressBar *>(QStringLiteral("progressBar"))->isVisible());
}

void tst_NoImages::cleanup()
{
    // Not a warning, nor any other message, while the window was built and shown.
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
}

void tst_NoImages::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

QTEST_MAIN(tst_NoImages)
#include "tst_noimages.moc"
