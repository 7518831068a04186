// The compiled-in pictures: in the bundle byte for byte as in resources/,
// stored the way the bundle wants them, there before any window is built, and
// on screen in the splash window.

#include "expected.h"
#include "pixels.h"
#include "pngchunks.h"
#include "splash.h"

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QResource>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace Expected;
using namespace Pixels;
using namespace Png;

namespace {
const QRgb glowCorner = qRgb(61, 61, 63);
const QRgb signAzure = qRgb(0, 161, 234);
const QRgb plusAzure = qRgb(0, 164, 238);

// The logo's plus sign as pixel rectangles: its two arms.
const QRect plusAcross(133, 158, 117, 15);
const QRect plusDown(184, 107, 15, 117);

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray toBig32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char(value >> shift));
    return bytes;
}

// The number of deflate blocks of a zlib stream that holds stored blocks only,
// or -1 when a block is compressed or the stream is broken.
int storedBlocks(const QByteArray &zlib)
{
    if (zlib.size() < 6 || (quint8(zlib[0]) & 0x0f) != 8)
        return -1;
    int at = 2;
    int blocks = 0;
    for (;;) {
        if (at + 5 > zlib.size())
            return -1;
        const quint8 header = quint8(zlib[at]);
        if (((header >> 1) & 3) != 0)
            return -1;
        const int length = quint8(zlib[at + 1]) | quint8(zlib[at + 2]) << 8;
        const int complement = quint8(zlib[at + 3]) | quint8(zlib[at + 4]) << 8;
        if ((length ^ complement) != 0xffff)
            return -1;
        at += 5 + length;
        ++blocks;
        if (header & 1)
            return at + 4 == zlib.size() ? blocks : -1;
    }
}

// Distance between pixel centres from (x, y) to the nearest pixel of rect.
double distanceTo(const QRect &rect, int x, int y)
{
    const int dx = std::max({ rect.left() - x, 0, x - rect.right() });
    const int dy = std::max({ rect.top() - y, 0, y - rect.bottom() });
    return std::hypot(dx, dy);
}

double distanceToPlus(int x, int y)
{
    return std::min(distanceTo(plusAcross, x, y), distanceTo(plusDown, x, y));
}

// Centres of the background's plus signs.
QPoint signCentre(int column, int row)
{
    return QPoint(int(std::lround(201 + column * 572.0 / 14)), int(std::lround(23 + row * 406.0 / 10)));
}

QImage grabNewSplash()
{
    Splash splash;
    return splash.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void addPictureColumns()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("source");
}
} // namespace

class tst_Images : public QObject
{
    Q_OBJECT

private slots:
    void registeredAtStart();
    void sameBytes_data();
    void sameBytes();
    void storage_data();
    void storage();
    void chunks_data();
    void chunks();
    void decoded_data();
    void decoded();
    void backgroundLook();
    void logoLook();
    void windowBackground();
    void windowLogo();
    void windowStatusLine();
    void windowBusyBar();
};

void tst_Images::registeredAtStart()
{
    // No window exists yet: the bundle's static initialiser has registered it.
    QVERIFY(QFile::exists(backgroundPath));
    QVERIFY(QFile::exists(logoPath));
}

void tst_Images::sameBytes_data()
{
    addPictureColumns();
    QTest::addColumn<int>("minimumSize");
    QTest::newRow("background") << backgroundPath << QStringLiteral(QUOREL_BACKGROUND_PNG) << 1000;
    // Pixel rows of 1 + 1000 * 4 bytes, 274 of them, in stored blocks.
    QTest::newRow("logo") << logoPath << QStringLiteral(QUOREL_LOGO_PNG) << 274 * 4001;
}

void tst_Images::sameBytes()
{
    QFETCH(QString, path);
    QFETCH(QString, source);
    QFETCH(int, minimumSize);

    const QByteArray expected = readFile(source);
    QVERIFY2(!expected.isEmpty(), qPrintable(source));
    QFile resource(path);
    QVERIFY(resource.open(QIODevice::ReadOnly));
    const QByteArray bytes = resource.readAll();
    // Read inflated to the full file, not the bundle's compressed form.
    QVERIFY(bytes.startsWith(Png::signature));
    QVERIFY2(bytes.size() >= minimumSize, qPrintable(QString::number(bytes.size())));
    QCOMPARE(bytes.size(), expected.size());
    QVERIFY(bytes == expected);
}

