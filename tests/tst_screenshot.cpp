// The real window on an X server at each display scale: shown, exposed, taken
// from the screen and written as window-*.png into the build folder's
// screenshots/ for a person to look at. tests/screenshot runs it on a virtual
// X server of its own.
//
// Qt reads the display's DPI once, when the application object is made, so
// every row runs in a child process of this test with the scale set the way
// desktops set it: Xft.dpi among the X server's resources (put there for the
// child and taken away again), or fonts forced with QT_FONT_DPI, as Windows
// forces them on a DPI-aware program. The child makes its application object as
// the launcher does, after the launcher's own high-DPI settings.

#include "expected.h"
#include "splash.h"
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <signal.h>

namespace {
// The form's geometry, in device-independent pixels.
using Expected::barRect;
using Expected::logoRect;
using Expected::statusRect;
const QString &statusText = Expected::startingText;
const QByteArray childVariable = "QUOREL_SCREENSHOT_ROW";

enum class Way { XftDpi, FontDpi };

int maxChannel(QRgb pixel)
{
    return std::max({ qRed(pixel), qGreen(pixel), qBlue(pixel) });
}

int colourDistance(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
}

bool isWhite(QRgb pixel)
{
    return std::min({ qRed(pixel), qGreen(pixel), qBlue(pixel) }) > 200;
}

// A rectangle of the form in device pixels: the pixels whose centres it covers.
QRect toDevice(const QRect &rect, qreal scale)
{
    const int left = int(std::ceil(rect.left() * scale - 0.5));
    const int top = int(std::ceil(rect.top() * scale - 0.5));
    const int right = int(std::ceil((rect.left() + rect.width()) * scale - 0.5));
    const int bottom = int(std::ceil((rect.top() + rect.height()) * scale - 0.5));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Pixels of the window's own rendering that the screen shows otherwise. The
// busy bar moves, so it is left out.
int differingPixels(const QImage &screen, const QImage &window, const QRect &bar)
{
    if (screen.size() != window.size())
        return window.width() * window.height();
    int differing = 0;
    for (int y = 0; y < window.height(); ++y) {
        for (int x = 0; x < window.width(); ++x) {
            if (!bar.contains(x, y))
                differing += colourDistance(screen.pixel(x, y), window.pixel(x, y)) > 8 ? 1 : 0;
        }
    }
    return differing;
}

// Columns of rect, from the left, in which some pixel passes test: the first and the last, or -1.
template <typename Test>
QPair<int, int> columnSpan(const QImage &image, const QRect &rect, Test test)
{
    int first = -1;
    int last = -1;
    for (int x = rect.left(); x <= rect.right(); ++x) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            if (test(image.pixel(x, y))) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return qMakePair(first, last);
}

template <typename Test>
int count(const QImage &image, const QRect &rect, Test test)
{
    int found = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            found += test(image.pixel(x, y)) ? 1 : 0;
    }
    return found;
}

// Sets one X resource for as long as it lives, then puts the server's resources back as they were.
class XResource
{
public:
    XResource(const QByteArray &line)
    {
        m_saved = run({ QStringLiteral("-query") }, QByteArray(), &m_ok);
        if (m_ok)
            run({ QStringLiteral("-merge") }, line, &m_ok);
    }
    ~XResource()
    {
        bool ok = false;
        run({ QStringLiteral("-load") }, m_saved, &ok);
    }
    bool isSet() const { return m_ok; }

private:
    static QByteArray run(const QStringList &arguments, const QByteArray &input, bool *ok)
    {
        QProcess xrdb;
        xrdb.start(QStringLiteral("xrdb"), arguments + QStringList { QStringLiteral("-nocpp") });
        *ok = xrdb.waitForStarted();
        if (!*ok)
            return QByteArray();
        xrdb.write(input);
        xrdb.closeWriteChannel();
        *ok = xrdb.waitForFinished(30000) && xrdb.exitStatus() == QProcess::NormalExit && xrdb.exitCode() == 0;
        return xrdb.readAllStandardOutput();
    }

