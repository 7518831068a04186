// The program's icon (resources/QuorelLoader.ico): what the picture generator
// writes, byte for byte; a sound icon file with one entry per size Windows uses;
// and in each, the logo's azure plus sign, sharp and centred, on a transparent
// ground, with arms thick enough to read at 16 px.

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {
const QRgb plusAzure = qRgba(0, 164, 238, 255);
const int directoryEntrySize = 16;
const int bitmapHeaderSize = 40;
// The logo's plus: 117 px across, arms 15 px thick.
const double logoArmShare = 15.0 / 117.0;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint32 little16(const QByteArray &bytes, int at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8;
}

quint32 little32(const QByteArray &bytes, int at)
{
    return little16(bytes, at) | little16(bytes, at + 2) << 16;
}

struct Entry
{
    int width;
    int height;
    int planes;
    int bitsPerPixel;
    QByteArray data;
};

// The directory's entries, each with its data; empty when the header or an
// entry points outside the file.
QList<Entry> entriesOf(const QByteArray &ico)
{
    if (ico.size() < 6 || little16(ico, 0) != 0 || little16(ico, 2) != 1)
        return {};
    const int count = int(little16(ico, 4));
    const int directoryEnd = 6 + count * directoryEntrySize;
    if (ico.size() < directoryEnd)
        return {};
    QList<Entry> entries;
    for (int i = 0; i < count; ++i) {
        const int at = 6 + i * directoryEntrySize;
        const qint64 length = little32(ico, at + 8);
        const qint64 offset = little32(ico, at + 12);
        if (offset < directoryEnd || offset + length > ico.size())
            return {};
        // A side of 256 is written as 0.
        const int width = quint8(ico[at]) == 0 ? 256 : quint8(ico[at]);
        const int height = quint8(ico[at + 1]) == 0 ? 256 : quint8(ico[at + 1]);
        entries.append({ width, height, int(little16(ico, at + 4)), int(little16(ico, at + 6)),
                         ico.mid(int(offset), int(length)) });
    }
    return entries;
}

// A 32-bit icon bitmap: header, BGRA rows bottom-up, then the 1-bit mask
// (1 = transparent) bottom-up in rows padded to 32 bits. Null when the header
// or the length is not that of such a bitmap of the given size, or when the mask
// disagrees with the alpha channel.
QImage decodeBitmap(const QByteArray &data, int size, QString *problem)
{
    const int maskRow = (size + 31) / 32 * 4;
    const int pixelsAt = bitmapHeaderSize;
    const int maskAt = pixelsAt + size * size * 4;
    if (data.size() != maskAt + maskRow * size || int(little32(data, 0)) != bitmapHeaderSize
        || int(little32(data, 4)) != size || int(little32(data, 8)) != 2 * size || little16(data, 12) != 1
        || little16(data, 14) != 32 || little32(data, 16) != 0) {
        *problem = QStringLiteral("not a 32-bit uncompressed bitmap of %1 px").arg(size);
        return QImage();
    }
    QImage image(size, size, QImage::Format_ARGB32);
    for (int row = 0; row < size; ++row) {
        const int y = size - 1 - row;
        for (int x = 0; x < size; ++x) {
            const int at = pixelsAt + (row * size + x) * 4;
            const QRgb pixel = qRgba(quint8(data[at + 2]), quint8(data[at + 1]), quint8(data[at]), quint8(data[at + 3]));
            image.setPixel(x, y, pixel);
            const bool masked = quint8(data[maskAt + row * maskRow + x / 8]) & (0x80 >> (x % 8));
            if (masked != (qAlpha(pixel) == 0)) {
                *problem = QStringLiteral("the mask disagrees with the alpha channel at %1,%2").arg(x).arg(y);
                return QImage();
            }
        }
    }
    return image;
}

// The number of consecutive azure pixels from (x, y) on, in steps of (dx, dy).
int runFrom(const QImage &image, int x, int y, int dx, int dy)
{
    int run = 0;
    while (x >= 0 && y >= 0 && x < image.width() && y < image.height() && image.pixel(x, y) == plusAzure) {
        ++run;
        x += dx;
        y += dy;
    }
    return run;
}
} // namespace

class tst_Icon : public QObject
{
    Q_OBJECT

private slots:
    void generatorReproducesIt();
    void directory();
    void entries_data();
    void entries();
};

