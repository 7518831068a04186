#include "firstframe.h"
#include "frameplacement.h"
#include "systemfunction_win.h"

#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

namespace Gdip = Gdiplus::DllExports;

// The frame's picture in the program's resources, and its window's class.
const wchar_t pictureName[] = L"QUOREL_FIRST_FRAME";
const wchar_t windowClass[] = L"QuorelFirstFrame";
// The title the live window has, from the form; the window size in Qt's pixels.
const wchar_t windowTitle[] = L"" QUOREL_WINDOW_TITLE;
constexpr int windowWidth = QUOREL_WINDOW_WIDTH;
constexpr int windowHeight = QUOREL_WINDOW_HEIGHT;

// A thread message to the frame's thread: destroy the window and end. wParam is
// the live window, which keeps the activation, or null.
constexpr UINT leaveMessage = WM_APP + 1;
// How long the main thread waits for the frame to be painted, and at the end for
// its thread: a frame that cannot come must not hold the launcher up.
constexpr DWORD paintTimeout = 5000;
constexpr DWORD endTimeout = 5000;

struct Frame
{
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    // Set once the frame is painted, or its thread has given up.
    HANDLE ready = nullptr;
    HWND window = nullptr;
    // The picture at the window's size, in a memory device context: painting it
    // is one copy, with nothing left to load or decode.
    HDC picture = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previousBitmap = nullptr;
    ScreenRect place;
    bool leaving = false;
};
Frame frame;

ScreenRect screenRect(const RECT &rect)
{
    return { int(rect.left), int(rect.top), int(rect.right - rect.left), int(rect.bottom - rect.top) };
}

// The monitor Qt shows a window without parent on: the one under the mouse
// pointer when there are several, otherwise the only one.
HMONITOR targetMonitor()
{
    POINT point = { 0, 0 };
    if (GetSystemMetrics(SM_CMONITORS) > 1)
        GetCursorPos(&point);
    return MonitorFromPoint(point, MONITOR_DEFAULTTOPRIMARY);
}

// The monitor's dots per inch as Qt reads them: the monitor's own from Windows
// 8.1 on (shcore.dll, which Windows 7 does not have), the system's before.
UINT monitorDpi(HMONITOR monitor)
{
    typedef HRESULT(WINAPI * GetDpiForMonitorFunction)(HMONITOR, int, UINT *, UINT *);
    const int effectiveDpi = 0;
    UINT dpiX = 0;
    UINT dpiY = 0;
    // By its full path: the program's own folder, a disc, is searched for no DLL.
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length > 0 && length + 12 < MAX_PATH) {
        std::wcscat(path, L"\\shcore.dll");
        if (const HMODULE shcore = LoadLibraryW(path)) {
            const auto dpiForMonitor = systemFunction<GetDpiForMonitorFunction>(shcore, "GetDpiForMonitor");
            if (!dpiForMonitor || FAILED(dpiForMonitor(monitor, effectiveDpi, &dpiX, &dpiY)))
                dpiX = 0;
            FreeLibrary(shcore);
        }
    }
    if (dpiX == 0) {
        const HDC screen = GetDC(nullptr);
        dpiX = UINT(GetDeviceCaps(screen, LOGPIXELSX));
        ReleaseDC(nullptr, screen);
    }
    return dpiX;
}

// Where the live window will be: the same rule as Qt's, on the same monitor.
bool findPlace()
{
    const HMONITOR monitor = targetMonitor();
    MONITORINFO info;
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info))
        return false;
    frame.place = launcherWindowPlacement(int(monitorDpi(monitor)), screenRect(info.rcMonitor), screenRect(info.rcWork),
                                          windowWidth, windowHeight);
    return frame.place.width > 0 && frame.place.height > 0;
}

