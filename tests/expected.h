#ifndef QUOREL_TESTS_EXPECTED_H
#define QUOREL_TESTS_EXPECTED_H

// What the window should look like, written down once for all the tests that
// check it. These are the tests' own copies, kept apart from the product's
// code so that a change there shows up here as a failure.

#include <QRect>
#include <QString>

namespace Expected {

inline const QString title = QStringLiteral("NEVORA");
// The form's placeholder of the status line, replaced while the window is built.
inline const QString formText = QStringLiteral("TextLabel");
inline const QString startingText = QStringLiteral("Trwa uruchamianie przeglądarki obrazów ...");
inline const QString loadingText = QStringLiteral("Trwa wczytywanie badania ...");

inline const QString statusStyleSheet = QStringLiteral("QLabel { color : white; }");
inline const QString barStyleSheet = QStringLiteral(
    "QProgressBar::horizontal {border-radius: 20px; background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, "
    "stop: 0 black, stop: 1 grey); padding: 0px; text-align: left; margin-right: 4ex;}");

inline const QString backgroundPath = QStringLiteral(":/images/Resources/tlo_800x600.png");
inline const QString logoPath = QStringLiteral(":/images/Resources/ciemne-tla-bez-tla-bez-claim.png");

// Where the widgets sit in the window.
inline const QRect logoRect(40, 30, 200, 55);
inline const QRect statusRect(40, 510, 741, 41);
inline const QRect barRect(40, 560, 741, 23);

} // namespace Expected

#endif
