#ifndef QUOREL_RENDERFIRSTFRAME_H
#define QUOREL_RENDERFIRSTFRAME_H

#include <QImage>

// The splash window as the Windows program shows it before Qt is loaded: the
// real window, built and drawn the way it paints itself, without the status
// line and the busy bar, which come only with Qt. 800 x 600 in Format_RGB32,
// one pixel for each of the window's pixels; null where the screen has another
// device pixel ratio, since the logo is scaled for that ratio and would not be
// the window's at 100 %. Needs a QApplication, and the pictures' bundle linked
// into the program.
QImage renderFirstFrame();

#endif
