// Launcher parts that need no application: bind settings, addresses, the port probe, the tray menu,
// "Clear saved password", the tray image and the opener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tray_launcher/launcher.hpp"
#include "tray_launcher/process.hpp"
#include "tray_launcher/tray_icon.hpp"
#include "zorovuder/ui/resources/resources.hpp"

using namespace tray_launcher;
namespace fs = std::filesystem;

namespace {

// Checks launcher helpers that need no running application, by calling them directly and comparing
// exact results. Settings are injected as a callback over a map, where a missing key gives
// nullopt, so that unset and blank values can be told apart. Where the code under test touches the
// system, the tests use the real thing: loopback sockets, files in the temp folder named with the
// process id so that parallel runs don't collide, and short child processes.
SettingReader settings(std::map<std::string, std::string> m) {
    return [m](const std::string& key) -> std::optional<std::string> {
        auto it = m.find(key);
        if (it == m.end()) return std::nullopt;
        return it->second;
    };
}

// A listening socket on an ephemeral loopback port.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        // Order matters: bind with port 0 lets the kernel choose a free port, and only afterwards
        // can getsockname read the choice back into the address.
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        // Nobody calls accept. The kernel completes handshakes for queued connections by itself,
        // which is enough for a probe to see the port as busy.
        listen(fd, 4);
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
};

// The number is not reserved once this returns: the listener is closed, so a connection to it is
// refused until someone binds it.
int free_port() {
    Listener l;
    return l.port;  // closed again when l goes out of scope
}

}  // namespace

// A blank, zero or non-integer port falls back to 8050 silently, while a whole number outside the
// valid range, such as 70000 or -3, falls back with a note. A host refused by the LAN or name
// checks also leaves a note.
TEST(BindSettings, TableOfSettings) {
    struct Case {
        std::map<std::string, std::string> s;
        std::string host;
        int port;
        bool noted;
    };
    const std::vector<Case> cases = {
        {{}, "127.0.0.1", 8050, false},
        {{{"external_db_bind_host", "  "}, {"external_db_port_http", ""}}, "127.0.0.1", 8050, false},
        {{{"external_db_port_http", " 8123 "}}, "127.0.0.1", 8123, false},
        {{{"external_db_port_http", "0"}}, "127.0.0.1", 8050, false},
        {{{"external_db_port_http", "abc"}}, "127.0.0.1", 8050, false},
        {{{"external_db_port_http", "80.5"}}, "127.0.0.1", 8050, false},
        {{{"external_db_port_http", "70000"}}, "127.0.0.1", 8050, true},
        {{{"external_db_port_http", "-3"}}, "127.0.0.1", 8050, true},
        {{{"external_db_bind_host", "localhost"}}, "localhost", 8050, false},
        {{{"external_db_bind_host", "127.0.0.2"}}, "127.0.0.2", 8050, false},
        // LAN exposure needs the administrator's switch.
        {{{"external_db_bind_host", "0.0.0.0"}}, "127.0.0.1", 8050, true},
        {{{"external_db_bind_host", "0.0.0.0"}, {"external_db_allow_lan", "true"}}, "0.0.0.0", 8050, false},
        {{{"external_db_bind_host", "labpc.local"}, {"external_db_allow_lan", "on"}},
         "labpc.local",
         8050,
         false},
        {{{"external_db_bind_host", "0.0.0.0"}, {"external_db_allow_lan", "false"}}, "127.0.0.1", 8050, true},
        // Not an address nor a host name: never handed to the server or the browser.
        {{{"external_db_bind_host", "a b"}, {"external_db_allow_lan", "1"}}, "127.0.0.1", 8050, true},
        {{{"external_db_bind_host", "x;rm -rf ~"}, {"external_db_allow_lan", "1"}}, "127.0.0.1", 8050, true},
        {{{"external_db_bind_host", "999.1.1.1"}, {"external_db_allow_lan", "1"}}, "127.0.0.1", 8050, true},
    };
    for (const auto& c : cases) {
        BindSettings b = read_bind_settings(settings(c.s));
        // The label shows just the first key in map order. "external_db_allow_lan" sorts before
        // "external_db_bind_host", so a failing row that sets both is labelled by its switch, not
        // by its host. The empty map needs its own text because begin() may not be dereferenced
        // there.
        std::string label = c.s.empty() ? "{}" : c.s.begin()->first + "=" + c.s.begin()->second;
        EXPECT_EQ(b.host, c.host) << label;
        EXPECT_EQ(b.port, c.port) << label;
        // Whether a note exists is compared, not its wording, so messages can be reworded freely.
        EXPECT_EQ(!b.notes.empty(), c.noted) << label;
    }
}

