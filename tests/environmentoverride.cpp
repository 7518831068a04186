#include "environmentoverride.h"

#include <QtGlobal>

#include <algorithm>

void EnvironmentOverride::set(const char *name, const QByteArray &value)
{
    // Only the first change of a variable saves it: that is the value to come back.
    const bool saved = std::any_of(m_saved.begin(), m_saved.end(), [&](const Saved &s) { return s.name == name; });
    if (!saved)
        m_saved.push_back({ name, qEnvironmentVariableIsSet(name), qgetenv(name) });
    qputenv(name, value);
}

void EnvironmentOverride::restore()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->wasSet)
            qputenv(it->name.constData(), it->value);
        else
            qunsetenv(it->name.constData());
    }
    m_saved.clear();
}
