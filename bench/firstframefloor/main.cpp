// The floor of the first frame's time: a program that shows the first frame's
// own picture, through the frame's own code and decoder, and does nothing else.
// Started from the same drive as the launcher, it tells how soon any program
// of ours could show that picture; the benchmark ends it.

#include "firstframe.h"

#include <windows.h>

int main()
{
    FirstFrame::show();
    Sleep(INFINITE);
    return 0;
}
