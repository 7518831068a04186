#ifndef QUOREL_TESTS_SUPPORT_VIEWERRECORDS_H
#define QUOREL_TESTS_SUPPORT_VIEWERRECORDS_H

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What stand-in viewers record in the folder that QUOREL_VIEWER_RECORD names:
// <pid>.json with the program name, path, arguments, working folder and pointer
// size, and <pid>.log with a "<microseconds since the epoch> <event>" line for
// each thing the viewer did.
class ViewerRecords
{
public:
    explicit ViewerRecords(const QString &folder);

    QString folder() const;

    // The records, the oldest first.
    QList<QJsonObject> viewers() const;
    bool waitForViewers(int count, int timeout) const;

    QStringList log(qint64 pid) const;
    // Microseconds since the epoch of the first log line whose event starts with event, or -1.
    qint64 eventTime(qint64 pid, const QString &event) const;
    // Moments of every such log line, in their order.
    QList<qint64> eventTimes(qint64 pid, const QString &event) const;
    bool waitForEvent(qint64 pid, const QString &event, int timeout) const;

    static qint64 pid(const QJsonObject &viewer);
    static QStringList arguments(const QJsonObject &viewer);

    // Moments of the lines "<microseconds> <event>" whose event starts with event:
    // the one reading of the viewers' logs and of programs that write theirs alike.
    static QList<qint64> eventTimesIn(const QStringList &lines, const QString &event);

private:
    QString m_folder;
};

#endif
