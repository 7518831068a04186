#include "frameplacement.h"

#include <cmath>

namespace {

// What Qt allows for a frame it cannot ask any shown window about.
constexpr int frameAllowanceX = 10;
constexpr int frameAllowanceY = 40;

// Qt's rounding: to the nearest whole number, halves upwards.
int rounded(double value)
{
    return int(std::floor(value + 0.5));
}

int toQt(int coordinate, int origin, double factor)
{
    return rounded((coordinate - origin) / factor) + origin;
}

int toScreen(int coordinate, int origin, double factor)
{
    return rounded((coordinate - origin) * factor) + origin;
}

// One axis of the centring: the window's start, given the work area's start and
// length, all in Qt's pixels.
int centred(int areaStart, int areaLength, int length, int allowance)
{
    int start = areaStart + areaLength / 2 - length / 2 - allowance;
    if (start + allowance + length > areaStart + areaLength)
        start = areaStart + areaLength - length - allowance;
    if (start < areaStart)
        start = areaStart;
    return start;
}

} // namespace

ScreenRect launcherWindowPlacement(int dpi, const ScreenRect &screen, const ScreenRect &workArea, int width, int height)
{
    const double factor = (dpi > 0 ? dpi : 96) / 96.0;
    const int areaX = toQt(workArea.x, screen.x, factor);
    const int areaY = toQt(workArea.y, screen.y, factor);
    const int areaWidth = rounded(workArea.width / factor);
    const int areaHeight = rounded(workArea.height / factor);

    ScreenRect placement;
    placement.x = toScreen(centred(areaX, areaWidth, width, frameAllowanceX), screen.x, factor);
    placement.y = toScreen(centred(areaY, areaHeight, height, frameAllowanceY), screen.y, factor);
    placement.width = rounded(width * factor);
    placement.height = rounded(height * factor);
    return placement;
}