void tst_Images::storage_data()
{
    addPictureColumns();
    QTest::addColumn<bool>("zlib");
    QTest::newRow("background") << backgroundPath << QStringLiteral(QUOREL_BACKGROUND_PNG) << false;
    QTest::newRow("logo") << logoPath << QStringLiteral(QUOREL_LOGO_PNG) << true;
}

void tst_Images::storage()
{
    QFETCH(QString, path);
    QFETCH(QString, source);
    QFETCH(bool, zlib);

    const QByteArray expected = readFile(source);
    QResource resource(path);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.uncompressedSize(), qint64(expected.size()));
    QVERIFY(resource.uncompressedData() == expected);
    if (zlib) {
        QCOMPARE(resource.compressionAlgorithm(), QResource::ZlibCompression);
        // The stored blocks deflate to a small fraction.
        QVERIFY2(resource.size() * 25 < expected.size(), qPrintable(QString::number(resource.size())));
    } else {
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        QCOMPARE(resource.size(), qint64(expected.size()));
        QVERIFY(QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), int(resource.size())) == expected);
    }
}

void tst_Images::chunks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("colourType");
    QTest::addColumn<bool>("stored");

    QTest::newRow("background") << backgroundPath << 800 << 600 << 2 << false;
    QTest::newRow("logo") << logoPath << 1000 << 274 << 6 << true;
}

void tst_Images::chunks()
{
    // Which ancillary chunks there are, their order and how the pixel data is
    // cut into chunks is the generator's choice; what counts is a sound file
    // of the right kind, and pixel data stored the way the bundle wants it.
    QFETCH(QString, path);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, colourType);
    QFETCH(bool, stored);

    const QByteArray file = readFile(path);
    const QList<Chunk> chunks = chunksOf(file);
    QVERIFY(!chunks.isEmpty());
    for (const Chunk &chunk : chunks)
        QVERIFY2(chunk.crcMatches, chunk.type.constData());
    const QByteArrayList types = typesOf(chunks);
    QCOMPARE(types.first(), QByteArray("IHDR"));
    QCOMPARE(types.last(), QByteArray("IEND"));
    QCOMPARE(types.count("IHDR"), 1);
    QCOMPARE(types.count("IEND"), 1);
    // The IDAT chunks follow each other with nothing between them.
    const int firstData = int(types.indexOf("IDAT"));
    QVERIFY(firstData > 0);
    QCOMPARE(int(types.lastIndexOf("IDAT")) - firstData + 1, int(types.count("IDAT")));

    const QByteArray header = chunks.first().data;
    QCOMPARE(header.size(), 13);
    QCOMPARE(int(big32(header, 0)), width);
    QCOMPARE(int(big32(header, 4)), height);
    QCOMPARE(int(header[8]), 8);            // bits per sample
    QCOMPARE(int(header[9]), colourType);
    QCOMPARE(int(header[10]), 0);           // deflate
    QCOMPARE(int(header[11]), 0);           // adaptive filtering
    QCOMPARE(int(header[12]), 0);           // not interlaced

    QByteArray stream;
    for (const Chunk &chunk : chunks) {
        if (chunk.type == "IDAT")
            stream += chunk.data;
    }
    const int channels = colourType == 6 ? 4 : 3;
    const int rawSize = height * (1 + width * channels);
    const QByteArray raw = qUncompress(toBig32(quint32(rawSize)) + stream);
    QCOMPARE(raw.size(), rawSize);
    // Every row unfiltered (filter type 0), which decodes fastest.
    for (int row = 0; row < height; ++row)
        QVERIFY2(raw[row * (1 + width * channels)] == 0, qPrintable(QString::number(row)));
    if (stored) {
        // Stored deflate blocks: the file is its pixels' full size.
        QVERIFY2(storedBlocks(stream) > 0, "a deflate block is compressed");
        QVERIFY(file.size() > rawSize);
    } else {
        QCOMPARE(storedBlocks(stream), -1);
        QVERIFY(file.size() * 4 < rawSize);
    }
}

