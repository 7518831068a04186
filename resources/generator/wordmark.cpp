#include "wordmark.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <initializer_list>

namespace {
const int width = 1000;
const int height = 274;

// Cap line, baseline and the one stroke weight of every letter.
const double top = 34;
const double base = 224;
const double stroke = 15;

const QColor plusColour(0, 164, 238);
// The plus covers pixels 133..249 and 107..223: centre pixel (191, 165).
const QRectF plusBox(133, 107, 117, 117);
const double plusArm = 15;
// White keeps this far away from the plus.
const double clearance = 12;

// The letters are pieces that overlap where strokes join. Each piece is one
// clockwise contour (holes run the other way) in a single path filled with
// the winding rule, so the rasteriser itself joins them: QPainterPath's
// boolean operations lose pieces whose corners coincide.
double signedArea(const QPolygonF &polygon)
{
    double area = 0;
    for (int i = 0; i + 1 < polygon.size(); ++i)
        area += polygon[i].x() * polygon[i + 1].y() - polygon[i + 1].x() * polygon[i].y();
    return area / 2;
}

QPainterPath clockwise(const QPainterPath &contour)
{
    // With y pointing down, a positive area runs clockwise on screen.
    return signedArea(contour.toFillPolygon()) >= 0 ? contour : contour.toReversed();
}

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPolygonF outline;
    for (const QPointF &point : points)
        outline << point;
    outline << outline.first();
    QPainterPath path;
    path.addPolygon(outline);
    return clockwise(path);
}

QPainterPath rect(double left, double upper, double right, double lower)
{
    return polygon({ QPointF(left, upper), QPointF(right, upper), QPointF(right, lower), QPointF(left, lower) });
}

// Horizontal width of a slanted stroke of even weight spanning rise pixels
// vertically and run pixels horizontally.
double slantWidth(double run, double rise)
{
    return stroke * std::hypot(run, rise) / rise;
}

// The horizontal width w of a slanted stroke whose centre line runs
// span - share * w horizontally, found by fixed-point iteration.
double slantWidthWithin(double span, double share, double rise)
{
    double w = stroke;
    for (int i = 0; i < 16; ++i)
        w = slantWidth(span - share * w, rise);
    return w;
}

// A straight stroke whose ends are cut level: its centre line runs from
// (upperX, upper) to (lowerX, lower).
QPainterPath slant(double upperX, double upper, double lowerX, double lower)
{
    const double w = slantWidth(lowerX - upperX, lower - upper);
    return polygon({ QPointF(upperX - w / 2, upper), QPointF(upperX + w / 2, upper),
                     QPointF(lowerX + w / 2, lower), QPointF(lowerX - w / 2, lower) });
}

QPainterPath ring(QPointF centre, double outer)
{
    QPainterPath outside;
    outside.addEllipse(centre, outer, outer);
    QPainterPath inside;
    inside.addEllipse(centre, outer - stroke, outer - stroke);
    QPainterPath path = clockwise(outside);
    path.addPath(clockwise(inside).toReversed());
    return path;
}

// The right half of a ring whose top is at `upper`, centred on x.
QPainterPath halfRing(double x, double upper, double outer)
{
    const double inner = outer - stroke;
    const QPointF centre(x, upper + outer);
    QPainterPath path(QPointF(x, upper));
    path.arcTo(QRectF(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer), 90, -180);
    path.lineTo(x, centre.y() + inner);
    path.arcTo(QRectF(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner), 270, 180);
    path.closeSubpath();
    return clockwise(path);
}

// N between its outer edges: the diagonal runs from the top of the left stem
// to the foot of the right one.
QPainterPath letterN(double left, double right)
{
    const double w = slantWidthWithin(right - left, 1, base - top);
    QPainterPath path = rect(left, top, left + stroke, base);
    path.addPath(rect(right - stroke, top, right, base));
    path.addPath(slant(left + w / 2, top, right - w / 2, base));
    return path;
}