// A reader that throws must not stop the launcher: the exception is absorbed and both values take
// their defaults.
TEST(BindSettings, UnreadableSettingsGiveDefaults) {
    BindSettings b = read_bind_settings([](const std::string&) -> std::optional<std::string> {
        throw std::runtime_error("database is locked");
    });
    EXPECT_EQ(b.host, "127.0.0.1");
    EXPECT_EQ(b.port, 8050);
}

TEST(UiUrl, AnyAddressBecomesLoopback) {
    // The wildcard address is for binding, not for connecting, so the browser gets loopback
    // instead. A named host is kept as it is.
    EXPECT_EQ(ui_url("0.0.0.0", 8050), "http://127.0.0.1:8050");
    EXPECT_EQ(ui_url("localhost", 8051), "http://localhost:8051");
    // An IPv6 literal needs brackets, or its colons would run into the one before the port.
    EXPECT_EQ(ui_url("::1", 8050), "http://[::1]:8050");
}

TEST(StartupFailureMessage, NamesTheLogsFolder) {
    EXPECT_EQ(startup_failure_message("Failed to initialize internal database.", "/var/tmp/logs"),
              "Failed to initialize internal database.\n\nLogs: /var/tmp/logs");
}

TEST(PortProbe, AcceptedRefusedAndUnresolvable) {
    Listener l;
    EXPECT_TRUE(is_port_busy("127.0.0.1", l.port));
    EXPECT_TRUE(is_port_busy("0.0.0.0", l.port));  // probed on 127.0.0.1
    // The helper's listener is already closed when the probe runs, so the connection is refused
    // and the port counts as free.
    EXPECT_FALSE(is_port_busy("127.0.0.1", free_port()));
    // The "invalid" top-level domain is reserved and does not resolve. An unresolvable host is an
    // exception, so callers can't mistake it for a free port.
    EXPECT_THROW(is_port_busy("no-such-host.invalid", 8050), std::runtime_error);
}

TEST(TrayMenu, EntriesInOrder) {
    int opened = 0;
    TrayActions a;
    // Just this action is assigned, so it is the one entry the test invokes.
    a.open_ui = [&] { ++opened; };
    auto items = build_tray_menu(a);
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& i : items) got.emplace_back(i.label, i.enabled);
    // The first two entries are disabled because they only inform. The version is part of the
    // expected label, so a version change must be made here too.
    std::vector<std::pair<std::string, bool>> want = {
        {"Status: Running", false}, {"Version: 1.1.1", false},      {"Open UI", true},   {"Restart", true},
        {"Show logs folder", true}, {"Clear saved password", true}, {"Stop/Exit", true},
    };
    EXPECT_EQ(got, want);
    // Index 2 is "Open UI" in the list checked above; the counter proves that the entry is wired
    // to open_ui.
    items[2].action();
    EXPECT_EQ(opened, 1);
}

TEST(ClearSavedPassword, DeletesOnlyANamedTarget) {
    std::vector<std::string> deleted;
    // Records what would be deleted, so the test can check both that a call happened and which
    // target it got.
    auto del = [&](const std::string& t) { deleted.push_back(t); };
    EXPECT_EQ(clear_saved_password(settings({{"external_db_password_target", "   "}}), del),
              "No saved password target found.");
    // A target of spaces counts as none, and the vault must not be called for it.
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(clear_saved_password(settings({}), del), "No saved password target found.");
    EXPECT_EQ(
        clear_saved_password(settings({{"external_db_password_target", " ZorovuDer:ExternalDB:pg "}}), del),
        "Saved external DB password cleared.");
    // The surrounding spaces of the setting are trimmed before the target reaches the vault.
    EXPECT_EQ(deleted, std::vector<std::string>{"ZorovuDer:ExternalDB:pg"});
    // The vault's answer is not examined.
    EXPECT_EQ(clear_saved_password(settings({{"external_db_password_target", "t"}}),
                                   [](const std::string&) { throw std::runtime_error("vault locked"); }),
              "Saved external DB password cleared.");
}

