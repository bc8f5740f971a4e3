// Which Host names the application answers: loopback always; the machine's addresses and names only
// while LAN access is on; never an unknown domain (DNS rebinding).
#include "app_fixture.hpp"

namespace {

// Requests go straight to the application's handle() without a network connection, so the Host
// header alone decides between 200 and 421.
class Hosts : public shell_test::AppTest {
  protected:
    int status_for_host(const std::string& host) {
        webui::Request r = webui::Request::get("/release_notes");
        // The old Host goes first because emplace does not overwrite an entry that is already
        // there.
        r.headers.erase("Host");
        r.headers.emplace("Host", host);
        return app_->handle(std::move(r)).status;
    }
    // Both settings are stored before load_app, so the rebuilt application starts from them.
    void reload_with_lan(bool on) {
        zorovuder::services::internal_db::set_setting("external_db_allow_lan", on ? "true" : "false");
        // The bind host is the same in both modes, so only the LAN flag differs between the two
        // tests.
        zorovuder::services::internal_db::set_setting("external_db_bind_host", "0.0.0.0");
        app_ = zorovuder::ui::app::load_app();
    }
};

}  // namespace

TEST_F(Hosts, LoopbackOnlyWhileLanIsOff) {
    reload_with_lan(false);
    EXPECT_EQ(status_for_host("127.0.0.1:8050"), 200);
    EXPECT_EQ(status_for_host("localhost:8050"), 200);
    EXPECT_EQ(status_for_host("192.168.1.20:8050"), 421);
    EXPECT_EQ(status_for_host("rebind.example.com:8050"), 421);
}

TEST_F(Hosts, MachineAddressesWhileLanIsOn) {
    reload_with_lan(true);
    EXPECT_EQ(status_for_host("192.168.1.20:8050"), 200);
    EXPECT_EQ(status_for_host("[fe80::1]:8050"), 200);
    // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts
    // it.
    char name[256] = {0};
    gethostname(name, sizeof(name) - 1);
    EXPECT_EQ(status_for_host(std::string(name) + ":8050"), 200);
    EXPECT_EQ(status_for_host("rebind.example.com:8050"), 421);
}