void tst_Images::decoded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("background") << backgroundPath << QSize(800, 600) << QImage::Format_RGB32;
    QTest::newRow("logo") << logoPath << QSize(1000, 274) << QImage::Format_ARGB32;
}

void tst_Images::decoded()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QImage::Format, format);

    const QImage image(path);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size);
    QCOMPARE(image.format(), format);
    // Read as sRGB, the colour space the pictures are painted in.
    QCOMPARE(image.colorSpace(), QColorSpace(QColorSpace::SRgb));
}

void tst_Images::backgroundLook()
{
    const QImage image = QImage(backgroundPath).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!image.isNull());

    // The glow: brightest in the top-right corner, fading to the left and down.
    const QRgb corner = image.pixel(799, 0);
    QVERIFY2(colourDistance(corner, glowCorner) <= 4, qPrintable(QString::number(corner, 16)));
    QVERIFY(qGray(image.pixel(600, 0)) < qGray(corner));
    QVERIFY(qGray(image.pixel(400, 0)) < qGray(image.pixel(600, 0)));
    QVERIFY(qGray(image.pixel(799, 300)) < qGray(image.pixel(799, 150)));
    QVERIFY(qGray(image.pixel(799, 150)) < qGray(corner));
    for (int y = 0; y < 600; ++y)
        QVERIFY2(maxChannel(image.pixel(0, y)) <= 3, qPrintable(QString::number(y)));
    for (int y = 450; y < 600; ++y) {
        for (int x = 0; x < 800; ++x)
            QVERIFY2(maxChannel(image.pixel(x, y)) <= 3, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }
    // The logo's corner stays dark: at most a trace of the faintest signs.
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 240; ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY(maxChannel(pixel) <= 16 && qBlue(pixel) - qRed(pixel) <= 8);
        }
    }

    // The signs: full azure in the top-right corner, fading out towards the
    // left and the bottom.
    QVERIFY(colourDistance(image.pixel(signCentre(14, 0)), signAzure) <= 8);
    int previous = qBlue(image.pixel(signCentre(14, 0)));
    for (int column = 13; column >= 0; --column) {
        const int blue = qBlue(image.pixel(signCentre(column, 0)));
        QVERIFY2(blue < previous, qPrintable(QString::number(column)));
        previous = blue;
    }
    previous = qBlue(image.pixel(signCentre(14, 0)));
    for (int row = 1; row < 11; ++row) {
        const int blue = qBlue(image.pixel(signCentre(14, row)));
        QVERIFY2(blue < previous, qPrintable(QString::number(row)));
        previous = blue;
    }
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 190; ++x)
            QVERIFY(qBlue(image.pixel(x, y)) - qRed(image.pixel(x, y)) <= 2);
    }
    for (int y = 440; y < 600; ++y) {
        for (int x = 0; x < 800; ++x)
            QVERIFY(qBlue(image.pixel(x, y)) - qRed(image.pixel(x, y)) <= 2);
    }

    // A sign at full strength: 23 px across, strokes 4 px thick.
    const QPoint centre = signCentre(14, 0);
    int across = 0;
    int stroke = 0;
    for (int d = -16; d <= 16; ++d) {
        across += isAzure(image.pixel(centre.x() + d, centre.y())) ? 1 : 0;
        stroke += isAzure(image.pixel(centre.x() + d, centre.y() - 7)) ? 1 : 0;
    }
    QVERIFY2(across >= 22 && across <= 24, qPrintable(QString::number(across)));
    QCOMPARE(stroke, 4);
    // Neighbouring signs are about 41 px apart, with background between them.
    QVERIFY(isAzure(image.pixel(signCentre(13, 0))));
    QVERIFY(isAzure(image.pixel(signCentre(14, 1))));
    QCOMPARE(signCentre(14, 0).x() - signCentre(13, 0).x(), 41);
    QVERIFY(!isAzure(image.pixel(centre.x() - 20, centre.y())));
    QVERIFY(!isAzure(image.pixel(centre.x(), centre.y() + 20)));
}