// One candidate is missing and the other exists but can't be decoded. Both must be passed over in
// favour of the drawn 64x64 icon.
TEST(TrayIcon, DrawnIconWhenNoFileServes) {
    fs::path dir = fs::temp_directory_path() / ("halvex-icon-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path broken = dir / "zorovuder_tray.ico";
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // make_icon reads it.
    std::ofstream(broken) << "not an image";
    RgbaImage img = make_icon({dir / "missing.ico", broken}, load_image_rgba);
    // The size checks are fatal because px computes offsets for a 64-pixel row and would read out
    // of bounds in a smaller image.
    ASSERT_EQ(img.width, 64);
    ASSERT_EQ(img.height, 64);
    auto px = [&](int x, int y) {
        // Rows follow each other with four bytes per pixel: (12, 32) starts at (32 * 64 + 12) * 4
        // = 8240.
        std::size_t i = (static_cast<std::size_t>(y) * 64 + x) * 4;
        return std::vector<int>{img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
    };
    EXPECT_EQ(px(0, 0), (std::vector<int>{0, 29, 53, 255}));
    EXPECT_EQ(px(8, 8), (std::vector<int>{0, 29, 53, 255}));  // rounded corner stays background
    EXPECT_EQ(px(12, 32), (std::vector<int>{255, 122, 0, 255}));
    // On this row x = 56 is the last orange column and 57 is background again, which pins the
    // right edge to the pixel.
    EXPECT_EQ(px(56, 32), (std::vector<int>{255, 122, 0, 255}));
    EXPECT_EQ(px(57, 32), (std::vector<int>{0, 29, 53, 255}));
    EXPECT_EQ(px(23, 32), (std::vector<int>{255, 255, 255, 255}));  // the H
    fs::remove_all(dir);
}

TEST(TrayIcon, ReadableFileWins) {
    fs::path dir = fs::temp_directory_path() / ("halvex-icon-test2-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A 1x1 red PNG.
    const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
                                 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00,
                                 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00,
                                 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    fs::path file = dir / "zorovuder.ico";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof(png));
    // Candidates are tried in order: the first is missing, the second decodes and is used.
    RgbaImage img = make_icon({dir / "zorovuder_tray.ico", file}, load_image_rgba);
    // A width of 1 distinguishes the file from the drawn icon, which is 64 wide.
    ASSERT_EQ(img.width, 1);
    EXPECT_EQ(img.pixels[0], 255);
    EXPECT_EQ(img.pixels[3], 255);
    fs::remove_all(dir);
}

TEST(Opener, ArgumentVectorWithoutShell) {
    // A shell would expand this; an argument vector hands it over as one literal argument.
    fs::path marker = fs::temp_directory_path() / ("halvex-opener-" + std::to_string(getpid()));
    // Through a shell, ";false" would be a second command: the file would lack that suffix and the
    // exit status would be a failure. Success plus the odd file name shows that the argument
    // arrived whole.
    SpawnResult r = spawn_and_check({"touch", marker.string() + ";false"});
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(fs::exists(marker.string() + ";false"));
    fs::remove(marker.string() + ";false");
    // This program starts but exits with a non-zero status, so ok() is false for another reason
    // than in the next case, where nothing could be started.
    EXPECT_FALSE(spawn_and_check({"false"}).ok());
    SpawnResult missing = spawn_and_check({"halvex-no-such-opener"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.ok());
}

TEST(TrayIcon, ShippedIconLoads) {
    auto img =
        load_image_rgba(zorovuder::ui::resources::source_root() / "assets" / "icons" / "zorovuder_tray.ico");
    // Fatal, because the optional is dereferenced right after.
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, 64);
    EXPECT_EQ(img->height, 64);
}
