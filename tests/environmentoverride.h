#ifndef QUOREL_TESTS_ENVIRONMENTOVERRIDE_H
#define QUOREL_TESTS_ENVIRONMENTOVERRIDE_H

#include <QByteArray>

#include <vector>

// Variables of this process set for a while. Each one's earlier value, or its
// absence, comes back on restore() or when the object goes, so that a later
// test never inherits a folder an earlier one has removed.
class EnvironmentOverride
{
public:
    EnvironmentOverride() = default;
    EnvironmentOverride(const EnvironmentOverride &) = delete;
    EnvironmentOverride &operator=(const EnvironmentOverride &) = delete;
    ~EnvironmentOverride() { restore(); }

    void set(const char *name, const QByteArray &value);
    void restore();

private:
    struct Saved
    {
        QByteArray name;
        bool wasSet;
        QByteArray value;
    };
    std::vector<Saved> m_saved;
};

#endif