// The decoded picture's pixels, copied as they are when it has the window's size:
// no resampling can change one of them.
bool copyPixels(Gdiplus::GpBitmap *image, void *bits)
{
    Gdiplus::Rect whole(0, 0, frame.place.width, frame.place.height);
    Gdiplus::BitmapData data;
    if (Gdip::GdipBitmapLockBits(image, &whole, Gdiplus::ImageLockModeRead, PixelFormat32bppRGB, &data) != Gdiplus::Ok)
        return false;
    const int rowBytes = frame.place.width * 4;
    for (int y = 0; y < frame.place.height; ++y)
        std::memcpy(static_cast<char *>(bits) + y * rowBytes, static_cast<const char *>(data.Scan0) + y * data.Stride, rowBytes);
    Gdip::GdipBitmapUnlockBits(image, &data);
    return true;
}

// At another scale, the picture stretched into the window's whole rectangle, its
// edges continued rather than faded.
bool scalePicture(Gdiplus::GpBitmap *image, UINT width, UINT height)
{
    Gdiplus::GpGraphics *graphics = nullptr;
    if (Gdip::GdipCreateFromHDC(frame.picture, &graphics) != Gdiplus::Ok)
        return false;
    Gdiplus::GpImageAttributes *attributes = nullptr;
    Gdip::GdipCreateImageAttributes(&attributes);
    Gdip::GdipSetImageAttributesWrapMode(attributes, Gdiplus::WrapModeTileFlipXY, 0, FALSE);
    Gdip::GdipSetInterpolationMode(graphics, Gdiplus::InterpolationModeHighQualityBicubic);
    Gdip::GdipSetPixelOffsetMode(graphics, Gdiplus::PixelOffsetModeHalf);
    const bool drawn = Gdip::GdipDrawImageRectRectI(graphics, image, 0, 0, frame.place.width, frame.place.height, 0, 0,
                                                    INT(width), INT(height), Gdiplus::UnitPixel, attributes, nullptr,
                                                    nullptr) == Gdiplus::Ok;
    Gdip::GdipDisposeImageAttributes(attributes);
    Gdip::GdipDeleteGraphics(graphics);
    return drawn;
}

// Decodes the picture from the stream into frame.picture, at the window's size.
bool drawPicture(IStream *stream)
{
    Gdiplus::GpBitmap *image = nullptr;
    if (Gdip::GdipCreateBitmapFromStream(stream, &image) != Gdiplus::Ok)
        return false;
    UINT width = 0;
    UINT height = 0;
    Gdip::GdipGetImageWidth(image, &width);
    Gdip::GdipGetImageHeight(image, &height);

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = frame.place.width;
    info.bmiHeader.biHeight = -frame.place.height; // top row first, as GDI+ hands them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    frame.bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    frame.picture = CreateCompatibleDC(nullptr);
    bool drawn = false;
    if (frame.bitmap && frame.picture) {
        frame.previousBitmap = SelectObject(frame.picture, frame.bitmap);
        drawn = int(width) == frame.place.width && int(height) == frame.place.height ? copyPixels(image, bits)
                                                                                      : scalePicture(image, width, height);
    }
    Gdip::GdipDisposeImage(image);
    return drawn;
}

// The picture from the program's resources, through GDI+, which is shut down
// again before the frame is shown: nothing of it is left to run later.
bool loadPicture()
{
    const HRSRC found = FindResourceW(nullptr, pictureName, MAKEINTRESOURCEW(10)); // RT_RCDATA
    const HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void *bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(nullptr, found) : 0;
    if (!bytes || size == 0)
        return false;
    IStream *stream = SHCreateMemStream(static_cast<const BYTE *>(bytes), UINT(size));
    if (!stream)
        return false;
    bool drawn = false;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) {
        drawn = drawPicture(stream);
        Gdiplus::GdiplusShutdown(token);
    }
    stream->Release();
    return drawn;
}

void releasePicture()
{
    if (frame.picture) {
        SelectObject(frame.picture, frame.previousBitmap);
        DeleteDC(frame.picture);
        frame.picture = nullptr;
    }
    if (frame.bitmap) {
        DeleteObject(frame.bitmap);
        frame.bitmap = nullptr;
    }
}

