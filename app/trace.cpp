/*
 * Builds and writes one diagnostic line from a printf-style message. The message is measured
 * before it is formatted, so it is never cut. It is prefixed with a local-time stamp and the name
 * held by traceName, ended with CR LF, and handed whole to writeDebugChannel. Until setTraceName
 * is called, the name is empty and the line shows two spaces there.
 */
#include "trace.h"
#include "platform.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
// A function-local static is built on first use, so the name exists whatever order static objects
// are constructed in.
std::string &traceName()
{
    static std::string name;
    return name;
}
} // namespace

void setTraceName(const char *name)
{
    traceName() = name ? name : "";
}

void writeTrace(const char *format, ...)
{
    std::string message;
    if (format) {
        va_list arguments;
        va_start(arguments, format);
        va_list measuring;
        // Measuring uses up a va_list, so the second vsnprintf needs this copy.
        va_copy(measuring, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, measuring);
        va_end(measuring);
        if (length > 0) {
            // Measured first, so the whole message and its NUL always fit.
            message.resize(size_t(length) + 1);
            std::vsnprintf(&message[0], message.size(), format, arguments);
            message.resize(size_t(length));
        }
        va_end(arguments);
    }

    // Digits and layout of their own, whatever the user's locale.
    const LocalTime now = localTimeNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d %02d:%02d:%02d.%03d", now.day, now.month, now.year, now.hour,
                  now.minute, now.second, now.millisecond);
    const std::string line = std::string(stamp) + ' ' + traceName() + ' ' + message + "\r\n";
    writeDebugChannel(line.c_str());
}
