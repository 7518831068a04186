#include "icon.h"

#include "wordmark.h"

#include <cmath>

namespace {
// The sizes Windows picks from: lists and the title bar (16, 24), the desktop
// and Explorer's views (32, 48, 256).
const QList<int> sizes = { 16, 24, 32, 48, 256 };
// Even at 16 px an arm stays this thick, so that the sign still reads as a plus.
const int minimumArm = 3;

// The arm's thickness for a plus spanning span pixels: the logo's share, as a
// whole number of pixels of the span's parity so that the arms sit centred on
// the pixel grid with sharp edges.
int armFor(int span)
{
    const double ideal = span * plusSignArmShare();
    int arm = int(std::lround(ideal));
    if ((span - arm) % 2 != 0)
        arm += ideal > arm ? 1 : -1;
    while (arm < minimumArm)
        arm += 2;
    return arm;
}
} // namespace

QList<int> iconSizes()
{
    return sizes;
}

QImage paintIcon(int size)
{
    // A margin of 1/16 of the size keeps the sign off the edges, as Windows'
    // own icons stand off theirs.
    const int margin = size / 16;
    const int span = size - 2 * margin;
    const int arm = armFor(span);
    const int armStart = margin + (span - arm) / 2;

    // Whole-pixel rectangles, filled without a painter: nothing to smooth, and
    // nothing that could differ between Qt versions.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const QRgb colour = plusSignColour().rgba();
    for (int y = margin; y < margin + span; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const bool across = y >= armStart && y < armStart + arm;
        for (int x = margin; x < margin + span; ++x) {
            if (across || (x >= armStart && x < armStart + arm))
                line[x] = colour;
        }
    }
    return image;
}
