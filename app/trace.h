#ifndef QUOREL_TRACE_H
#define QUOREL_TRACE_H

// The trace lines. writeTrace needs no Qt, so that the small Windows program
// that loads the launcher's library writes its lines with the same code.

class QString;

// Writes one diagnostic line: "dd-MM-yyyy hh:mm:ss.zzz <application name> <message>\r\n",
// the message formatted printf-style from format (null counts as empty), never cut.
void writeTrace(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The name the trace shows from then on, UTF-8; empty until set.
void setTraceName(const char *name);

// Sets Qt's application name and lets the trace show it. Qt reports the
// executable's name until a name is set; the trace leaves the field empty then.
// Part of the start-up (tracename.cpp), which has Qt.
void setTracedApplicationName(const QString &name);

#endif
