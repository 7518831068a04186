#ifndef QUOREL_ICON_H
#define QUOREL_ICON_H

#include <QImage>
#include <QList>

// The program's icon: the wordmark's azure plus sign on a transparent ground.
// Its sizes, in pixels, in the order the icon file holds them.
QList<int> iconSizes();

// The icon at size x size pixels: every pixel either the plus sign's colour,
// opaque, or fully transparent.
QImage paintIcon(int size);

#endif
