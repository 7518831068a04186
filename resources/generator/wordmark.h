#ifndef QUOREL_WORDMARK_H
#define QUOREL_WORDMARK_H

#include <QImage>

// The product's wordmark, 1000x274: white geometric capitals on a transparent
// ground, with an azure plus sign in place of the E.
QImage paintWordmark();

// The wordmark's plus sign, which the program's icon repeats: its colour, and
// the thickness of its arms as a share of its span.
QColor plusSignColour();
double plusSignArmShare();

#endif
