// quorel_windowwatch: which top-level windows appear on an X server, in which order,
// where, and when their pixels change, told from the server's own events.
//
// The Windows launcher under wine shows its first frame and then the live window, both
// titled as the product; with no window manager each of wine's top-level windows is a
// direct child of the root window. The stories and the benchmark start this program
// on the X server they run wine on and read its standard output: one line per event,
// flushed at once, each starting with the microseconds since the Unix epoch
// (common/epochclock.h) when this program read the event, fields split by one blank:
//
//   <us> ready                               listening; every window mapped from now on is seen
//   <us> map <id> <x> <y> <width> <height> <title>
//   <us> title <id> <title>                  the title of a reported window appeared or changed
//   <us> configure <id> <x> <y> <width> <height>
//   <us> unmap <id>
//   <us> destroy <id>
//   <us> content <id> <uniform> <whole> <region> [<picture>]
//   <us> end signal|server                   the last line: SIGTERM/SIGINT, or the server went
//
// <id> is the window's id as 0x and small hex digits; x and y are its place on the root
// window, width and height its size in pixels. The title (_NET_WM_NAME, else WM_NAME, in
// UTF-8, control characters as blanks) is the rest of the line and may hold blanks; it is
// empty when the window had none at its map (a title line follows once it has one).
// configure comes only when the place or size changed. Only direct children of the root
// window count, and only those mapped after "ready". Callers ignore kinds they do not know.
//
// Options:
//   --name TITLE     only windows of exactly that title. A window with no title yet at its map is
//                    reported all the same, so that its place in the order is kept: if the
//                    title it then gets is another, its title line is the last of it.
//   --sample MS      every MS milliseconds each mapped, reported window's pixels are read;
//                    a content line comes after the first read of each map and whenever
//                    they differ from the last read: uniform is 1 when every pixel is
//                    alike, whole and region are 64-bit hashes (16 hex digits) of the
//                    window's pixels and of the region's ("-" without --region). Its time
//                    is when the pixels came back; events read meanwhile are stamped late
//                    by that long. A read of a 1200x900 window takes about 3 ms of this
//                    program (and about as much of the server's), so 50 ms between reads
//                    costs some 6 % of a core.
//   --save DIR       each read that makes a content line is also kept, as a binary PPM file
//                    in DIR (<id>-<n>.ppm), whose path ends the content line: the stories
//                    compare what two windows showed.
//   --region X,Y,W,H the region in the window's own 800x600 units, scaled to its real size
//                    (at 150 % 1200x900, so 10,20,30,40 is 15,30,45,60 in pixels).
// Only the part of a window on the screen is read; parts covered by another window read as
// what covers them (no backing store on a virtual server).
//
// Exit status 0 after an end line; 2 with a line on stderr for bad arguments or when there
// is no X server to talk to; 1 when standard output cannot be written.
#include "epochclock.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

struct Region
{
    double x = 0, y = 0, width = 0, height = 0;
};

struct Options
{
    bool byName = false;
    std::string name;
    int sampleMs = 0;
    bool hasRegion = false;
    Region region;
    std::string saveFolder;
};

struct Tracked
{
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
    bool reported = false; // its map line was printed, so its later events are too
    std::string title;
    bool sampled = false;
    std::uint64_t whole = 0, region = 0;
    int saved = 0;
};

Display *display = nullptr;
Atom netWmName, utf8String, compoundText;
Options options;
std::map<Window, Tracked> windows;
int signalPipe[2] = {-1, -1};
bool lastRequestFailed = false;

void sayAt(long long when, const char *format, ...) __attribute__((format(printf, 2, 3)));
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

void sayList(long long when, const char *format, va_list arguments)
{
    std::printf("%lld ", when);
    std::vprintf(format, arguments);
    std::putchar('\n');
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quorel_windowwatch: cannot write the output: %s\n", std::strerror(errno));
        _exit(1);
    }
}

// One line, stamped with the given time.
void sayAt(long long when, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    sayList(when, format, arguments);
    va_end(arguments);
}