void tst_Images::logoLook()
{
    const QImage image = QImage(logoPath).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!image.isNull());

    // Marks only on rows 34..223 and columns 1..999.
    int top = image.height();
    int bottom = -1;
    int left = image.width();
    int right = -1;
    int azure = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
            // Only two colours; edges are smoothed through alpha alone.
            if (pixel == plusAzure) {
                ++azure;
                continue;
            }
            QVERIFY2((pixel & 0xffffff) == 0xffffff, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    }
    QCOMPARE(top, 34);
    QCOMPARE(bottom, 223);
    QCOMPARE(left, 1);
    QCOMPARE(right, 999);

    // The plus: solid, 117 px square with arms 15 px thick, centred at (191, 165).
    QCOMPARE(azure, 117 * 15 * 2 - 15 * 15);
    QCOMPARE(image.pixel(191, 165), plusAzure);
    QCOMPARE(image.pixel(133, 165), plusAzure);
    QCOMPARE(image.pixel(249, 165), plusAzure);
    QCOMPARE(image.pixel(191, 107), plusAzure);
    QCOMPARE(image.pixel(191, 223), plusAzure);
    QCOMPARE(qAlpha(image.pixel(132, 165)), 0);
    QCOMPARE(qAlpha(image.pixel(191, 106)), 0);

    // White keeps about 12 px away from it, on its left and on its right.
    double nearestLeft = 1e9;
    double nearestRight = 1e9;
    for (int y = 80; y < 240; ++y) {
        for (int x = 90; x < 300; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0 || pixel == plusAzure)
                continue;
            const double distance = distanceToPlus(x, y);
            QVERIFY2(distance >= 10, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            if (qAlpha(pixel) >= 128)
                (x < 191 ? nearestLeft : nearestRight) = std::min(x < 191 ? nearestLeft : nearestRight, distance);
        }
    }
    QVERIFY2(nearestLeft >= 11 && nearestLeft <= 15, qPrintable(QString::number(nearestLeft)));
    QVERIFY2(nearestRight >= 11 && nearestRight <= 15, qPrintable(QString::number(nearestRight)));

    // An even stroke about 15 px wide: the typical run across a row at half
    // height (horizontal bars make the few long runs).
    QList<int> runs;
    int run = 0;
    for (int x = 0; x <= image.width(); ++x) {
        const bool solid = x < image.width() && qAlpha(image.pixel(x, 129)) >= 128
            && image.pixel(x, 129) != plusAzure;
        if (solid) {
            ++run;
        } else if (run > 0) {
            runs << run;
            run = 0;
        }
    }
    QVERIFY2(runs.size() >= 9, qPrintable(QString::number(runs.size())));
    std::sort(runs.begin(), runs.end());
    const int typical = runs.at(runs.size() / 2);
    QVERIFY2(typical >= 14 && typical <= 17, qPrintable(QString::number(typical)));
}

void tst_Images::windowBackground()
{
    const QImage shot = grabNewSplash();
    QCOMPARE(shot.size(), QSize(800, 600));
    const QImage background = QImage(backgroundPath).convertToFormat(QImage::Format_RGB32);

    // Wherever no widget sits, the window shows the picture as it is.
    const QRect widgets[] = { logoRect, statusRect, barRect };
    int differing = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            const QPoint point(x, y);
            if (std::any_of(std::begin(widgets), std::end(widgets), [point](const QRect &r) { return r.contains(point); }))
                continue;
            differing += colourDistance(shot.pixel(point), background.pixel(point)) > 2 ? 1 : 0;
        }
    }
    QCOMPARE(differing, 0);

    // Dark at the bottom and on the left, azure signs in the upper right only.
    QVERIFY(maxChannel(shot.pixel(20, 590)) <= 3 && maxChannel(shot.pixel(790, 595)) <= 3);
    QVERIFY(maxChannel(shot.pixel(10, 300)) <= 3);
    QVERIFY(count(shot, QRect(500, 0, 300, 250), isAzure) > 1000);
    // (The logo's own plus sign is the only azure there.)
    QCOMPARE(count(shot, QRect(0, 0, 190, 500), isAzure), count(shot, QRect(40, 30, 150, 55), isAzure));
    QCOMPARE(count(shot, QRect(0, 450, 800, 60), isAzure), 0);
}

