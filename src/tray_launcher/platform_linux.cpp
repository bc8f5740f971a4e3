// Linux: a GTK desktop with an AppIndicator tray icon and libnotify balloons when a display can be
// opened; otherwise headless (messages on standard error and in the log, no tray).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "tray_launcher/platform.hpp"
#include "tray_launcher/process.hpp"
#include "tray_launcher/tray_icon.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/runtime_paths.hpp"

namespace tray_launcher {
namespace {

auto logger() {
    return zorovuder::core::utils::get_logger("tray_launcher.platform");
}

// std::endl flushes, so the text is visible at once even when standard error is redirected.
// Exceptions from the logger pass through; show_message catches them, notify does not.
void print_message(std::string_view title, std::string_view message) {
    std::cerr << "[" << title << "] " << message << std::endl;
    logger()->info("{}: {}", title, message);
}

// The tray calls that need a desktop throw, while hiding and stopping do nothing. A caller has to
// look at has_desktop() or catch the failure, and then wait with wait_for_termination_signal()
// instead of the tray loop.
class HeadlessPlatform : public Platform {
  public:
    bool has_desktop() const override { return false; }
    void set_app_user_model_id(std::string_view) override {
        throw std::runtime_error("no application user-model identifier on this platform");
    }
    void show_message(std::string_view title, std::string_view message) override {
        try {
            print_message(title, message);
        } catch (...) {
        }
    }
    // Without a desktop there is nobody to show a browser or file manager to.
    bool open_folder(const std::filesystem::path&) override { return false; }
    bool open_url(std::string_view) override { return false; }
    void create_tray(std::string_view, std::string_view, const RgbaImage&,
                     std::vector<TrayMenuItem>) override {
        throw std::runtime_error("no desktop session for a tray icon");
    }
    void set_tray_visible(bool) override {}
    void notify(std::string_view text, std::string_view title) override { print_message(title, text); }
    void run_tray_loop(const std::function<void()>&,
                       const std::function<void(TerminationRequest)>&) override {
        throw std::runtime_error("no desktop session for a tray icon");
    }
    void stop_tray() override {}
};

// Needs GTK to be initialised already, which make_platform ensures through display_available.
// create_tray must come before run_tray_loop, and the object has to outlive the loop because GLib
// and the menu hold plain pointers to it.
class GtkPlatform : public Platform {
  public:
    // A failed notify_init does not stop construction; the result is kept, and notify() throws
    // later on its account.
    GtkPlatform() { notify_ok_ = notify_init("Halvex Lab"); }
    ~GtkPlatform() override {
        if (!icon_file_.empty()) std::remove(icon_file_.c_str());
    }

    bool has_desktop() const override { return true; }

    void set_app_user_model_id(std::string_view) override {
        throw std::runtime_error("no application user-model identifier on this platform");
    }

    // gtk_dialog_run spins its own nested loop, so a message can be shown before run_tray_loop has
    // started. The views are copied into strings because GTK expects terminated text.
    void show_message(std::string_view title, std::string_view message) override {
        try {
            logger()->info("{}: {}", title, message);
            std::string text(message);
            // The message goes in as an argument of "%s", so a percent sign in it is not read as a
            // format directive.
            GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                       GTK_BUTTONS_OK, "%s", text.c_str());
            std::string t(title);
            gtk_window_set_title(GTK_WINDOW(dialog), t.c_str());
            gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
            gtk_dialog_run(GTK_DIALOG(dialog));
            // The window only disappears once its events are handled, and perhaps no main loop is
            // running yet, so the pending ones are processed right here.
            gtk_widget_destroy(dialog);
            while (gtk_events_pending()) gtk_main_iteration();
        } catch (...) {
        }
    }

    bool open_folder(const std::filesystem::path& folder) override {
        return spawn_and_check({"xdg-open", folder.string()}).ok();
    }
    bool open_url(std::string_view url) override {
        return spawn_and_check({"xdg-open", std::string(url)}).ok();
    }