LRESULT CALLBACK frameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        const HDC target = BeginPaint(window, &paint);
        BitBlt(target, 0, 0, frame.place.width, frame.place.height, frame.picture, 0, 0, SRCCOPY);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_CLOSE:
        // Closing, like Escape and clicks, is the live window's to handle once it
        // shows; before that there is nothing to close.
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool createWindow()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW type = {};
    type.cbSize = sizeof type;
    type.lpfnWndProc = frameProcedure;
    type.hInstance = instance;
    // The program's icon, as Qt gives it to the live window.
    type.hIcon = static_cast<HICON>(LoadImageW(instance, L"IDI_ICON1", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                               GetSystemMetrics(SM_CYICON), 0));
    type.hIconSm = static_cast<HICON>(LoadImageW(instance, L"IDI_ICON1", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
    type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    type.lpszClassName = windowClass;
    if (!RegisterClassExW(&type))
        return false;
    // A plain popup, as Qt makes the frameless live window: no frame, not topmost.
    frame.window = CreateWindowExW(0, windowClass, windowTitle, WS_POPUP, frame.place.x, frame.place.y,
                                   frame.place.width, frame.place.height, nullptr, nullptr, instance, nullptr);
    return frame.window != nullptr;
}

// The live window has taken over, or the process ends: the frame's window goes.
// Should the frame still be the active window, the activation goes to the live
// window first, so that its going activates no other program's window.
void leave(HWND liveWindow)
{
    if (liveWindow && GetForegroundWindow() == frame.window)
        SetForegroundWindow(liveWindow);
    DestroyWindow(frame.window);
    frame.window = nullptr;
}

DWORD WINAPI frameThread(void *)
{
    // Everything that loads a DLL or decodes happens here, before the frame is shown.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the thread's message queue, for leaveMessage
    if (!findPlace() || !loadPicture() || !createWindow()) {
        SetEvent(frame.ready);
        releasePicture();
        return 0;
    }
    ShowWindow(frame.window, SW_SHOWNORMAL);
    UpdateWindow(frame.window);
    GdiFlush();
    SetEvent(frame.ready);

    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == leaveMessage) {
            leave(reinterpret_cast<HWND>(message.wParam));
            break;
        }
        DispatchMessageW(&message);
    }
    releasePicture();
    return 0;
}

// Waits for handle, while answering what other threads send to this one's
// windows: the frame's going can send the live window an activation.
void waitAnswering(HANDLE handle, DWORD timeout)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD waited = GetTickCount() - start;
        if (waited >= timeout)
            return;
        const DWORD woken = MsgWaitForMultipleObjects(1, &handle, FALSE, timeout - waited, QS_SENDMESSAGE);
        if (woken != WAIT_OBJECT_0 + 1)
            return;
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// On the C runtime's exit-time list: the frame's thread ends, its window
// destroyed, before exit kills the other threads.
void endFrame()
{
    if (!frame.thread)
        return;
    if (!frame.leaving) {
        frame.leaving = true;
        PostThreadMessageW(frame.threadId, leaveMessage, 0, 0);
    }
    waitAnswering(frame.thread, endTimeout);
    CloseHandle(frame.thread);
    frame.thread = nullptr;
}

} // namespace

void FirstFrame::show()
{
    frame.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!frame.ready || std::atexit(endFrame) != 0)
        return;
    frame.thread = CreateThread(nullptr, 0, frameThread, nullptr, 0, &frame.threadId);
    if (!frame.thread)
        return;
    const HANDLE either[2] = { frame.ready, frame.thread };
    WaitForMultipleObjects(2, either, FALSE, paintTimeout);
}

void FirstFrame::handOver(void *liveWindow)
{
    if (!frame.thread || frame.leaving)
        return;
    frame.leaving = true;
    PostThreadMessageW(frame.threadId, leaveMessage, reinterpret_cast<WPARAM>(liveWindow), 0);
}