// One line, stamped now.
void say(const char *format, ...)
{
    const long long when = nowMicroseconds();
    va_list arguments;
    va_start(arguments, format);
    sayList(when, format, arguments);
    va_end(arguments);
}

// A window may go between its event and our question about it: such errors are expected.
int onError(Display *, XErrorEvent *)
{
    lastRequestFailed = true;
    return 0;
}

// The connection is gone: the server ended. Xlib would exit(1) after this returns.
int onIoError(Display *)
{
    say("end server");
    _exit(0);
}

void onSignal(int)
{
    const char byte = 1;
    ssize_t written = write(signalPipe[1], &byte, 1);
    (void)written;
}

std::string latin1ToUtf8(const unsigned char *text, unsigned long length)
{
    std::string out;
    for (unsigned long i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// The property as UTF-8; empty when it is missing or of an unknown type.
std::string textProperty(Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success) {
        return {};
    }
    std::string text;
    if (data && format == 8) {
        if (type == utf8String) {
            text.assign(reinterpret_cast<const char *>(data), count);
        } else if (type == XA_STRING) {
            text = latin1ToUtf8(data, count);
        } else if (type == compoundText) {
            XTextProperty property{data, type, format, count};
            char **list = nullptr;
            int pieces = 0;
            if (Xutf8TextPropertyToTextList(display, &property, &list, &pieces) >= Success && list) {
                for (int i = 0; i < pieces; ++i)
                    text += list[i];
                XFreeStringList(list);
            }
        }
    }
    if (data)
        XFree(data);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return text;
}

std::string titleOf(Window window)
{
    std::string title = textProperty(window, netWmName);
    return title.empty() ? textProperty(window, XA_WM_NAME) : title;
}

// Titles and their changes reach us only where we ask for them, window by window.
void listenTo(Window window)
{
    XSelectInput(display, window, PropertyChangeMask);
}

bool wanted(const std::string &title)
{
    return !options.byName || title.empty() || title == options.name;
}

void onMap(Window window, long long when)
{
    auto found = windows.find(window);
    if (found == windows.end()) {
        // Created before "ready": its place and size are asked now.
        listenTo(window);
        XWindowAttributes attributes;
        lastRequestFailed = false;
        if (!XGetWindowAttributes(display, window, &attributes) || lastRequestFailed)
            return;
        Tracked fresh;
        fresh.x = attributes.x;
        fresh.y = attributes.y;
        fresh.width = attributes.width;
        fresh.height = attributes.height;
        found = windows.emplace(window, fresh).first;
    }
    Tracked &tracked = found->second;
    tracked.mapped = true;
    tracked.sampled = false;
    tracked.title = titleOf(window);
    tracked.reported = wanted(tracked.title);
    if (tracked.reported) {
        sayAt(when, "map 0x%lx %d %d %d %d %s", window, tracked.x, tracked.y, tracked.width, tracked.height,
              tracked.title.c_str());
    }
}

void onTitleChange(Window window, long long when)
{
    auto found = windows.find(window);
    if (found == windows.end() || !found->second.reported)
        return;
    Tracked &tracked = found->second;
    const std::string title = titleOf(window);
    if (title == tracked.title)
        return;
    tracked.title = title;
    sayAt(when, "title 0x%lx %s", window, title.c_str());
    if (!wanted(title))
        tracked.reported = false;
}

// The event as read at the time when; its lines carry that time, not the time of printing.
void handle(const XEvent &event, long long when)
{
    switch (event.type) {
    case CreateNotify: {
        const XCreateWindowEvent &created = event.xcreatewindow;
        if (created.parent != DefaultRootWindow(display))
            break;
        listenTo(created.window);
        Tracked fresh;
        fresh.x = created.x;
        fresh.y = created.y;
        fresh.width = created.width;
        fresh.height = created.height;
        windows[created.window] = fresh;
        break;
    }
    case MapNotify:
        if (event.xmap.event == DefaultRootWindow(display))
            onMap(event.xmap.window, when);
        break;
    case UnmapNotify: {
        if (event.xunmap.event != DefaultRootWindow(display))
            break;
        auto found = windows.find(event.xunmap.window);
        if (found == windows.end())
            break;
        found->second.mapped = false;
        if (found->second.reported)
            sayAt(when, "unmap 0x%lx", event.xunmap.window);
        break;
    }
    case DestroyNotify: {
        if (event.xdestroywindow.event != DefaultRootWindow(display))
            break;
        auto found = windows.find(event.xdestroywindow.window);
        if (found == windows.end())
            break;
        if (found->second.reported)
            sayAt(when, "destroy 0x%lx", event.xdestroywindow.window);
        windows.erase(found);
        break;
    }
    case ConfigureNotify: {
        const XConfigureEvent &configured = event.xconfigure;
        if (configured.event != DefaultRootWindow(display))
            break;
        auto found = windows.find(configured.window);
        if (found == windows.end())
            break;
        Tracked &tracked = found->second;
        if (tracked.x == configured.x && tracked.y == configured.y && tracked.width == configured.width &&
            tracked.height == configured.height) {
            break; // only its place in the stack changed
        }
        tracked.x = configured.x;
        tracked.y = configured.y;
        tracked.width = configured.width;
        tracked.height = configured.height;
        if (tracked.reported)
            sayAt(when, "configure 0x%lx %d %d %d %d", configured.window, configured.x, configured.y,
                  configured.width, configured.height);
        break;
    }
    case ReparentNotify:
        // Taken into another window (a window manager's frame): no longer a top-level window.
        // One taken into the root window is asked for at its map, as one from before "ready".
        if (event.xreparent.event == DefaultRootWindow(display) && event.xreparent.parent != event.xreparent.event)
            windows.erase(event.xreparent.window);
        break;
    case PropertyNotify:
        if (event.xproperty.atom == netWmName || event.xproperty.atom == XA_WM_NAME)
            onTitleChange(event.xproperty.window, when);
        break;
    default:
        break;
    }
}

void handlePending()
{
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event, nowMicroseconds());
    }
}