// V whose strokes start at left and right on the cap line and meet in a level
// cut on the baseline.
QPainterPath letterV(double left, double right)
{
    const double centre = (left + right) / 2;
    const double w = slantWidthWithin(centre - left, 0.5, base - top);
    QPainterPath path = slant(left + w / 2, top, centre, base);
    path.addPath(slant(right - w / 2, top, centre, base));
    return path;
}

QPainterPath letterO(double left)
{
    const double radius = (base - top) / 2;
    return ring(QPointF(left + radius, top + radius), radius);
}

// R: stem, a bowl of two bars and a half ring reaching bowlReach from the
// stem's left edge, and a leg from the bowl's joint to the baseline at right.
QPainterPath letterR(double left, double right, double bowlBottom, double bowlReach)
{
    const double radius = (bowlBottom - top) / 2;
    const double joint = left + bowlReach - radius;
    QPainterPath path = rect(left, top, left + stroke, base);
    path.addPath(rect(left, top, joint + 1, top + stroke));
    path.addPath(rect(left, bowlBottom - stroke, joint + 1, bowlBottom));
    path.addPath(halfRing(joint, top, radius));
    const double legTop = bowlBottom - stroke / 2;
    const double w = slantWidthWithin(right - joint, 0.5, base - legTop);
    path.addPath(slant(joint, legTop, right - w / 2, base));
    return path;
}

// A: an upside-down V with a level cut at its apex and a crossbar whose top
// edge is at barTop.
QPainterPath letterA(double left, double right, double barTop)
{
    const double centre = (left + right) / 2;
    const double w = slantWidthWithin(centre - left, 0.5, base - top);
    QPainterPath path = slant(centre, top, left + w / 2, base);
    path.addPath(slant(centre, top, right - w / 2, base));
    // The bar ends on the legs' centre lines, well inside the legs.
    const double barMiddle = barTop + stroke / 2;
    const double along = (barMiddle - top) / (base - top);
    const double reach = (centre - left - w / 2) * along;
    path.addPath(rect(centre - reach, barTop, centre + reach, barTop + stroke));
    return path;
}

QPainterPath plusSign()
{
    const QPointF c = plusBox.center();
    QPainterPath path = rect(plusBox.left(), c.y() - plusArm / 2, plusBox.right(), c.y() + plusArm / 2);
    path.addPath(rect(c.x() - plusArm / 2, plusBox.top(), c.x() + plusArm / 2, plusBox.bottom()));
    return path;
}

// The V leans over the plus's right arm: its left edge passes the arm's upper
// corner at the clearance.
double tuckedLeft(double vWidth)
{
    const double w = slantWidthWithin(vWidth / 2, 0.5, base - top);
    const double run = vWidth / 2 - w / 2;
    const QPointF corner(plusBox.right(), plusBox.center().y() - plusArm / 2);
    return corner.x() - (corner.y() - top) * run / (base - top)
        + clearance * std::hypot(run, base - top) / (base - top);
}
} // namespace

QColor plusSignColour()
{
    return plusColour;
}

double plusSignArmShare()
{
    return plusArm / plusBox.width();
}

QImage paintWordmark()
{
    // Letter edges, left to right, spaced by eye.
    const double nLeft = 1;
    const double nRight = plusBox.left() - clearance;
    const double vWidth = 160;
    const double vLeft = tuckedLeft(vWidth);
    const double vRight = vLeft + vWidth;
    const double oLeft = vRight + 30;
    const double rLeft = oLeft + (base - top) + 42;
    const double rRight = rLeft + 142;
    const double aRight = width;
    const double aLeft = aRight - 190;

    QPainterPath letters;
    letters.setFillRule(Qt::WindingFill);
    letters.addPath(letterN(nLeft, nRight));
    letters.addPath(letterV(vLeft, vRight));
    letters.addPath(letterO(oLeft));
    letters.addPath(letterR(rLeft, rRight, 139, 118));
    // The A's crossbar is level with the plus's arm.
    letters.addPath(letterA(aLeft, aRight, plusBox.center().y() - plusArm / 2));
    QPainterPath plus = plusSign();
    plus.setFillRule(Qt::WindingFill);

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(letters, Qt::white);
    painter.fillPath(plus, plusColour);
    painter.end();
    return image;
}
