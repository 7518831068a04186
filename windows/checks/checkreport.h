#ifndef QUOREL_CHECKREPORT_H
#define QUOREL_CHECKREPORT_H

// The PASS/FAIL lines of the Windows check programs and their counts, which the
// scripts that run them read: one line per check, a summary at the end.

#include <cstdio>
#include <string>

inline int checksRun = 0;
inline int checksFailed = 0;

inline void report(bool ok, const char *name, const std::string &detail)
{
    ++checksRun;
    if (!ok)
        ++checksFailed;
    std::printf("%s %s: %s\n", ok ? "PASS" : "FAIL", name, detail.c_str());
    std::fflush(stdout);
}

// Prints "<program> summary: N checks, M failures" and gives the exit status.
inline int summarize(const char *program)
{
    std::printf("%s summary: %d checks, %d failures\n", program, checksRun, checksFailed);
    return checksFailed == 0 ? 0 : 1;
}

#endif
