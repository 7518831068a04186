#include "viewerrecords.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives empty bytes, which then reads as no record or an empty
    // log.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

ViewerRecords::ViewerRecords(const QString &folder)
    : m_folder(folder)
{
}

QString ViewerRecords::folder() const
{
    return m_folder;
}

QList<QJsonObject> ViewerRecords::viewers() const
{
    QList<QJsonObject> records;
    const QDir folder(m_folder);
    // QDir::Time sorts newest first; Reversed turns that into oldest first.
    for (const QString &name : folder.entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Time | QDir::Reversed)) {
        // A record still being written reads as empty; it counts once it is whole.
        const QJsonObject record = QJsonDocument::fromJson(readAll(folder.filePath(name))).object();
        if (!record.isEmpty())
            records << record;
    }
    return records;
}

bool ViewerRecords::waitForViewers(int count, int timeout) const
{
    // Rereads the whole folder on each poll until at least count whole records exist or timeout
    // milliseconds pass.
    return QTest::qWaitFor([&] { return viewers().size() >= count; }, timeout);
}

QStringList ViewerRecords::log(qint64 pid) const
{
    const QString text = QString::fromUtf8(readAll(QDir(m_folder).filePath(QStringLiteral("%1.log").arg(pid))));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 ViewerRecords::eventTime(qint64 pid, const QString &event) const
{
    // value(0, -1) yields -1 when no line matched.
    return eventTimes(pid, event).value(0, -1);
}

QList<qint64> ViewerRecords::eventTimes(qint64 pid, const QString &event) const
{
    return eventTimesIn(log(pid), event);
}

bool ViewerRecords::waitForEvent(qint64 pid, const QString &event, int timeout) const
{
    return QTest::qWaitFor([&] { return eventTime(pid, event) >= 0; }, timeout);
}

qint64 ViewerRecords::pid(const QJsonObject &viewer)
{
    // JSON numbers are doubles, so the pid is read as one and truncated.
    return qint64(viewer.value(QStringLiteral("pid")).toDouble());
}

QStringList ViewerRecords::arguments(const QJsonObject &viewer)
{
    QStringList list;
    for (const QJsonValue &value : viewer.value(QStringLiteral("arguments")).toArray())
        list << value.toString();
    return list;
}

QList<qint64> ViewerRecords::eventTimesIn(const QStringList &lines, const QString &event)
{
    QList<qint64> times;
    for (const QString &line : lines) {
        // section(' ', 1) is everything after the first space; "1000 write 0 32" with event "write
        // 0" matches and yields 1000 from the first field.
        if (line.section(QLatin1Char(' '), 1).startsWith(event))
            times << line.section(QLatin1Char(' '), 0, 0).toLongLong();
    }
    return times;
}
