// Paints the splash window's two pictures and the program's icon, and writes
// them (two PNG files and an .ico) into the folder given as the only argument.
// The output depends on nothing installed (no fonts): run it again and the
// files come out the same.

#include "background.h"
#include "icon.h"
#include "icowriter.h"
#include "pngwriter.h"
#include "wordmark.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <cstdio>

namespace {
const QByteArray software = "quorel_imagegen";

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "quorel_imagegen: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    std::printf("%s: %lld bytes\n", qPrintable(path), static_cast<long long>(bytes.size()));
    return true;
}

QByteArray background(const QImage &image, PngWriter::Deflate deflate)
{
    PngWriter png(image.width(), image.height(), PngWriter::Rgb);
    png.addSrgb(0);
    png.addGamma(45455);
    png.addPhysicalSize(3779, 3779);  // 96 dpi
    png.addText("Software", software);
    // The resource bundle stores this file as it is, so it is compressed here.
    png.addPixels(image, deflate, 65536);
    return png.finish();
}

// Best of 30 decodes, in milliseconds.
double decodeMilliseconds(const QByteArray &file)
{
    qint64 best = -1;
    for (int run = 0; run < 30; ++run) {
        QElapsedTimer clock;
        clock.start();
        const QImage decoded = QImage::fromData(file, "PNG");
        const qint64 elapsed = clock.nsecsElapsed();
        if (decoded.isNull())
            return -1;
        if (best < 0 || elapsed < best)
            best = elapsed;
    }
    return double(best) / 1e6;
}

// The background is decoded on the way to the viewer's start, so its encoding
// is the one that decodes fastest, among those that are no more than a few
// kilobytes larger than the smallest: its size hardly matters. The smaller one
// stays unless the other is clearly faster, so that a run on a busy machine
// still writes the same file.
QByteArray fastestBackground()
{
    const QImage image = paintBackground();
    const QByteArray filtered = background(image, PngWriter::Compressed);
    const QByteArray unfiltered = background(image, PngWriter::CompressedUnfiltered);
    const double filteredMs = decodeMilliseconds(filtered);
    const double unfilteredMs = decodeMilliseconds(unfiltered);
    const qsizetype allowance = 16 * 1024;
    const bool smallEnough = unfiltered.size() <= filtered.size() + allowance;
    const bool clearlyFaster = unfilteredMs >= 0 && unfilteredMs < filteredMs * 0.9;
    const bool takeUnfiltered = smallEnough && clearlyFaster;
    std::printf("background: filtered rows %lld bytes, decoded in %.2f ms; filter type 0 on every row %lld bytes, "
                "%.2f ms (best of 30): %s\n",
                static_cast<long long>(filtered.size()), filteredMs, static_cast<long long>(unfiltered.size()),
                unfilteredMs, takeUnfiltered ? "filter type 0" : "filtered rows");
    return takeUnfiltered ? unfiltered : filtered;
}

QByteArray logo()
{
    const QImage image = paintWordmark();
    PngWriter png(image.width(), image.height(), PngWriter::Rgba);
    png.addSrgb(0);
    png.addBackground(255, 255, 255);
    png.addPhysicalSize(2835, 2835);  // 72 dpi
    // Left uncompressed: the resource bundle deflates it to a fraction.
    png.addPixels(image, PngWriter::Stored, 8192);
    return png.finish();
}

QByteArray icon()
{
    IcoWriter ico;
    for (const int size : iconSizes())
        ico.addImage(paintIcon(size));
    return ico.finish();
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorel_imagegen FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const bool ok = write(folder.filePath(QStringLiteral("tlo_800x600.png")), fastestBackground())
        && write(folder.filePath(QStringLiteral("ciemne-tla-bez-tla-bez-claim.png")), logo())
        && write(folder.filePath(QStringLiteral("QuorelLoader.ico")), icon());
    return ok ? 0 : 1;
}