// A hash of a rectangle of pixels, FNV-1a in four lanes over two pixels at a time, so
// that a 1200x900 window takes well under a millisecond. Clears *uniform where two pixels
// differ.
std::uint64_t hashPixels(const XImage *image, int left, int top, int right, int bottom, bool *uniform)
{
    constexpr std::uint64_t start = 0xcbf29ce484222325ull, prime = 0x100000001b3ull;
    const std::uint32_t mask = image->depth >= 32 ? 0xffffffffu : (1u << image->depth) - 1;
    std::uint64_t lanes[4] = {start, start ^ 1, start ^ 2, start ^ 3};
    if (right <= left || bottom <= top)
        return start;
    if (image->bits_per_pixel == 32 && image->format == ZPixmap) {
        const std::uint64_t mask2 = std::uint64_t(mask) << 32 | mask;
        std::uint32_t first;
        std::memcpy(&first, image->data + std::size_t(top) * image->bytes_per_line + std::size_t(left) * 4, 4);
        const std::uint64_t reference = (std::uint64_t(first & mask) << 32) | (first & mask);
        std::uint64_t differs = 0;
        for (int y = top; y < bottom; ++y) {
            const char *row = image->data + std::size_t(y) * image->bytes_per_line + std::size_t(left) * 4;
            const int count = right - left;
            int x = 0;
            for (; x + 8 <= count; x += 8) {
                std::uint64_t words[4];
                std::memcpy(words, row + std::size_t(x) * 4, sizeof words);
                for (int lane = 0; lane < 4; ++lane) {
                    const std::uint64_t word = words[lane] & mask2;
                    differs |= word ^ reference;
                    lanes[lane] = (lanes[lane] ^ word) * prime;
                }
            }
            for (; x < count; ++x) {
                std::uint32_t pixel;
                std::memcpy(&pixel, row + std::size_t(x) * 4, 4);
                pixel &= mask;
                differs |= pixel ^ (first & mask);
                lanes[0] = (lanes[0] ^ pixel) * prime;
            }
        }
        if (uniform && differs)
            *uniform = false;
    } else {
        // Other pixel layouts than a virtual server's: slower, the same result.
        const std::uint32_t first = std::uint32_t(XGetPixel(const_cast<XImage *>(image), left, top)) & mask;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                const std::uint32_t pixel = std::uint32_t(XGetPixel(const_cast<XImage *>(image), x, y)) & mask;
                if (uniform && pixel != first)
                    *uniform = false;
                lanes[0] = (lanes[0] ^ pixel) * prime;
            }
        }
    }
    std::uint64_t hash = start;
    for (std::uint64_t value : {lanes[0], lanes[1], lanes[2], lanes[3], std::uint64_t(right - left),
                                std::uint64_t(bottom - top)}) {
        hash = (hash ^ value) * prime;
    }
    return hash;
}

