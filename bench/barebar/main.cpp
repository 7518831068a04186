// A frameless window holding only the launcher's busy bar, with its size and
// look: what the launcher's waiting costs at the very least. It runs until it
// is ended.

#include <look.h>

#include <QApplication>
#include <QProgressBar>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    QWidget window;
    Look::makeFrameless(&window);
    window.setFixedSize(741, 23);
    auto *bar = new QProgressBar(&window);
    bar->setGeometry(0, 0, 741, 23);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    Look::styleBusyBar(bar);
    window.show();
    return application.exec();
}
