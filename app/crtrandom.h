#ifndef QUOREL_CRTRANDOM_H
#define QUOREL_CRTRANDOM_H

#include <cstdint>

// The linear congruential generator of the Windows C runtime (srand/rand), so
// that the same seed yields the same draws on every platform and Qt version.
class CrtRandom
{
public:
    explicit CrtRandom(std::uint32_t seed) : m_state(seed) { }

    int next()
    {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7fffu);
    }

private:
    std::uint32_t m_state;
};

#endif
