#ifndef QUOREL_EPOCHCLOCK_H
#define QUOREL_EPOCHCLOCK_H

#include <chrono>

// Microseconds since the epoch on the system's wall clock: the one clock that
// the stand-in viewer, the peer, the tests and the benchmarks stamp events
// with, so that stamps taken in different processes compare. Plain C++, for the
// programs without Qt as well.
inline long long nowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

#endif