    void create_tray(std::string_view name, std::string_view tooltip, const RgbaImage& icon,
                     std::vector<TrayMenuItem> items) override {
        items_ = std::move(items);
        // The image must be on disk before the indicator is created, since the indicator is given
        // a name and a folder rather than pixels.
        icon_file_ = write_icon_file(icon);
        std::filesystem::path icon_path(icon_file_);
        std::string id(name);
        for (auto& c : id)
            if (c == ' ') c = '-';
        // The icon name is the file name without its extension: for process 1234 it is
        // "halvex-lab-tray-1234", looked up in the folder set as theme path just below.
        indicator_ = app_indicator_new(id.c_str(), icon_path.stem().c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator_) throw std::runtime_error("app_indicator_new failed");
        app_indicator_set_icon_theme_path(indicator_, icon_path.parent_path().c_str());
        app_indicator_set_icon_full(indicator_, icon_path.stem().c_str(), std::string(tooltip).c_str());
        app_indicator_set_title(indicator_, std::string(tooltip).c_str());

        GtkWidget* menu = gtk_menu_new();
        for (std::size_t i = 0; i < items_.size(); ++i) {
            GtkWidget* mi = gtk_menu_item_new_with_label(items_[i].label.c_str());
            gtk_widget_set_sensitive(mi, items_[i].enabled ? TRUE : FALSE);
            if (items_[i].enabled) {
                // The item carries its position in items_, which on_activate reads back. Index 0
                // is stored as a null pointer and still reads back as 0. Disabled entries get no
                // handler at all.
                g_object_set_data(G_OBJECT(mi), "halvex-index", GSIZE_TO_POINTER(i));
                g_signal_connect(mi, "activate", G_CALLBACK(&GtkPlatform::on_activate), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
        }
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    }

    void set_tray_visible(bool visible) override {
        if (indicator_)
            app_indicator_set_status(indicator_,
                                     visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    }

    void notify(std::string_view text, std::string_view title) override {
        if (!notify_ok_) throw std::runtime_error("notifications are not available");
        NotifyNotification* n = notify_notification_new(std::string(title).c_str(), std::string(text).c_str(),
                                                        icon_file_.empty() ? nullptr : icon_file_.c_str());
        GError* err = nullptr;
        gboolean ok = notify_notification_show(n, &err);
        // Released before the result is tested, so neither path leaks the notification; err is
        // owned separately and stays valid.
        g_object_unref(n);
        if (!ok) {
            // The text is copied before g_error_free releases the memory it points to.
            std::string msg = err ? err->message : "notification failed";
            if (err) g_error_free(err);
            throw std::runtime_error(msg);
        }
    }

    // Signals arrive as ordinary GLib callbacks, so on_signal may do work that a raw signal
    // handler could not. The calling thread stays here until stop_tray, and both callbacks are
    // copied into members for the static functions to reach.
    void run_tray_loop(const std::function<void()>& setup,
                       const std::function<void(TerminationRequest)>& on_signal) override {
        if (!indicator_) throw std::runtime_error("tray icon was not created");
        setup_ = setup;
        on_signal_ = on_signal;
        guint sources[] = {
            g_unix_signal_add(SIGINT, &GtkPlatform::on_unix_signal,
                              new SignalTag{this, TerminationRequest::stop}),
            g_unix_signal_add(SIGTERM, &GtkPlatform::on_unix_signal,
                              new SignalTag{this, TerminationRequest::stop}),
            g_unix_signal_add(SIGHUP, &GtkPlatform::on_unix_signal,
                              new SignalTag{this, TerminationRequest::restart}),
        };
        // Queued rather than called, so setup runs only once gtk_main is turning.
        g_idle_add(&GtkPlatform::on_setup, this);
        running_ = true;
        // The launcher blocks these signals at startup, so one may already be pending. Unblocking
        // before the sources above exist would let its default action end the process.
        unblock_termination_signals();
        // The idle callback of an early stop may already have run, for instance while a dialog was
        // open, with no gtk_main to quit. The flag covers that case. It is never reset, so after a
        // stop the loop cannot be entered again on this object.
        if (!stop_requested_) gtk_main();
        // Blocked before the sources are removed, so that a signal arriving in between stays
        // pending.
        block_termination_signals();
        running_ = false;
        for (guint s : sources) g_source_remove(s);
    }

    // Callable from other threads because it only sets an atomic flag and queues an idle callback;
    // the GTK calls then happen on the loop's thread.
    void stop_tray() override {
        stop_requested_ = true;
        g_idle_add(
            [](gpointer self) -> gboolean {
                auto* p = static_cast<GtkPlatform*>(self);
                p->set_tray_visible(false);
                // gtk_main_quit is only valid inside a running gtk_main, so the level is checked
                // first.
                if (gtk_main_level() > 0) gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            this);
    }

  private:
    // A GLib callback receives one pointer and not the signal number, so each source gets a tag
    // pairing the platform with the request its signal stands for.
    struct SignalTag {
        GtkPlatform* self;
        TerminationRequest request;
    };

    static gboolean on_unix_signal(gpointer data) {
        auto* tag = static_cast<SignalTag*>(data);
        // An exception must not unwind through GLib's C frames, so it ends here; on_setup does the
        // same.
        try {
            if (tag->self->on_signal_) tag->self->on_signal_(tag->request);
        } catch (...) {
        }
        // Keeping the source lets a repeated signal through and leaves its id valid for
        // g_source_remove after the loop.
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_setup(gpointer data) {
        auto* self = static_cast<GtkPlatform*>(data);
        try {
            if (self->setup_) self->setup_();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }

    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<GtkPlatform*>(data);
        std::size_t i = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "halvex-index"));
        // Guards against an index outside items_ and against an entry without an action, since
        // calling an empty std::function would throw.
        if (i >= self->items_.size() || !self->items_[i].action) return;
        try {
            self->items_[i].action();
        } catch (const std::exception& e) {
            logger()->error("Tray menu action '{}' failed: {}", self->items_[i].label, e.what());
        } catch (...) {
            logger()->error("Tray menu action '{}' failed.", self->items_[i].label);
        }
    }

    // AppIndicator and libnotify take icons by file: write the image as PNG into a private folder.
    static std::string write_icon_file(const RgbaImage& icon) {
        std::filesystem::path dir;
        // An XDG_RUNTIME_DIR that is set but empty counts as unset, which would otherwise give a
        // path relative to the working directory.
        if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
            dir = run;
        else
            dir = zorovuder::core::utils::temp_dir();
        dir /= "halvex-lab";
        // The error code only keeps create_directories from throwing. If the folder is really
        // missing, gdk_pixbuf_save fails below and reports it.
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // The process id keeps two running instances from overwriting each other's image.
        std::filesystem::path file = dir / ("halvex-lab-tray-" + std::to_string(getpid()) + ".png");
        // The pixbuf borrows the caller's pixels without copying, so icon must stay alive until
        // the unref below. It expects width * height * 4 bytes without row padding; 64 by 64
        // pixels make 256 bytes per row and 16384 in all.
        GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
        if (!pb) throw std::runtime_error("cannot build the tray image");
        GError* err = nullptr;
        gboolean ok = gdk_pixbuf_save(pb, file.c_str(), "png", &err, nullptr);
        g_object_unref(pb);
        if (!ok) {
            std::string msg = err ? err->message : "cannot write the tray image";
            if (err) g_error_free(err);
            throw std::runtime_error(msg);
        }
        return file.string();
    }

    AppIndicator* indicator_ = nullptr;
    // Menu items refer to these entries by index, so the order must not change once create_tray
    // has built the menu.
    std::vector<TrayMenuItem> items_;
    std::string icon_file_;
    bool notify_ok_ = false;
    std::function<void()> setup_;
    std::function<void(TerminationRequest)> on_signal_;
    std::atomic<bool> running_{false};
    // Atomic because stop_tray may set it on another thread while run_tray_loop is about to read
    // it.
    std::atomic<bool> stop_requested_{false};
};

// Without either display variable GTK is not touched at all. gtk_init_check reports failure
// instead of ending the process, and its success is also the initialisation GtkPlatform depends
// on.
bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if (!(x && *x) && !(w && *w)) return false;
    return gtk_init_check(nullptr, nullptr) == TRUE;
}

}  // namespace

std::optional<RgbaImage> load_image_rgba(const std::filesystem::path& file) {
    GError* err = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), &err);
    if (!pb) {
        if (err) g_error_free(err);
        return std::nullopt;
    }
    // Yields a new four-channel pixbuf whether or not the source had alpha: existing alpha is
    // kept, otherwise pixels become opaque. The source can therefore be released at once.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    g_object_unref(pb);
    if (!rgba) return std::nullopt;
    RgbaImage img;
    img.width = gdk_pixbuf_get_width(rgba);
    img.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* src = gdk_pixbuf_read_pixels(rgba);
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height * 4);
    for (int y = 0; y < img.height; ++y) {
        // Rows in the pixbuf may be padded, so each is copied from its stride offset into a
        // tightly packed one. For a width of 3, row 1 lands at byte 12.
        std::copy_n(src + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(img.width) * 4,
                    img.pixels.begin() + static_cast<std::ptrdiff_t>(y) * img.width * 4);
    }
    g_object_unref(rgba);
    return img;
}

std::unique_ptr<Platform> make_platform(bool allow_desktop) {
    // allow_desktop is tested first, so passing false also leaves GTK uninitialised.
    if (allow_desktop && display_available()) return std::make_unique<GtkPlatform>();
    return std::make_unique<HeadlessPlatform>();
}

}  // namespace tray_launcher