    QByteArray m_saved;
    bool m_ok = false;
};

// What a command prints, or an empty text when it fails or takes longer than timeout.
QString output(const QString &program, const QStringList &arguments, int timeout)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return QString();
    if (!process.waitForFinished(timeout)) {
        process.kill();
        process.waitForFinished();
        return QString();
    }
    return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()) : QString();
}

// A medium whose viewer only sleeps: it never reports, so the launcher shows its
// window until the viewer is ended, and then ends too.
class SleepingMedium
{
public:
    SleepingMedium()
    {
        const QDir root(m_dir.path());
        m_ok = m_dir.isValid() && root.mkdir(QStringLiteral("tmp"));
        for (const QString &build : { QStringLiteral("Win32"), QStringLiteral("Win64") }) {
            QFile viewer(root.filePath(build + QStringLiteral("/quorel_cdrom.exe")));
            m_ok = m_ok && root.mkdir(build) && viewer.open(QIODevice::WriteOnly)
                && viewer.write("#!/bin/sh\necho $$ > viewer.pid.new && mv viewer.pid.new viewer.pid\nexec sleep 300\n") > 0
                && viewer.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
    ~SleepingMedium()
    {
        if (viewerPid() > 0)
            ::kill(pid_t(viewerPid()), SIGKILL);
        if (launcher.state() != QProcess::NotRunning) {
            launcher.kill();
            launcher.waitForFinished();
        }
    }
    bool isValid() const { return m_ok; }

    void start(QProcessEnvironment environment)
    {
        environment.insert(QStringLiteral("TMPDIR"), QDir(m_dir.path()).filePath(QStringLiteral("tmp")));
        launcher.setProcessEnvironment(environment);
        launcher.setWorkingDirectory(m_dir.path());
        launcher.setStandardOutputFile(QProcess::nullDevice());
        launcher.setStandardErrorFile(QProcess::nullDevice());
        launcher.start(QStringLiteral(QUOREL_LAUNCHER), QStringList());
    }
    qint64 viewerPid() const
    {
        QFile file(QDir(m_dir.path()).filePath(QStringLiteral("viewer.pid")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : -1;
    }

    QProcess launcher;

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};
} // namespace

Q_DECLARE_METATYPE(Way)

class tst_Screenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void window_data();
    void window();

private:
    void runRow(Way way, int dpi, const QSize &deviceSize);
    void checkLauncherWindow(const QProcessEnvironment &environment, const QSize &deviceSize);
    void checkWindow(int dpi, const QSize &deviceSize, const QString &picture);
};

void tst_Screenshot::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("Needs an X server: run through tests/screenshot");
}

void tst_Screenshot::window_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("deviceSize");
    QTest::addColumn<QString>("picture");

    QTest::newRow("100 %, Xft.dpi 96") << Way::XftDpi << 96 << QSize(800, 600) << "window-100.png";
    QTest::newRow("125 %, Xft.dpi 120") << Way::XftDpi << 120 << QSize(1000, 750) << "window-125.png";
    QTest::newRow("150 %, Xft.dpi 144") << Way::XftDpi << 144 << QSize(1200, 900) << "window-150.png";
    QTest::newRow("150 %, QT_FONT_DPI 144") << Way::FontDpi << 144 << QSize(1200, 900) << "window-150-fontdpi.png";
    QTest::newRow("200 %, Xft.dpi 192") << Way::XftDpi << 192 << QSize(1600, 1200) << "window-200.png";
    QTest::newRow("200 %, QT_FONT_DPI 192") << Way::FontDpi << 192 << QSize(1600, 1200) << "window-200-fontdpi.png";
}

void tst_Screenshot::window()
{
    QFETCH(Way, way);
    QFETCH(int, dpi);
    QFETCH(QSize, deviceSize);
    QFETCH(QString, picture);

    if (qgetenv(childVariable) == QTest::currentDataTag())
        checkWindow(dpi, deviceSize, picture);
    else
        runRow(way, dpi, deviceSize);
}

