#ifndef QUOREL_TESTS_SUPPORT_TRACESTAMP_H
#define QUOREL_TESTS_SUPPORT_TRACESTAMP_H

#include <QDateTime>
#include <QString>

// The local time stamp that begins every trace line, "dd-MM-yyyy hh:mm:ss.zzz",
// by which trace lines are told from anything else in the same output.
class TraceStamp
{
public:
    static constexpr int length = 23;

    // The layout, as QDateTime reads it.
    static QString format();
    // A regular expression for one stamp, not anchored. ASCII digits only:
    // \d would take any script's.
    static QString pattern();
    // The moment of the stamp that begins line; invalid when there is none.
    static QDateTime parse(const QString &line);
};

#endif
