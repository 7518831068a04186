#ifndef QUOREL_TRACE_H
#define QUOREL_TRACE_H

class QString;

// Writes one diagnostic line: "dd-MM-yyyy hh:mm:ss.zzz <application name> <message>\r\n",
// the message formatted printf-style from format (null counts as empty), never cut.
void writeTrace(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Sets Qt's application name and lets the trace show it. Qt reports the
// executable's name until a name is set; the trace leaves the field empty then.
void setTracedApplicationName(const QString &name);

#endif
