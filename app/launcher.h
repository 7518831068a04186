#ifndef QUOREL_LAUNCHER_H
#define QUOREL_LAUNCHER_H

// Called after one step of the start-up, with StartupHooks::context.
typedef void (*StartupHook)(void *context);
// The same, with the window's native handle (an HWND on Windows).
typedef void (*StartupWindowHook)(void *context, void *nativeWindow);

// What runLauncher calls after its steps, in this order; any of them may be
// null. Only plain pointers, so that the struct can later cross a C boundary
// as it is: zero it first (StartupHooks hooks = {};), then set what is needed.
struct StartupHooks
{
    void *context;
    StartupHook afterApplication; // the application object exists
    StartupHook afterFirstTrace; // the first trace line is written, the names are set
    StartupHook afterWindow; // the window is built, not yet shown
    StartupHook afterBitnessProbe; // the system is checked and its trace line written
    StartupHook afterListen; // the channel is open, or could not be opened
    StartupHook afterViewerStart; // the viewer is started, or not when there is no channel
    StartupHook afterShow; // the window is shown; the event loop comes next
    StartupWindowHook afterFirstPaint; // the shown window has painted itself on screen once
};

// The launcher's whole run, from before the application object to the end of
// its event loop; returns the exit status (1 when the system cannot tell its
// bitness). argc must outlive the call, as the application object keeps it.
// hooks may be null. Nothing is thrown out of it.
int runLauncher(int &argc, char **argv, const StartupHooks *hooks) noexcept;

#endif