void tst_Icon::generatorReproducesIt()
{
    const QByteArray committed = readFile(QStringLiteral(QUOREL_ICON));
    QVERIFY2(!committed.isEmpty(), QUOREL_ICON);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess generator;
    generator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    generator.start(QStringLiteral(QUOREL_IMAGEGEN), { folder.path() });
    QVERIFY2(generator.waitForFinished(120000), qPrintable(generator.errorString()));
    QCOMPARE(generator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(generator.exitCode(), 0);

    const QByteArray written = readFile(folder.filePath(QStringLiteral("QuorelLoader.ico")));
    QCOMPARE(written.size(), committed.size());
    QVERIFY(written == committed);
}

void tst_Icon::directory()
{
    const QByteArray ico = readFile(QStringLiteral(QUOREL_ICON));
    const QList<Entry> entries = entriesOf(ico);
    QCOMPARE(entries.size(), 5);

    // The entries' data follow the directory without gaps or overlaps, to the
    // file's end.
    int expectedOffset = 6 + int(entries.size()) * directoryEntrySize;
    for (int i = 0; i < entries.size(); ++i) {
        const int at = 6 + i * directoryEntrySize;
        QCOMPARE(int(little32(ico, at + 12)), expectedOffset);
        QCOMPARE(quint8(ico[at + 2]), quint8(0));  // no palette
        QCOMPARE(quint8(ico[at + 3]), quint8(0));  // reserved
        expectedOffset += int(little32(ico, at + 8));
    }
    QCOMPARE(expectedOffset, int(ico.size()));

    // Qt's own reader finds the same five images.
    QImageReader reader(QStringLiteral(QUOREL_ICON), "ico");
    if (!reader.canRead())
        QSKIP("Qt's ico image format plugin is not installed");
    QCOMPARE(reader.imageCount(), 5);
}

void tst_Icon::entries_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("png");

    // Bitmaps up to 48 px, which every Windows draws with their alpha; the
    // 256 px one is a PNG, as Windows takes it from Vista on.
    QTest::newRow("16 px") << 0 << 16 << false;
    QTest::newRow("24 px") << 1 << 24 << false;
    QTest::newRow("32 px") << 2 << 32 << false;
    QTest::newRow("48 px") << 3 << 48 << false;
    QTest::newRow("256 px") << 4 << 256 << true;
}

void tst_Icon::entries()
{
    QFETCH(int, index);
    QFETCH(int, size);
    QFETCH(bool, png);

    const QList<Entry> entries = entriesOf(readFile(QStringLiteral(QUOREL_ICON)));
    QVERIFY(index < entries.size());
    const Entry &entry = entries.at(index);
    QCOMPARE(entry.width, size);
    QCOMPARE(entry.height, size);
    QCOMPARE(entry.planes, 1);
    QCOMPARE(entry.bitsPerPixel, 32);

    QImage image;
    if (png) {
        QVERIFY(entry.data.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)));
        image = QImage::fromData(entry.data, "PNG").convertToFormat(QImage::Format_ARGB32);
    } else {
        QString problem;
        image = decodeBitmap(entry.data, size, &problem);
        QVERIFY2(!image.isNull(), qPrintable(problem));
    }
    QCOMPARE(image.size(), QSize(size, size));

    // Two kinds of pixel only: opaque azure and fully transparent.
    QRect box;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY2(pixel == plusAzure || qAlpha(pixel) == 0, qPrintable(QStringLiteral("%1,%2: %3").arg(x).arg(y).arg(pixel, 8, 16)));
            if (pixel == plusAzure)
                box |= QRect(x, y, 1, 1);
        }
    }

    // A square sign, centred, filling most of the icon and clear of its edges.
    QCOMPARE(box.width(), box.height());
    QCOMPARE(box.left(), size - 1 - box.right());
    QCOMPARE(box.top(), box.left());
    QVERIFY2(box.left() >= 1 && box.width() >= size * 3 / 4, qPrintable(QStringLiteral("%1 px from the edge").arg(box.left())));

    // The arms' thickness, measured at the sign's top and left ends.
    const int down = runFrom(image, box.left(), box.top() + box.height() / 2, 0, 1)
        + runFrom(image, box.left(), box.top() + box.height() / 2, 0, -1) - 1;
    const int vertical = runFrom(image, box.left() + box.width() / 2, box.top(), 1, 0)
        + runFrom(image, box.left() + box.width() / 2, box.top(), -1, 0) - 1;
    QCOMPARE(down, vertical);
    QVERIFY2(down >= 3, qPrintable(QString::number(down)));
    const double share = double(down) / box.width();
    QVERIFY2(share >= logoArmShare * 0.9 && share <= 0.3, qPrintable(QString::number(share)));
    if (size >= 48) {
        // Large enough to keep the logo's proportions within a pixel.
        QVERIFY2(std::abs(down - logoArmShare * box.width()) <= 1.0, qPrintable(QString::number(down)));
    }

    // Exactly the two centred arms, with sharp edges.
    const int armStart = box.left() + (box.width() - down) / 2;
    QCOMPARE(armStart - box.left(), box.right() - (armStart + down - 1));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const bool inBox = box.contains(x, y);
            const bool onArm = (x >= armStart && x < armStart + down) || (y >= armStart && y < armStart + down);
            QVERIFY2((image.pixel(x, y) == plusAzure) == (inBox && onArm), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    }

    // Qt's own reader sees the same picture.
    QImageReader reader(QStringLiteral(QUOREL_ICON), "ico");
    if (!reader.canRead())
        QSKIP("Qt's ico image format plugin is not installed");
    QVERIFY(reader.jumpToImage(index));
    const QImage qtImage = reader.read().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qtImage.size(), image.size());
    QVERIFY(qtImage == image);
}

QTEST_MAIN(tst_Icon)
#include "tst_icon.moc"
