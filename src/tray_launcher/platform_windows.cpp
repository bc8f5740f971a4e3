// Windows: notification-area icon with a popup menu and balloons, MessageBoxW, ShellExecuteW, the
// explicit AppUserModelID, console control events and restarting through CreateProcessW.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <shobjidl.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "tray_launcher/platform.hpp"
#include "tray_launcher/process.hpp"
#include "tray_launcher/tray_icon.hpp"
#include "zorovuder/core/utils/logging.hpp"

namespace tray_launcher {
namespace {

// Private messages from the WM_APP range. Apart from WM_TRAY, which the shell sends for the icon,
// they carry requests to the window's own thread, where wnd_proc acts on them.
constexpr UINT WM_TRAY = WM_APP + 1;
constexpr UINT WM_TRAY_QUIT = WM_APP + 2;
constexpr UINT WM_TRAY_SIGNAL = WM_APP + 3;
constexpr UINT WM_TRAY_SETUP = WM_APP + 4;
// TrackPopupMenu returns 0 when the menu is dismissed, so command ids start well above it.
constexpr UINT MENU_BASE = 1000;

std::vector<std::string>& stored_arguments() {
    static std::vector<std::string> args;
    return args;
}

// The first conversion call only measures, the second fills the buffer. Empty input returns early
// because MultiByteToWideChar treats a length of 0 as an error. The two UTF-8 bytes of "é" become
// one wide character.
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

HANDLE termination_event() {
    // An auto-reset event, initially unset: a console event that comes before the wait is
    // remembered, and one completed wait consumes it.
    static HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return ev;
}
// Atomic because Windows runs console_handler on a thread of its own. It is non-null only while
// run_tray_loop is running, and that decides which way a console event takes.
std::atomic<HWND> g_tray_window{nullptr};

// Hands the event to the tray window when its loop is running, otherwise to
// wait_for_termination_signal. Either way it ends as a stop request.
BOOL WINAPI console_handler(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (HWND w = g_tray_window.load())
                PostMessageW(w, WM_TRAY_SIGNAL, 0, 0);
            else
                SetEvent(termination_event());
            // Returning TRUE marks the event as handled, so the default handler, which would end
            // the process on Ctrl+C, is not reached.
            return TRUE;
        default:
            return FALSE;
    }
}

// Returns an icon the caller must destroy, or null when it cannot be made. The pixel data must not
// exceed width * height * 4 bytes, because the loop is bounded by the vector and not by the
// bitmap.
HICON icon_from_rgba(const RgbaImage& img) {
    BITMAPV5HEADER bi{};
    bi.bV5Size = sizeof(bi);
    bi.bV5Width = img.width;
    // A negative height makes the bitmap top-down, matching the row order of RgbaImage; a positive
    // one would turn the icon upside down.
    bi.bV5Height = -img.height;
    bi.bV5Planes = 1;
    bi.bV5BitCount = 32;
    bi.bV5Compression = BI_BITFIELDS;
    bi.bV5RedMask = 0x00FF0000;
    bi.bV5GreenMask = 0x0000FF00;
    bi.bV5BlueMask = 0x000000FF;
    bi.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP color =
        CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    if (!color) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    // The masks above put the bytes in memory as blue, green, red, alpha. An opaque red pixel
    // 255,0,0,255 is therefore written as 0,0,255,255.
    for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4) {
        out[i] = img.pixels[i + 2];
        out[i + 1] = img.pixels[i + 1];
        out[i + 2] = img.pixels[i];
        out[i + 3] = img.pixels[i + 3];
    }
    HBITMAP mask = CreateBitmap(img.width, img.height, 1, 1, nullptr);
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmMask = mask;
    ii.hbmColor = color;
    HICON icon = CreateIconIndirect(&ii);
    // CreateIconIndirect makes its own copies of both bitmaps, so these can go whether or not it
    // succeeded.
    DeleteObject(color);
    DeleteObject(mask);
    return icon;
}

// Everything runs through one hidden window. Its messages go to the thread that created it, so
// create_tray and run_tray_loop must be called on the same thread.
class WindowsPlatform : public Platform {
  public:
    WindowsPlatform() { SetConsoleCtrlHandler(console_handler, TRUE); }
    ~WindowsPlatform() override {
        // The shell knows the icon by its window, so the icon is removed while that window still
        // exists.
        remove_icon();
        if (hwnd_) DestroyWindow(hwnd_);
        if (icon_) DestroyIcon(icon_);
    }

    bool has_desktop() const override { return true; }

    void set_app_user_model_id(std::string_view id) override {
        if (FAILED(SetCurrentProcessExplicitAppUserModelID(widen(id).c_str())))
            throw std::runtime_error("SetCurrentProcessExplicitAppUserModelID failed");
    }

