#include "trace.h"
#include "platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdarg>
#include <cstdio>

namespace {
bool applicationNameSet = false;
}

void setTracedApplicationName(const QString &name)
{
    QCoreApplication::setApplicationName(name);
    applicationNameSet = true;
}

void writeTrace(const char *format, ...)
{
    QByteArray message;
    if (format) {
        va_list arguments;
        va_start(arguments, format);
        va_list measuring;
        va_copy(measuring, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, measuring);
        va_end(measuring);
        if (length > 0) {
            // Measured first, so the whole message and its NUL always fit.
            message = QByteArray(length + 1, '\0');
            std::vsnprintf(message.data(), size_t(length) + 1, format, arguments);
            message.truncate(length);
        }
        va_end(arguments);
    }

    const QString name = applicationNameSet ? QCoreApplication::applicationName() : QString();
    // The C locale's digits and layout under every user locale: Qt 5 would
    // otherwise write, say, Arabic-Indic digits under ar_EG.
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("dd-MM-yyyy hh:mm:ss.zzz"));
    const QString line = stamp + QLatin1Char(' ') + name + QLatin1Char(' ') + QString::fromUtf8(message) + QLatin1String("\r\n");
    writeDebugChannel(line.toUtf8().constData());
}
