/*
 * Gives Qt and the trace the same application name, passed to the trace as UTF-8.
 */
#include "trace.h"

#include <QCoreApplication>
#include <QString>

void setTracedApplicationName(const QString &name)
{
    QCoreApplication::setApplicationName(name);
    setTraceName(name.toUtf8().constData());
}
