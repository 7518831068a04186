#include "background.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
const int width = 800;
const int height = 600;

const QColor glowColour(61, 61, 63);
const QColor signColour(0, 161, 234);

// The grid of plus signs: centres at whole pixels, so that the 4 px strokes
// come out sharp.
const int columns = 15;
const int rows = 11;
const double firstX = 201;
const double lastX = 773;
const double firstY = 23;
const double lastY = 429;
const double signSize = 23;
const double signStroke = 4;

// Where the signs have faded out entirely.
const double fadeLeft = 190;
const double fadeBottom = 440;

double smoothstep(double edge0, double edge1, double x)
{
    const double t = qBound(0.0, (x - edge0) / (edge1 - edge0), 1.0);
    return t * t * (3 - 2 * t);
}

// 1 in the top-right corner, 0 at the left edge and from y 450 down.
double glow(double x, double y)
{
    const double dx = (width - x) / width;
    const double dy = y / 450.0;
    const double r = std::sqrt(dx * dx + dy * dy);
    const double t = qMax(0.0, 1.0 - r);
    return std::pow(t, 1.6);
}

double signStrength(double x, double y)
{
    const double across = smoothstep(fadeLeft, lastX, x);
    const double down = smoothstep(fadeBottom, firstY, y);
    return across * down;
}

QImage signCoverage()
{
    // The two bars of a sign overlap: the winding rule keeps the crossing filled.
    QPainterPath signs;
    signs.setFillRule(Qt::WindingFill);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const double cx = std::round(firstX + column * (lastX - firstX) / (columns - 1));
            const double cy = std::round(firstY + row * (lastY - firstY) / (rows - 1));
            signs.addRect(QRectF(cx - signSize / 2, cy - signStroke / 2, signSize, signStroke));
            signs.addRect(QRectF(cx - signStroke / 2, cy - signSize / 2, signStroke, signSize));
        }
    }
    QImage coverage(width, height, QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(signs, Qt::white);
    return coverage;
}
} // namespace

QImage paintBackground()
{
    const QImage coverage = signCoverage();
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const QRgb *covered = reinterpret_cast<const QRgb *>(coverage.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            // Sampled at the pixel's centre.
            const double g = glow(x + 0.5, y + 0.5);
            const double a = qAlpha(covered[x]) / 255.0 * signStrength(x + 0.5, y + 0.5);
            const auto mix = [g, a](int glowPart, int signPart) {
                return int(std::lround(glowPart * g * (1 - a) + signPart * a));
            };
            line[x] = qRgb(mix(glowColour.red(), signColour.red()),
                           mix(glowColour.green(), signColour.green()),
                           mix(glowColour.blue(), signColour.blue()));
        }
    }
    return image;
}
