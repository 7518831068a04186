// Paints the splash window's two pictures and writes them as PNG files into the
// folder given as the only argument. The output depends on nothing installed
// (no fonts): run it again and the files come out the same.

#include "background.h"
#include "pngwriter.h"
#include "wordmark.h"

#include <QDir>
#include <QFile>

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

QByteArray background()
{
    const QImage image = paintBackground();
    PngWriter png(image.width(), image.height(), PngWriter::Rgb);
    png.addSrgb(0);
    png.addGamma(45455);
    png.addPhysicalSize(3779, 3779);  // 96 dpi
    png.addText("Software", software);
    // The resource bundle stores this file as it is, so it is compressed here.
    png.addPixels(image, PngWriter::Compressed, 65536);
    return png.finish();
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
} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorel_imagegen FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const bool ok = write(folder.filePath(QStringLiteral("tlo_800x600.png")), background())
        && write(folder.filePath(QStringLiteral("ciemne-tla-bez-tla-bez-claim.png")), logo());
    return ok ? 0 : 1;
}
