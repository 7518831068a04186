// The first frame that the Windows program shows before Qt is loaded
// (resources/firstframe.png): the real window's pixels without its status
// line and its busy bar, drawn by the same function that wrote the file, in a
// file that no decoder applies gamma or a size to.

#include "expected.h"
#include "pixels.h"
#include "pngchunks.h"
#include "renderfirstframe.h"
#include "splash.h"

#include <QFile>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cstdlib>

using namespace Expected;
using namespace Pixels;

namespace {
const QString committedPath = QStringLiteral(QUOREL_FIRSTFRAME_PNG);

QImage committedFrame()
{
    return QImage(committedPath).convertToFormat(QImage::Format_RGB32);
}

// The pixels of area in which two pictures of the same size differ.
struct Difference
{
    int pixels = 0;
    int largest = 0;
    QPoint first;

    QString describe() const
    {
        return QStringLiteral("%1 pixels differ, by up to %2, the first at %3,%4")
            .arg(pixels).arg(largest).arg(first.x()).arg(first.y());
    }
};

// Only the pixels for which counts(point) holds are compared.
template <typename Counts>
Difference differenceOf(const QImage &a, const QImage &b, const QRect &area, Counts counts)
{
    Difference difference;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!counts(QPoint(x, y)))
                continue;
            const int distance = colourDistance(a.pixel(x, y), b.pixel(x, y));
            if (distance == 0)
                continue;
            if (difference.pixels++ == 0)
                difference.first = QPoint(x, y);
            difference.largest = std::max(difference.largest, distance);
        }
    }
    return difference;
}

Difference differenceOf(const QImage &a, const QImage &b, const QRect &area)
{
    return differenceOf(a, b, area, [](const QPoint &) { return true; });
}

void checkNoDifference(const Difference &difference, const char *where)
{
    QVERIFY2(difference.pixels == 0, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(where), difference.describe())));
}
} // namespace

class tst_FirstFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void chunks();
    void sameAsCommitted();
    void windowWithoutStatusLineAndBar_data();
    void windowWithoutStatusLineAndBar();

private:
    QImage rendered;
};

void tst_FirstFrame::initTestCase()
{
    rendered = renderFirstFrame();
    QVERIFY2(!rendered.isNull(), "the screen's device pixel ratio is not 1");
    QCOMPARE(rendered.size(), QSize(800, 600));
}

void tst_FirstFrame::chunks()
{
    QFile file(committedPath);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(committedPath));
    const QList<Png::Chunk> chunks = Png::chunksOf(file.readAll());
    QVERIFY(!chunks.isEmpty());
    for (const Png::Chunk &chunk : chunks)
        QVERIFY2(chunk.crcMatches, chunk.type.constData());

    // Windows' decoder would apply a gamma, a colour profile or a size in
    // inches from these; without them it shows the pixels as they are.
    const QByteArrayList types = Png::typesOf(chunks);
    for (const char *forbidden : { "gAMA", "sRGB", "iCCP", "cHRM", "pHYs" })
        QVERIFY2(!types.contains(QByteArray(forbidden)), forbidden);
    // Nor anything else it might read: the header, the pixels, a text and the end.
    QCOMPARE(types.first(), QByteArray("IHDR"));
    QCOMPARE(types.last(), QByteArray("IEND"));
    QCOMPARE(types.count("IHDR"), 1);
    QCOMPARE(types.count("IEND"), 1);
    QVERIFY(types.contains("IDAT"));
    for (const QByteArray &type : types)
        QVERIFY2(type == "IHDR" || type == "IDAT" || type == "tEXt" || type == "IEND", type.constData());

    const QByteArray header = chunks.first().data;
    QCOMPARE(header.size(), 13);
    QCOMPARE(Png::big32(header, 0), 800u);
    QCOMPARE(Png::big32(header, 4), 600u);
    QCOMPARE(int(header[8]), 8);    // bits per sample
    QCOMPARE(int(header[9]), 2);    // RGB, no alpha
    QCOMPARE(int(header[12]), 0);   // not interlaced
}

void tst_FirstFrame::sameAsCommitted()
{
    // The committed picture is drawn with Qt 5.15, the Windows program's Qt;
    // Qt 6 draws the same pixels, the logo's smooth scaling included.
    const QImage committed = committedFrame();
    QCOMPARE(committed.size(), rendered.size());
    checkNoDifference(differenceOf(rendered, committed, rendered.rect()),
                      "the window drawn now against resources/firstframe.png (run resources/generate)");
}

void tst_FirstFrame::windowWithoutStatusLineAndBar_data()
{
    QTest::addColumn<bool>("committed");
    QTest::newRow("committed") << true;
    QTest::newRow("drawn now") << false;
}

void tst_FirstFrame::windowWithoutStatusLineAndBar()
{
    QFETCH(bool, committed);
    const QImage frame = committed ? committedFrame() : rendered;
    QCOMPARE(frame.size(), QSize(800, 600));
    const QImage background = QImage(QStringLiteral(QUOREL_BACKGROUND_PNG)).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(background.size(), QSize(800, 600));

    // Where the status line and the bar stand, the background as it is.
    checkNoDifference(differenceOf(frame, background, statusRect), "status line's box against the background");
    if (QTest::currentTestFailed())
        return;
    checkNoDifference(differenceOf(frame, background, barRect), "busy bar's box against the background");
    if (QTest::currentTestFailed())
        return;

    // Everywhere else, the window as it shows itself, logo and all.
    Splash splash;
    const QImage window = splash.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(window.size(), QSize(800, 600));
    checkNoDifference(differenceOf(frame, window, frame.rect(),
                                   [](const QPoint &p) { return !statusRect.contains(p) && !barRect.contains(p); }),
                      "outside the status line and the bar against the window");
    if (QTest::currentTestFailed())
        return;

    // The logo is there: its white strokes and its plus sign near the box's left end.
    const Difference logo = differenceOf(frame, background, logoRect);
    QVERIFY2(logo.pixels > logoRect.width() * logoRect.height() / 10, qPrintable(logo.describe()));
    const int white = count(frame, logoRect, isWhite);
    QVERIFY2(white > 800, qPrintable(QString::number(white)));
    QCOMPARE(count(frame, frame.rect(), isWhite), white);
    QVERIFY(count(frame, QRect(logoRect.x() + 28, logoRect.y() + 22, 20, 22), isAzure) > 30);
}

QTEST_MAIN(tst_FirstFrame)
#include "tst_firstframe.moc"