    void show_message(std::string_view title, std::string_view message) override {
        MessageBoxW(nullptr, widen(message).c_str(), widen(title).c_str(),
                    MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    }

    bool open_folder(const std::filesystem::path& folder) override {
        auto r = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", folder.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports success as a value above 32, typed as an instance handle only for
        // compatibility; smaller values are error codes.
        return r > 32;
    }
    bool open_url(std::string_view url) override {
        auto r = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        return r > 32;
    }

    void create_tray(std::string_view name, std::string_view tooltip, const RgbaImage& icon,
                     std::vector<TrayMenuItem> items) override {
        items_ = std::move(items);
        WNDCLASSW wc{};
        wc.lpfnWndProc = &WindowsPlatform::wnd_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"HalvexLabTrayWindow";
        RegisterClassW(&wc);
        // HWND_MESSAGE creates a message-only window, which is never shown and exists just to
        // receive the icon's callbacks and the posted requests.
        hwnd_ = CreateWindowW(wc.lpszClassName, widen(name).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
        if (!hwnd_) throw std::runtime_error("cannot create the tray window");
        // Messages sent during CreateWindowW come before this pointer is set; wnd_proc then finds
        // null and leaves them to DefWindowProcW.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        icon_ = icon_from_rgba(icon);
        nid_ = NOTIFYICONDATAW{};
        nid_.cbSize = sizeof(nid_);
        nid_.hWnd = hwnd_;
        nid_.uID = 1;
        nid_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        nid_.uCallbackMessage = WM_TRAY;
        nid_.hIcon = icon_;
        // szTip holds 128 wide characters including the terminator, hence the cut at 127.
        std::wstring tip = widen(tooltip).substr(0, 127);
        wcsncpy_s(nid_.szTip, tip.c_str(), _TRUNCATE);
    }

    void set_tray_visible(bool visible) override {
        if (!hwnd_) return;
        // Adding an icon that is already present would fail and throw, so added_ makes a repeated
        // show harmless.
        if (visible && !added_) {
            if (!Shell_NotifyIconW(NIM_ADD, &nid_)) throw std::runtime_error("Shell_NotifyIconW failed");
            added_ = true;
        } else if (!visible) {
            remove_icon();
        }
    }

    void notify(std::string_view text, std::string_view title) override {
        if (!added_) throw std::runtime_error("tray icon is not visible");
        // Works on a copy, so nid_ keeps the flags and fields needed to add or delete the icon.
        // With NIF_INFO alone the change touches only the balloon.
        NOTIFYICONDATAW n = nid_;
        n.uFlags = NIF_INFO;
        // The text and title buffers hold 256 and 64 wide characters with their terminators; a
        // text of 300 is cut to 255.
        wcsncpy_s(n.szInfo, widen(text).substr(0, 255).c_str(), _TRUNCATE);
        wcsncpy_s(n.szInfoTitle, widen(title).substr(0, 63).c_str(), _TRUNCATE);
        n.dwInfoFlags = NIIF_INFO;
        if (!Shell_NotifyIconW(NIM_MODIFY, &n)) throw std::runtime_error("balloon failed");
    }

    void run_tray_loop(const std::function<void()>& setup,
                       const std::function<void(TerminationRequest)>& on_signal) override {
        if (!hwnd_) throw std::runtime_error("tray icon was not created");
        setup_ = setup;
        on_signal_ = on_signal;
        g_tray_window = hwnd_;
        // Posted instead of called, so setup runs from wnd_proc once the loop below is turning.
        PostMessageW(hwnd_, WM_TRAY_SETUP, 0, 0);
        MSG msg;
        // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop. The null
        // window filter matters, because WM_QUIT belongs to the thread and not to a window.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        g_tray_window = nullptr;
    }

    void stop_tray() override {
        // Posting works from other threads. The quit itself has to run on the window's thread,
        // because PostQuitMessage only affects the queue of its caller.
        if (hwnd_) PostMessageW(hwnd_, WM_TRAY_QUIT, 0, 0);
    }

  private:
    // Does nothing when the icon is not shown, so the quit message and the destructor may both
    // call it.
    void remove_icon() {
        if (added_) {
            Shell_NotifyIconW(NIM_DELETE, &nid_);
            added_ = false;
        }
    }

    void show_menu() {
        HMENU menu = CreatePopupMenu();
        for (std::size_t i = 0; i < items_.size(); ++i) {
            UINT flags = MF_STRING | (items_[i].enabled ? MF_ENABLED : MF_GRAYED);
            // An entry's id is MENU_BASE plus its index: the third entry, index 2, gets 1002, and
            // subtracting the base below leads back to it.
            AppendMenuW(menu, flags, MENU_BASE + i, widen(items_[i].label).c_str());
        }
        POINT pt;
        GetCursorPos(&pt);
        // Without the foreground window being ours, the popup would stay open when the user clicks
        // elsewhere.
        SetForegroundWindow(hwnd_);
        // TPM_RETURNCMD makes the call wait and return the chosen id directly, so no WM_COMMAND
        // has to be handled.
        UINT cmd = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd_,
                                  nullptr);
        DestroyMenu(menu);
        if (cmd >= MENU_BASE && cmd < MENU_BASE + items_.size()) {
            auto& item = items_[cmd - MENU_BASE];
            try {
                if (item.enabled && item.action) item.action();
            } catch (...) {
                zorovuder::core::utils::get_logger("tray_launcher.platform")
                    ->error("Tray menu action '{}' failed.", item.label);
            }
        }
    }

    static LRESULT CALLBACK wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<WindowsPlatform*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) {
            switch (msg) {
                case WM_TRAY:
                    // The low word of lp carries the mouse message that hit the icon, so left and
                    // right clicks both open the menu.
                    if (LOWORD(lp) == WM_RBUTTONUP || LOWORD(lp) == WM_LBUTTONUP ||
                        LOWORD(lp) == WM_CONTEXTMENU)
                        self->show_menu();
                    return 0;
                case WM_TRAY_SETUP:
                    // Exceptions must not leave a window procedure, since the frames above it
                    // belong to Windows.
                    try {
                        if (self->setup_) self->setup_();
                    } catch (...) {
                    }
                    return 0;
                case WM_TRAY_SIGNAL:
                    try {
                        if (self->on_signal_) self->on_signal_(TerminationRequest::stop);
                    } catch (...) {
                    }
                    return 0;
                case WM_TRAY_QUIT:
                    self->remove_icon();
                    PostQuitMessage(0);
                    return 0;
            }
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    NOTIFYICONDATAW nid_{};
    bool added_ = false;
    std::vector<TrayMenuItem> items_;
    std::function<void()> setup_;
    std::function<void(TerminationRequest)> on_signal_;
};

}  // namespace

