#ifndef QUOREL_TESTS_LABELPIXMAP_H
#define QUOREL_TESTS_LABELPIXMAP_H

#include <QLabel>
#include <QPixmap>

// Whether a label shows a picture; Qt 5 and Qt 6 hand the pixmap out differently.
inline bool hasPixmap(const QLabel *label)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return !label->pixmap().isNull();
#else
    return !label->pixmap(Qt::ReturnByValue).isNull();
#endif
}

#endif
