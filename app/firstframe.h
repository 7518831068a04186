#ifndef QUOREL_FIRSTFRAME_H
#define QUOREL_FIRSTFRAME_H

// The first frame: a picture of the launcher's window (its background and logo,
// without the status line and the busy bar), shown by the small Windows program
// before it loads the launcher's library and Qt from a slow disc, in the place
// and at the size the live window will have. The live window takes over on top
// of it; then the frame goes.
//
// Its window lives on a thread of its own, which keeps answering the system while
// the main thread waits on the disc. Once that thread has painted the frame, it
// does nothing that takes the loader's lock (which the main thread holds while
// the library loads): it loads nothing and starts nothing, it only paints and
// answers messages. No Qt: the small program has none. Built for Windows only.

namespace FirstFrame {

// Shows the frame and returns once it has been painted, or at once, quietly,
// when it cannot be shown. Puts the frame's end on the C runtime's exit-time
// list, so that however the process ends, through exit or a return from main,
// the frame's window is destroyed and its thread has ended before the process
// goes.
void show();

// The live window (its native handle) has shown and painted itself: the frame
// goes, leaving the activation with that window. Called on the main thread;
// calls after the first change nothing.
void handOver(void *liveWindow);

} // namespace FirstFrame

#endif
