// The splash window as built, before and while it is shown.

#include "expected.h"
#include "labelpixmap.h"
#include "recordingtranslator.h"
#include "splash.h"
#include "splash_p.h"

#include <QApplication>
#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Expected;

namespace {
// The first Splash::Opaque found among the splash's descendants, looked up by type alone with no
// object name; null when there is none.
Splash::Opaque *opaqueOf(Splash &splash)
{
    return splash.findChild<Splash::Opaque *>();
}
} // namespace

// Each slot builds its own Splash, so no test depends on another's window; the application-wide
// layout direction is the one shared setting, and leftToRightUnderRightToLeft puts it back before
// it checks anything.
class tst_Splash : public QObject
{
    Q_OBJECT

private slots:
    void window();
    void widgets_data();
    void widgets();
    void translationCalls_data();
    void translationCalls();
    void translatedTextsAreShown();
    void statusLine();
    void busyIndicator();
    void logoKeepsItsPicture();
    void metaObjects();
    void setStageTextByName();
    void keepsItsSize();
    void leftToRightUnderRightToLeft();
    void escapeEndsTheLoop();
};

void tst_Splash::window()
{
    Splash splash;
    QCOMPARE(splash.objectName(), QStringLiteral("SplashClass"));
    QCOMPARE(splash.size(), QSize(800, 600));
    QCOMPARE(splash.maximumSize(), QSize(800, 600));
    QCOMPARE(splash.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(splash.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // Qt adds the window type itself to a widget without a parent.
    QCOMPARE(splash.windowFlags() & ~Qt::WindowType_Mask, Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    QCOMPARE(splash.windowType(), Qt::Window);
    QVERIFY(splash.isWindow());
    QCOMPARE(splash.windowTitle(), title);
    QVERIFY(!splash.isVisible());
    // The window brush is checked in all three colour groups, so the textured background is
    // painted whether the window is active, inactive or disabled.
    QCOMPARE(splash.palette().brush(QPalette::Active, QPalette::Window).style(), Qt::TexturePattern);
    QCOMPARE(splash.palette().brush(QPalette::Inactive, QPalette::Window).style(), Qt::TexturePattern);
    QCOMPARE(splash.palette().brush(QPalette::Disabled, QPalette::Window).style(), Qt::TexturePattern);
    QCOMPARE(splash.backgroundRole(), QPalette::Window);
}

void tst_Splash::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("logo") << "label" << "QLabel" << logoRect;
    QTest::newRow("status line") << "lProductName" << "QLabel" << statusRect;
    QTest::newRow("busy indicator") << "progressBar" << "QProgressBar" << barRect;
}

// Each widget must be a direct child of the window, with no layout widget between them, so its
// geometry is compared in the form's own device-independent coordinates.
void tst_Splash::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);

    Splash splash;
    QWidget *widget = splash.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->parent(), &splash);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->geometry(), geometry);
}

void tst_Splash::translationCalls_data()
{
    QTest::addColumn<QString>("sourceText");
    QTest::addColumn<QString>("context");

    QTest::newRow("window title") << title << "SplashClass";
    QTest::newRow("form's status text") << formText << "SplashClass";
    QTest::newRow("starting text") << startingText << "Splash::Opaque";
}

void tst_Splash::translationCalls()
{
    QFETCH(QString, sourceText);
    QFETCH(QString, context);

    // Once each while the window is built, in its context and with no disambiguation.
    RecordingTranslator translator;
    // The translator is made before the Splash because the texts are translated while the window
    // is built; one entry in the returned list means exactly one call in that context.
    Splash splash;
    QCOMPARE(translator.contextsOf(sourceText), QStringList({ context }));
}

// The status line shows the starting text translated in the Splash::Opaque context; the form's own
// status text, though also translated, is replaced by it.
void tst_Splash::translatedTextsAreShown()
{
    RecordingTranslator translator;
    Splash splash;
    QCOMPARE(splash.windowTitle(), RecordingTranslator::translation(QStringLiteral("SplashClass"), title));
    QCOMPARE(opaqueOf(splash)->lProductName->text(),
             RecordingTranslator::translation(QStringLiteral("Splash::Opaque"), startingText));
}

