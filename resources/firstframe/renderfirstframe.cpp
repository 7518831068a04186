#include "renderfirstframe.h"

#include "splash.h"
#include "splash_p.h"

QImage renderFirstFrame()
{
    Splash splash;
    if (!qFuzzyCompare(splash.devicePixelRatioF(), 1.0))
        return QImage();
    // Hidden children are left out of the drawing; the window's own background
    // shows through where they stand.
    Splash::Opaque *form = splash.findChild<Splash::Opaque *>();
    form->lProductName->hide();
    form->progressBar->hide();
    QImage frame(splash.size(), QImage::Format_RGB32);
    // The window paints every pixel; one that it missed would be black, not
    // whatever the memory held.
    frame.fill(Qt::black);
    splash.render(&frame);
    return frame;
}