// This row in a child process, with the display set to dpi; then the real
// launcher under the same settings.
void tst_Screenshot::runRow(Way way, int dpi, const QSize &deviceSize)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_FONT_DPI"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    std::unique_ptr<XResource> resource;
    if (way == Way::FontDpi) {
        environment.insert(QStringLiteral("QT_FONT_DPI"), QString::number(dpi));
    } else {
        if (QStandardPaths::findExecutable(QStringLiteral("xrdb")).isEmpty())
            QSKIP("xrdb (Debian package x11-xserver-utils) is not installed");
        resource.reset(new XResource("Xft.dpi: " + QByteArray::number(dpi) + '\n'));
        QVERIFY2(resource->isSet(), "xrdb cannot set Xft.dpi");
    }

    QProcessEnvironment childEnvironment = environment;
    childEnvironment.insert(QString::fromLatin1(childVariable), QString::fromUtf8(QTest::currentDataTag()));
    QProcess child;
    child.setProcessEnvironment(childEnvironment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("window:") + QString::fromUtf8(QTest::currentDataTag()) });
    QVERIFY(child.waitForStarted());
    const bool ended = child.waitForFinished(120000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const QString output = QString::fromUtf8(child.readAll());
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("QINFO")))
            qInfo("%s", qPrintable(line.mid(line.indexOf(QLatin1String(") ")) + 2)));
    }
    QVERIFY2(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("PASS   : tst_Screenshot::window(")), qPrintable(output));

    checkLauncherWindow(environment, deviceSize);
}

// The launcher started as a desktop starts it: its X window has the row's size.
void tst_Screenshot::checkLauncherWindow(const QProcessEnvironment &environment, const QSize &deviceSize)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed: the launcher's own window is not measured");
    SleepingMedium medium;
    QVERIFY(medium.isValid());
    medium.start(environment);
    QVERIFY(medium.launcher.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return medium.viewerPid() > 0; }, 30000));

    const QString windows = output(QStringLiteral("xdotool"),
                                   { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--pid"), QString::number(medium.launcher.processId()) },
                                   30000);
    const QStringList ids = windows.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(ids.size(), 1);
    const QString geometry = output(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), ids.first() }, 30000);
    const QString expected = QStringLiteral("Geometry: %1x%2").arg(deviceSize.width()).arg(deviceSize.height());
    QVERIFY2(geometry.contains(expected), qPrintable(geometry));

    // The viewer gone, the launcher ends at its next check.
    QCOMPARE(::kill(pid_t(medium.viewerPid()), SIGKILL), 0);
    QVERIFY(medium.launcher.waitForFinished(30000));
    QCOMPARE(medium.launcher.exitCode(), 0);
}

