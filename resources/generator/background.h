#ifndef QUOREL_BACKGROUND_H
#define QUOREL_BACKGROUND_H

#include <QImage>

// The splash window's 800x600 background: a charcoal glow from the top-right
// corner and a field of azure plus signs fading out towards the logo and the
// status line.
QImage paintBackground();

#endif
