/*
 * Gives the trace stamp's layout, regular expression and parser from one place.
 */
#include "tracestamp.h"

QString TraceStamp::format()
{
    return QStringLiteral("dd-MM-yyyy hh:mm:ss.zzz");
}

QString TraceStamp::pattern()
{
    return QStringLiteral("[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}");
}

QDateTime TraceStamp::parse(const QString &line)
{
    // Only the first 23 characters are parsed; the rest of the line is ignored.
    return QDateTime::fromString(line.left(length), format());
}