// LoadImageW with IMAGE_ICON reads icon files and scales them to 64 by 64; a file it cannot load
// gives nullopt. The result has the same packed RGBA layout as on Linux.
std::optional<RgbaImage> load_image_rgba(const std::filesystem::path& file) {
    HICON icon =
        static_cast<HICON>(LoadImageW(nullptr, file.wstring().c_str(), IMAGE_ICON, 64, 64, LR_LOADFROMFILE));
    if (!icon) return std::nullopt;
    ICONINFO ii{};
    // GetIconInfo creates new bitmaps that belong to the caller, which is why both are deleted
    // below in addition to the icon.
    GetIconInfo(icon, &ii);
    BITMAP bm{};
    GetObjectW(ii.hbmColor, sizeof(bm), &bm);
    RgbaImage img;
    img.width = bm.bmWidth;
    img.height = bm.bmHeight;
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height * 4);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = img.width;
    bi.bmiHeader.biHeight = -img.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(nullptr);
    int lines = GetDIBits(dc, ii.hbmColor, 0, img.height, img.pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    DestroyIcon(icon);
    // Tested only after the handles are released, so a short read frees them as well.
    if (lines != img.height) return std::nullopt;
    // GetDIBits delivers blue first; swapping bytes 0 and 2 of each pixel gives red first, so
    // 0,0,255,255 becomes 255,0,0,255.
    for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4) std::swap(img.pixels[i], img.pixels[i + 2]);
    return img;
}

// The desktop flag has no effect here, as this platform always reports a desktop.
std::unique_ptr<Platform> make_platform(bool) {
    return std::make_unique<WindowsPlatform>();
}

void set_program_arguments(int argc, char** argv) {
    // Clearing first makes a second call replace the arguments instead of appending to them.
    auto& args = stored_arguments();
    args.clear();
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}
const std::vector<std::string>& program_arguments() {
    return stored_arguments();
}

// Console events cannot be blocked per thread as signals can, so installing the handler takes the
// place of blocking. That also leaves nothing to undo in unblock_termination_signals.
void block_termination_signals() {
    SetConsoleCtrlHandler(console_handler, TRUE);
}
void unblock_termination_signals() {}
void mark_inherited_descriptors_cloexec() {}

// Waits without a time limit for console_handler to set the event. A restart is never reported
// here.
TerminationRequest wait_for_termination_signal() {
    WaitForSingleObject(termination_event(), INFINITE);
    return TerminationRequest::stop;
}

// Ignores its argument and takes the command line from Windows, which keeps the original quoting.
// Returns only with an error text; on success this process exits.
std::string replace_process(const std::vector<std::string>&) {
    // Re-run the same program file with the same command line; the new process runs the whole start.
    wchar_t exe[32768];
    DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
    if (n == 0) return "Restart failed: cannot read the program file";
    // Copied into a string of its own because CreateProcessW may write to the command-line buffer.
    std::wstring cmdline = GetCommandLineW();
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // Handle inheritance is FALSE, so the new process does not receive a listening socket of this
    // one.
    if (!CreateProcessW(exe, cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return "Restart failed: CreateProcessW error " + std::to_string(GetLastError());
    // Closing these handles only gives up our references; the new process keeps running.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ExitProcess(0);
}

// Folders and addresses are opened through ShellExecuteW here, so this starts nothing and only
// returns an error text.
SpawnResult spawn_and_check(const std::vector<std::string>&, double) {
    SpawnResult r;
    r.error = "not used on Windows";
    return r;
}

}  // namespace tray_launcher
#endif  // _WIN32