void tst_Splash::statusLine()
{
    Splash splash;
    Splash::Opaque *opaque = opaqueOf(splash);
    QVERIFY(opaque);
    QLabel *line = opaque->lProductName;
    // The label reached through the Opaque pointer and the one found by object name must be the
    // same widget.
    QCOMPARE(line, splash.findChild<QLabel *>(QStringLiteral("lProductName")));
    QCOMPARE(line->text(), startingText);
    QCOMPARE(line->styleSheet(), statusStyleSheet);
    QCOMPARE(line->font().family(), QStringLiteral("Verdana"));
    QCOMPARE(line->font().pointSize(), 16);
    QVERIFY(line->font().bold());
    QVERIFY(line->font().italic());
    QCOMPARE(line->font().weight(), int(QFont::Bold));
    QCOMPARE(line->layoutDirection(), Qt::LeftToRight);
    // The line keeps this alignment and its left-to-right direction even when the application runs
    // right to left, as leftToRightUnderRightToLeft checks on screen.
    QCOMPARE(line->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    QVERIFY(!line->wordWrap());
}

void tst_Splash::busyIndicator()
{
    Splash splash;
    QProgressBar *bar = opaqueOf(splash)->progressBar;
    // With minimum and maximum both 0, QProgressBar draws a busy indicator instead of a filled
    // share.
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(bar->value(), -1);
    QVERIFY(!bar->isTextVisible());
    QVERIFY(!bar->invertedAppearance());
    QCOMPARE(bar->orientation(), Qt::Horizontal);
    QCOMPARE(bar->styleSheet(), barStyleSheet);
}

void tst_Splash::logoKeepsItsPicture()
{
    // The form sets the logo's text to empty after its picture; that must not drop the picture.
    Splash splash;
    QLabel *logo = opaqueOf(splash)->label;
    QVERIFY(logo->text().isEmpty());
    QVERIFY(logo->hasScaledContents());
    QVERIFY(hasPixmap(logo));
}

// Splash adds no methods or properties of its own, so its counts equal QDialog's. Opaque's own
// slots are listed from methodOffset in declaration order.
void tst_Splash::metaObjects()
{
    Splash splash;
    const QMetaObject *window = splash.metaObject();
    QCOMPARE(window->className(), "Splash");
    QCOMPARE(window->superClass(), &QDialog::staticMetaObject);
    QCOMPARE(window->methodCount(), QDialog::staticMetaObject.methodCount());
    QCOMPARE(window->propertyCount(), QDialog::staticMetaObject.propertyCount());
    QCOMPARE(splash.qt_metacast("Splash"), static_cast<void *>(&splash));
    QCOMPARE(splash.qt_metacast(nullptr), nullptr);
    QCOMPARE(splash.qt_metacast("QDialog"), static_cast<void *>(static_cast<QDialog *>(&splash)));

    Splash::Opaque *opaque = opaqueOf(splash);
    QCOMPARE(opaque->parent(), &splash);
    const QMetaObject *part = opaque->metaObject();
    QCOMPARE(part->className(), "Splash::Opaque");
    QCOMPARE(part->superClass(), &QObject::staticMetaObject);
    QCOMPARE(part->propertyCount(), QObject::staticMetaObject.propertyCount());
    QCOMPARE(opaque->qt_metacast("Splash::Opaque"), static_cast<void *>(opaque));
    QStringList names;
    for (int i = part->methodOffset(); i < part->methodCount(); ++i) {
        QCOMPARE(part->method(i).methodType(), QMetaMethod::Slot);
        QCOMPARE(part->method(i).access(), QMetaMethod::Public);
        names << QString::fromLatin1(part->method(i).methodSignature());
    }
    QCOMPARE(names, QStringList({ "checkProcess()", "started()", "newData()", "setStageText(QString&)", "finish()" }));
    // Only the parameter name is checked here; setStageTextByName shows that the text passed in is
    // not what the label shows.
    QCOMPARE(part->method(part->indexOfSlot("setStageText(QString&)")).parameterNames(), QList<QByteArray>({ "text" }));

    // The supervision fields stay empty until the viewer is started.
    QVERIFY(!opaque->server && !opaque->socket && !opaque->process && !opaque->watchdog);
    // owner points back to the window that made the Opaque part.
    QCOMPARE(opaque->owner, &splash);
}

// Invoking the slot by name with a reference argument always sets the loading text, and the
// caller's string comes back unchanged.
void tst_Splash::setStageTextByName()
{
    Splash splash;
    Splash::Opaque *opaque = opaqueOf(splash);
    QString anything = QStringLiteral("whatever the caller passes");
    QVERIFY(QMetaObject::invokeMethod(opaque, "setStageText", Q_ARG(QString &, anything)));
    QCOMPARE(opaque->lProductName->text(), loadingText);
    QCOMPARE(anything, QStringLiteral("whatever the caller passes"));
}

// The fixed size refuses a larger resize both before the window is shown and after it is exposed.
void tst_Splash::keepsItsSize()
{
    Splash splash;
    splash.resize(1200, 900);
    QCOMPARE(splash.size(), QSize(800, 600));
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QCOMPARE(splash.size(), QSize(800, 600));
}

void tst_Splash::leftToRightUnderRightToLeft()
{
    // Right to left is set only while the window is built, then restored, so later tests build
    // under the default direction.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    Splash splash;
    QApplication::setLayoutDirection(Qt::LeftToRight);
    QLabel *line = opaqueOf(splash)->lProductName;
    QCOMPARE(line->layoutDirection(), Qt::LeftToRight);

    // The text starts at the line's left edge: its leftmost bright pixel is near x 0.
    const QImage image = line->grab().toImage();
    // The image width stands for "no bright pixel yet". Each find narrows the inner loop, so later
    // rows only look further left.
    int leftmost = image.width();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < leftmost; ++x) {
            if (qGray(image.pixel(x, y)) > 200)
                leftmost = x;
        }
    }
    if (leftmost == image.width())
        QSKIP("No font renders text on this system");
    // Under right-to-left layout, the text would start near the right end of the line instead of
    // within its first 40 pixels.
    QVERIFY2(leftmost < 40, qPrintable(QString::number(leftmost)));
}

// Escape closes the dialog; closing the last window makes QApplication's loop return 0, since the
// test leaves quitOnLastWindowClosed as it is.
void tst_Splash::escapeEndsTheLoop()
{
    Splash splash;
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // The zero timer sends the key only after exec below has started the loop; sent earlier, the
    // loop would not yet be running to be ended.
    QTimer::singleShot(0, &splash, [&splash] { QTest::keyClick(&splash, Qt::Key_Escape); });
    // Should the loop not end, this guard ends it with a code the test rejects.
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!splash.isVisible());
    // Exactly one lastWindowClosed shows the window was closed once and not merely hidden twice or
    // never.
    QCOMPARE(lastClosed.count(), 1);
}

QTEST_MAIN(tst_Splash)
#include "tst_splash.moc"