void tst_Images::windowLogo()
{
    const QImage shot = grabNewSplash();

    // The wordmark's white strokes fill a good part of the logo's box and
    // stay inside it; its plus sign sits near the box's left end.
    const int white = count(shot, logoRect, isWhite);
    QVERIFY2(white > 800, qPrintable(QString::number(white)));
    QCOMPARE(count(shot, QRect(0, 0, 800, 510), isWhite), white);
    QVERIFY(count(shot, QRect(logoRect.x() + 28, logoRect.y() + 22, 20, 22), isAzure) > 30);
    // The transparent bands above and below the marks let the background through.
    QCOMPARE(count(shot, QRect(logoRect.x(), logoRect.y(), logoRect.width(), 6), isWhite), 0);
    QCOMPARE(count(shot, QRect(logoRect.x(), logoRect.bottom() - 8, logoRect.width(), 9), isWhite), 0);
    // White from the first to the last fifth of the box: the marks span its width.
    QVERIFY(count(shot, QRect(logoRect.x(), logoRect.y(), 20, logoRect.height()), isWhite) > 20);
    QVERIFY(count(shot, QRect(logoRect.right() - 19, logoRect.y(), 20, logoRect.height()), isWhite) > 20);
}

void tst_Images::windowStatusLine()
{
    const QImage shot = grabNewSplash();
    const int white = count(shot, statusRect, isWhite);
    if (white == 0)
        QSKIP("No font renders text on this system");
    QVERIFY2(white > 200, qPrintable(QString::number(white)));
    // Light text on dark ground: most of the line is dark.
    const int dark = count(shot, statusRect, [](QRgb pixel) { return maxChannel(pixel) < 40; });
    QVERIFY2(dark > statusRect.width() * statusRect.height() * 3 / 4, qPrintable(QString::number(dark)));
    // Nothing white outside the widgets below the logo.
    QCOMPARE(count(shot, QRect(0, 100, 800, 500), isWhite), white);
}

void tst_Images::windowBusyBar()
{
    const QImage shot = grabNewSplash();
    // The bar's box starts at its left edge and fills its height; its right
    // margin (4ex) and the rows around it show the black background.
    const int y = barRect.center().y();
    int painted = 0;
    for (int x = barRect.left(); x <= barRect.right(); ++x)
        painted += maxChannel(shot.pixel(x, y)) > 40 ? 1 : 0;
    QVERIFY2(painted > barRect.width() * 8 / 10 && painted < barRect.width() - 10, qPrintable(QString::number(painted)));
    for (int x = barRect.left() + 2; x < barRect.left() + painted - 2; ++x)
        QVERIFY2(maxChannel(shot.pixel(x, y)) > 40, qPrintable(QString::number(x)));
    for (int x = barRect.right() - 8; x <= barRect.right(); ++x)
        QVERIFY(maxChannel(shot.pixel(x, y)) <= 3);
    for (int row = barRect.top() + 1; row < barRect.bottom(); ++row)
        QVERIFY2(maxChannel(shot.pixel(barRect.center().x(), row)) > 40, qPrintable(QString::number(row)));
    QVERIFY(maxChannel(shot.pixel(barRect.center().x(), barRect.top() - 1)) <= 3);
    QVERIFY(maxChannel(shot.pixel(barRect.center().x(), barRect.bottom() + 1)) <= 3);
    QVERIFY(maxChannel(shot.pixel(barRect.left() - 1, y)) <= 3);
}

QTEST_MAIN(tst_Images)
#include "tst_images.moc"