// The image as a binary PPM file in the save folder; its path, or empty when it
// could not be written.
std::string save(Window window, Tracked &tracked, XImage *image)
{
    char name[64];
    std::snprintf(name, sizeof name, "/0x%lx-%d.ppm", window, tracked.saved++);
    const std::string path = options.saveFolder + name;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return std::string();
    std::fprintf(file, "P6\n%d %d\n255\n", image->width, image->height);
    std::string row(std::size_t(image->width) * 3, '\0');
    bool written = true;
    for (int y = 0; y < image->height && written; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            row[std::size_t(x) * 3] = char((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
            row[std::size_t(x) * 3 + 1] = char((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
            row[std::size_t(x) * 3 + 2] = char((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
        }
        written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    return std::fclose(file) == 0 && written ? path : std::string();
}

void sample(Window window, Tracked &tracked)
{
    // Only the part on the screen can be read; XGetImage fails for the rest.
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int screenHeight = DisplayHeight(display, DefaultScreen(display));
    const int left = tracked.x < 0 ? -tracked.x : 0;
    const int top = tracked.y < 0 ? -tracked.y : 0;
    const int right = std::min(tracked.width, screenWidth - tracked.x);
    const int bottom = std::min(tracked.height, screenHeight - tracked.y);
    if (right <= left || bottom <= top)
        return;
    const int width = right - left, height = bottom - top;

    lastRequestFailed = false;
    XImage *image = XGetImage(display, window, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    const long long when = nowMicroseconds();
    if (!image || lastRequestFailed) {
        if (image)
            XDestroyImage(image);
        return;
    }

    // The region in pixels of the window, then of the image.
    int regionLeft = 0, regionTop = 0, regionRight = 0, regionBottom = 0;
    if (options.hasRegion) {
        const double scaleX = tracked.width / 800.0, scaleY = tracked.height / 600.0;
        regionLeft = int(options.region.x * scaleX + 0.5) - left;
        regionTop = int(options.region.y * scaleY + 0.5) - top;
        regionRight = int((options.region.x + options.region.width) * scaleX + 0.5) - left;
        regionBottom = int((options.region.y + options.region.height) * scaleY + 0.5) - top;
    }

    bool uniform = true;
    const std::uint64_t whole = hashPixels(image, 0, 0, width, height, &uniform);
    const std::uint64_t region =
        options.hasRegion ? hashPixels(image, std::max(regionLeft, 0), std::max(regionTop, 0),
                                       std::min(regionRight, width), std::min(regionBottom, height), nullptr)
                          : 0;
    if (tracked.sampled && tracked.whole == whole && tracked.region == region) {
        XDestroyImage(image);
        return;
    }
    const std::string picture = options.saveFolder.empty() ? std::string() : save(window, tracked, image);
    XDestroyImage(image);
    tracked.sampled = true;
    tracked.whole = whole;
    tracked.region = region;
    char regionText[17] = "-";
    if (options.hasRegion)
        std::snprintf(regionText, sizeof regionText, "%016llx", static_cast<unsigned long long>(region));
    // The stamp is the pixels' own, not the time of printing.
    sayAt(when, "content 0x%lx %d %016llx %s%s%s", window, uniform ? 1 : 0, static_cast<unsigned long long>(whole),
          regionText, picture.empty() ? "" : " ", picture.c_str());
}

void sampleAll()
{
    for (auto &[window, tracked] : windows) {
        if (tracked.mapped && tracked.reported)
            sample(window, tracked);
    }
}

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "quorel_windowwatch: %s\nusage: quorel_windowwatch [--name TITLE] [--sample MS] "
                 "[--region X,Y,W,H] [--save DIR]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char **argv)
{
    Options parsed;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::printf("usage: quorel_windowwatch [--name TITLE] [--sample MS] [--region X,Y,W,H] [--save DIR]\n"
                        "(the output's format is at the top of windows/stories/windowwatch.cpp)\n");
            std::exit(0);
        }
        if (option != "--name" && option != "--sample" && option != "--region" && option != "--save")
            usage(("unknown option " + option).c_str());
        if (i + 1 >= argc)
            usage((option + " needs a value").c_str());
        const char *value = argv[++i];
        if (option == "--name") {
            parsed.byName = true;
            parsed.name = value;
        } else if (option == "--sample") {
            char *end = nullptr;
            const long ms = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || ms < 1 || ms > 60000)
                usage("--sample needs milliseconds from 1 to 60000");
            parsed.sampleMs = int(ms);
        } else if (option == "--save") {
            parsed.saveFolder = value;
        } else if (option == "--region") {
            Region &r = parsed.region;
            char tail = 0;
            if (std::sscanf(value, "%lf,%lf,%lf,%lf%c", &r.x, &r.y, &r.width, &r.height, &tail) != 4 || r.x < 0 ||
                r.y < 0 || r.width <= 0 || r.height <= 0) {
                usage("--region needs X,Y,W,H in 800x600 units, W and H above 0");
            }
            parsed.hasRegion = true;
        }
    }
    if (parsed.hasRegion && parsed.sampleMs == 0)
        usage("--region needs --sample");
    if (!parsed.saveFolder.empty() && parsed.sampleMs == 0)
        usage("--save needs --sample");
    return parsed;
}

} // namespace

int main(int argc, char **argv)
{
    options = parse(argc, argv);

    const char *name = std::getenv("DISPLAY");
    if (!name || !*name) {
        std::fprintf(stderr, "quorel_windowwatch: DISPLAY is not set: no X server to watch\n");
        return 2;
    }
    display = XOpenDisplay(name);
    if (!display) {
        std::fprintf(stderr, "quorel_windowwatch: cannot open the X display %s\n", name);
        return 2;
    }
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIoError);
    netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    utf8String = XInternAtom(display, "UTF8_STRING", False);
    compoundText = XInternAtom(display, "COMPOUND_TEXT", False);

    if (pipe(signalPipe) != 0) {
        std::fprintf(stderr, "quorel_windowwatch: no pipe for signals: %s\n", std::strerror(errno));
        return 2;
    }
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A closed reader shows as a failed write, which ends us with a line on stderr.
    signal(SIGPIPE, SIG_IGN);

    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // Once the server has the selection, every later map reaches us.
    XSync(display, False);
    say("ready");

    using clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(options.sampleMs);
    auto nextSample = clock::now() + interval;
    for (;;) {
        handlePending();
        int timeout = -1;
        if (options.sampleMs > 0) {
            const auto now = clock::now();
            if (now >= nextSample) {
                sampleAll();
                handlePending();
                nextSample += interval;
                // Behind (a slow read): the next one an interval from now, no burst.
                if (nextSample < clock::now())
                    nextSample = clock::now() + interval;
                continue;
            }
            timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(nextSample - now).count()) + 1;
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
            std::fprintf(stderr, "quorel_windowwatch: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds[1].revents & POLLIN) {
            handlePending(); // what came before the signal still counts
            say("end signal");
            XCloseDisplay(display);
            return 0;
        }
        // A connection that hung up shows in XPending, through onIoError.
    }
}
