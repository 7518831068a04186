#ifndef QUOREL_STARTUP_H
#define QUOREL_STARTUP_H

#include <QString>
#include <QStringList>

// Makes the window scale as a whole with the display (125 %, 150 %, 200 %), fonts
// and pictures alike, by the unrounded factor. Must run before the application
// object exists; Qt 6 does all of it by default.
void enableHighDpiScaling();

// Organization name and domain, then the application name, which the trace shows from then on.
void setApplicationIdentity();

// The names the local channel to the viewer may take, in the order they are
// tried: the first draws of the C runtime's generator after the seed 4294967295,
// in decimal ("35" first). A launcher takes the first one that no other holds.
QStringList pipeTokens();

// The first of them, "35": the name of a launcher that runs alone.
QString pipeToken();

// What the viewer gets on its command line: the launcher's own arguments after
// the program name, in their order, then "-p" and the token, always last.
QStringList viewerArguments(const QStringList &applicationArguments, const QString &token);

// The viewer build for this system, found as Windows finds a relative program:
// beside the launcher first, then in the working folder. Relative when the
// working folder is the launcher's own, or when there is none beside the
// launcher; the path beside the launcher otherwise.
QString viewerProgram(bool wow64);

#endif
