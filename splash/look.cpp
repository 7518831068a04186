/*
 * Carries out the look's steps on the splash window's widgets: pictures are loaded from their
 * resource paths, style sheets and status texts are set, and the background is installed as a
 * palette brush.
 */
#include "look.h"

#include <QBrush>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QWidget>

void Look::makeFrameless(QWidget *window)
{
    window->setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
}

QPixmap Look::logo()
{
    return QPixmap(QLatin1String(logoPicture));
}

QImage Look::background()
{
    return QImage(QLatin1String(backgroundPicture));
}

void Look::showLogo(QLabel *label, const QPixmap &logo)
{
    label->setPixmap(logo);
}

void Look::paintBackground(QWidget *window, const QImage &background)
{
    // A default-built palette, so only the Window brush departs from the application's palette.
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(background));
    window->setPalette(palette);
}

void Look::styleStatusLine(QLabel *line)
{
    line->setStyleSheet(QLatin1String(statusLineStyleSheet));
}

void Look::showStatus(QLabel *line, const char *text)
{
    // The text is looked up in textContext by its untranslated source string.
    line->setText(QCoreApplication::translate(textContext, text));
}

void Look::styleBusyBar(QProgressBar *bar)
{
    bar->setStyleSheet(QLatin1String(busyBarStyleSheet));
}