void tst_Screenshot::checkWindow(int dpi, const QSize &deviceSize, const QString &picture)
{
    const qreal scale = dpi / 96.0;
    Splash splash;
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QScreen *screen = splash.screen();
    QVERIFY(screen);
    // Unrounded: 1.5 stays 1.5.
    QCOMPARE(splash.devicePixelRatioF(), scale);
    QCOMPARE(splash.size(), QSize(800, 600));
    QVERIFY(screen->geometry().contains(splash.geometry()));

    const QRect bar = toDevice(barRect, scale);
    const QImage window = splash.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(window.size(), deviceSize);

    // The X window itself, as the screen shows it. Exposed is not yet painted:
    // wait until the screen shows what the window drew.
    QImage shot;
    const bool shown = QTest::qWaitFor([&] {
        shot = screen->grabWindow(splash.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        return differingPixels(shot, window, bar) == 0;
    }, 20000);
    QVERIFY(QDir().mkpath(QStringLiteral(QUOREL_SCREENSHOTS)));
    const QString path = QDir(QStringLiteral(QUOREL_SCREENSHOTS)).filePath(picture);
    QVERIFY2(shot.save(path), qPrintable(path));
    QCOMPARE(shot.size(), deviceSize);
    QVERIFY2(shown, qPrintable(QString::number(differingPixels(shot, window, bar))));

    // The status text fits its line by the label's own font metrics ...
    auto *status = splash.findChild<QLabel *>(QStringLiteral("lProductName"));
    QVERIFY(status);
    QCOMPARE(status->text(), statusText);
    const QFontMetrics metrics(status->font());
    const int advance = metrics.horizontalAdvance(statusText);
    QVERIFY2(advance <= status->contentsRect().width(), qPrintable(QString::number(advance)));
    // ... and on the screen: its white runs from the line's left end as far as
    // the metrics say, so the dots at its end are there, well before the line ends.
    const QRect line = toDevice(statusRect, scale);
    const QPair<int, int> text = columnSpan(shot, line, isWhite);
    if (text.first < 0)
        QSKIP("No font renders text on this system");
    // Glyphs drawn at the device's size are hinted apart from the label's
    // metrics: a few per cent of width either way.
    const QRect inked = metrics.boundingRect(statusText);
    const qreal slack = 3 * scale + 1 + inked.width() * scale * 0.03;
    QVERIFY2(std::abs(text.first - (statusRect.left() + inked.left()) * scale) <= slack, qPrintable(QString::number(text.first)));
    QVERIFY2(std::abs(text.second - (statusRect.left() + inked.right()) * scale) <= slack,
             qPrintable(QStringLiteral("%1, expected %2").arg(text.second).arg((statusRect.left() + inked.right()) * scale)));
    QVERIFY2(text.second < line.right() - 20 * scale, qPrintable(QString::number(text.second)));

    // The bar's box ends 4 ex of the bar's font before the bar's right end;
    // the background shows in that margin.
    auto *progress = splash.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QVERIFY(progress);
    const qreal ex = QFontMetricsF(progress->font()).xHeight();
    const qreal boxEnd = (barRect.left() + barRect.width() - 4 * ex) * scale;
    const int middle = bar.center().y();
    const QPair<int, int> box = columnSpan(shot, QRect(bar.left(), middle, bar.width(), 1),
                                           [](QRgb pixel) { return maxChannel(pixel) > 40; });
    QVERIFY2(box.first >= 0 && box.first <= bar.left() + scale, qPrintable(QString::number(box.first)));
    QVERIFY2(std::abs(box.second + 1 - boxEnd) <= 2 * scale + 1,
             qPrintable(QStringLiteral("%1, expected %2").arg(box.second + 1).arg(boxEnd)));

    // The logo's wordmark spans its place, from its first tenth to its last.
    const QRect logo = toDevice(logoRect, scale);
    const QPair<int, int> marks = columnSpan(shot, logo, isWhite);
    QVERIFY2(marks.first >= 0 && marks.first < logo.left() + logo.width() / 10, qPrintable(QString::number(marks.first)));
    QVERIFY2(marks.second > logo.right() - logo.width() / 10, qPrintable(QString::number(marks.second)));
    QCOMPARE(count(shot, QRect(0, 0, shot.width(), line.top()), isWhite), count(shot, logo, isWhite));

    // The background picture fills the window once, enlarged as a whole: away
    // from the widgets every device pixel shows the picture's pixel under it.
    const QImage background = QImage(Expected::backgroundPath).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(background.size(), QSize(800, 600));
    int sampled = 0;
    int matching = 0;
    for (int y = 0; y < 600; y += 3) {
        for (int x = 0; x < 800; x += 3) {
            if (logoRect.adjusted(-2, -2, 2, 2).contains(x, y) || statusRect.adjusted(-2, -2, 2, 2).contains(x, y)
                || barRect.adjusted(-2, -2, 2, 2).contains(x, y))
                continue;
            const QPoint device(int((x + 0.5) * scale), int((y + 0.5) * scale));
            ++sampled;
            matching += colourDistance(shot.pixel(device), background.pixel(x, y)) <= 24 ? 1 : 0;
        }
    }
    QVERIFY2(matching >= sampled * 98 / 100, qPrintable(QStringLiteral("%1 of %2").arg(matching).arg(sampled)));

    qInfo("%s: window %d x %d device pixels at %g; text %d of %d px wide, inked to device column %d of %d; "
          "box ends at %d (4 ex = %.1f px); logo columns %d-%d; background %d of %d samples",
          QTest::currentDataTag(), shot.width(), shot.height(), splash.devicePixelRatioF(), advance,
          status->contentsRect().width(), text.second, line.right(), box.second + 1, 4 * ex, marks.first,
          marks.second, matching, sampled);
}

int main(int argc, char *argv[])
{
    // As the launcher starts.
    enableHighDpiScaling();
    QApplication application(argc, argv);
    tst_Screenshot test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenshot.moc"
