#ifndef QUOREL_SYSTEMFUNCTION_WIN_H
#define QUOREL_SYSTEMFUNCTION_WIN_H

// A function of a loaded module, looked up at run time, as its own type, or null.
// GetProcAddress hands out a generic function pointer; it is copied into the
// caller's type rather than cast through an unrelated one. Windows only.

#include <windows.h>

#include <cstring>

template <typename Function>
Function systemFunction(HMODULE module, const char *name)
{
    Function result = nullptr;
    const FARPROC address = module ? GetProcAddress(module, name) : nullptr;
    static_assert(sizeof result == sizeof address, "function pointers of one size");
    std::memcpy(&result, &address, sizeof result);
    return result;
}

#endif
