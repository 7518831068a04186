// A frameless window holding only the launcher's busy bar, with its size and
// style sheet: what the launcher's waiting costs at the very least. It runs
// until it is ended.

#include <QApplication>
#include <QProgressBar>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    QWidget window(nullptr, Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    window.setFixedSize(741, 23);
    auto *bar = new QProgressBar(&window);
    bar->setGeometry(0, 0, 741, 23);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setStyleSheet(QStringLiteral(
        "QProgressBar::horizontal {border-radius: 20px; background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, "
        "stop: 0 black, stop: 1 grey); padding: 0px; text-align: left; margin-right: 4ex;}"));
    window.show();
    return application.exec();
}
