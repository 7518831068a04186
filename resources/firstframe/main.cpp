// Draws the splash window's first frame (see renderfirstframe.h) and writes it
// as a PNG file to the path given as the only argument. The Windows program
// shows that file with the system's decoder before Qt is loaded, so the file
// has no gAMA, sRGB, iCCP, cHRM or pHYs chunk: that decoder would apply gamma
// or a size from them, and the picture would no longer be the window's.

#include "renderfirstframe.h"
#include "pngwriter.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorel_firstframe FILE\n");
        return 2;
    }
    // Drawn offscreen at 100 %, whatever the session this runs in asks for.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char *scaling : { "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QT_DEVICE_PIXEL_RATIO", "QT_ENABLE_HIGHDPI_SCALING" })
        qunsetenv(scaling);
    QApplication app(argc, argv);

    const QImage frame = renderFirstFrame();
    if (frame.isNull()) {
        std::fprintf(stderr, "quorel_firstframe: the screen's device pixel ratio is not 1\n");
        return 1;
    }
    PngWriter png(frame.width(), frame.height(), PngWriter::Rgb);
    png.addText("Software", "quorel_firstframe");
    // Decoded before the window can show: filter type 0 on every row decodes
    // faster, for a few kilobytes more.
    png.addPixels(frame, PngWriter::CompressedUnfiltered, 65536);
    const QByteArray bytes = png.finish();

    const QString path = QString::fromLocal8Bit(argv[1]);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "quorel_firstframe: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return 1;
    }
    std::printf("%s: %lld bytes, drawn with Qt %s\n", qPrintable(path), static_cast<long long>(bytes.size()),
                qVersion());
    return 0;
}
