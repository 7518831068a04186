#ifndef QUOREL_FRAMEPLACEMENT_H
#define QUOREL_FRAMEPLACEMENT_H

// Where the launcher's window lands on its first showing, in the screen's own
// pixels, so that a picture shown before Qt runs (the Windows program's first
// frame) can stand exactly there. Qt 5.15, set up as the launcher sets it up
// (high-DPI scaling, the factor passed through unrounded), puts the window so:
//   - the factor is the screen's dots per inch over 96;
//   - the window's size in Qt's pixels (the form's 800 x 600) is that many times
//     the factor on screen;
//   - Qt's pixels count from the screen's top left corner, which stays where it
//     is: a point's offset from that corner is divided by the factor, a size is;
//     each rounded to the nearest pixel;
//   - a dialog without parent, never moved, is centred on the work area (the
//     screen without the taskbar), shifted left by 10 and up by 40 for a frame
//     that Qt allows for, and then kept inside the work area: first its right
//     and bottom edges (frame allowance included), then its left and top ones.
// No Qt here: the small Windows program and the Windows check use it as it is.

struct ScreenRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect &other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

// The place and size of a window width x height Qt pixels large, for a screen
// at screen (its whole area) whose work area is workArea, at dpi dots per inch;
// all but the window's size in the screen's own pixels.
ScreenRect launcherWindowPlacement(int dpi, const ScreenRect &screen, const ScreenRect &workArea, int width, int height);

#endif
