#ifndef QUOREL_LIBRARYENTRY_H
#define QUOREL_LIBRARYENTRY_H

// On Windows the program is a small native program that loads the launcher's
// library and calls this entry of it: runLauncher, with plain C types across,
// since each side has a C++ runtime of its own. argc is the program's own,
// which outlives the call; its status is the program's. windowShown, when not
// null, is called once on this thread when the launcher's window has shown and
// painted itself, with its native handle: the program's first frame then goes.
#define QUOREL_LIBRARY_ENTRY "quorelRunLauncher"

extern "C" {
typedef void (*QuorelWindowShown)(void *nativeWindow);
int quorelRunLauncher(int *argc, char **argv, QuorelWindowShown windowShown);
}

#endif
