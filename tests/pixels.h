#ifndef QUOREL_TESTS_PIXELS_H
#define QUOREL_TESTS_PIXELS_H

// How the picture tests look at pixels: the colours of the pictures and the
// window, told apart by thresholds of their own.

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>

namespace Pixels {

inline int maxChannel(QRgb pixel)
{
    return std::max({ qRed(pixel), qGreen(pixel), qBlue(pixel) });
}

inline int minChannel(QRgb pixel)
{
    return std::min({ qRed(pixel), qGreen(pixel), qBlue(pixel) });
}

// The largest difference of one channel.
inline int colourDistance(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
}

// The logo's plus sign and the background's crosses.
inline bool isAzure(QRgb pixel)
{
    return qBlue(pixel) > 150 && qBlue(pixel) - qRed(pixel) > 100;
}

// The logo's letters and the status text.
inline bool isWhite(QRgb pixel)
{
    return minChannel(pixel) > 200;
}

// How many pixels of area pass test.
template <typename Test>
int count(const QImage &image, const QRect &area, Test test)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    }
    return n;
}

} // namespace Pixels

#endif
