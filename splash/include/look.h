#ifndef QUOREL_LOOK_H
#define QUOREL_LOOK_H

#include <QtGlobal>

class QDialog;
class QImage;
class QLabel;
class QPixmap;
class QProgressBar;
class QWidget;

// How the splash window looks, stated once: the compiled-in pictures, the
// style sheets and the status texts, with the steps that put them on the
// window's widgets. The window's constructor takes these steps in order; the
// start-up profile takes the same ones apart to time each, and the bare busy
// bar of the benchmarks is styled by the same step.
namespace Look {

// The compiled-in pictures (resources/images.qrc).
inline constexpr char backgroundPicture[] = ":/images/Resources/tlo_800x600.png";
inline constexpr char logoPicture[] = ":/images/Resources/ciemne-tla-bez-tla-bez-claim.png";

inline constexpr char statusLineStyleSheet[] = "QLabel { color : white; }";
inline constexpr char busyBarStyleSheet[] =
    "QProgressBar::horizontal {border-radius: 20px; background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, "
    "stop: 0 black, stop: 1 grey); padding: 0px; text-align: left; margin-right: 4ex;}";

// The status texts, translated in the context of the window's private part,
// which shows them, and with no disambiguation (see showStatus).
inline constexpr char textContext[] = "Splash::Opaque";
inline constexpr char startingText[] = QT_TRANSLATE_NOOP("Splash::Opaque", "Trwa uruchamianie przeglądarki obrazów ...");
inline constexpr char loadingText[] = QT_TRANSLATE_NOOP("Splash::Opaque", "Trwa wczytywanie badania ...");

// The window has neither a frame nor a title bar.
void makeFrameless(QWidget *window);
// The pictures, decoded; null where the build has none.
QPixmap logo();
QImage background();
void showLogo(QLabel *label, const QPixmap &logo);
// The background fills the window in every colour group.
void paintBackground(QWidget *window, const QImage &background);
void styleStatusLine(QLabel *line);
// Shows one of the status texts above, translated.
void showStatus(QLabel *line, const char *text);
void styleBusyBar(QProgressBar *bar);

} // namespace Look

#endif
