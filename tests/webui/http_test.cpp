// The protocol over a real socket: the test application served on an ephemeral port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "test_app.hpp"
#include "webui/internal.hpp"
#include "webui/server.hpp"
#include "webui/webui.hpp"

namespace fs = std::filesystem;
using namespace webui;

namespace {

// Raw HTTP/1.1 over a socket, so that request targets reach the server exactly as written.
std::string raw_request(int port, const std::string& text) {
    // The text goes out unchanged, whereas a client library could normalise the path or supply its
    // own Host header. Callers must therefore write the complete request, including the blank line
    // that ends the headers.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        // An empty reply makes status_of return 0, which matches none of the expected statuses, so
        // a failed connection shows up as a failed test.
        return {};
    }
    ::send(s, text.data(), text.size(), 0);
    // Reading continues until the server closes the connection or an error occurs. Requests should
    // carry "Connection: close"; otherwise this loop waits for as long as the server keeps the
    // connection alive.
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(s);
    return out;
}
// In "HTTP/1.1 200 OK" the first nine characters are the version and a space, so the three digits
// start at index 9. A reply of 12 characters or fewer counts as status 0.
int status_of(const std::string& resp) { return resp.size() > 12 ? std::stoi(resp.substr(9, 3)) : 0; }

// One application and one server are shared by the whole suite through static members, so the
// tests must leave both usable for the next one. Requests go through client(), or through
// raw_request when the exact bytes matter.
class Served : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps the folders of test runs going on at the same time apart.
        dir_ = fs::temp_directory_path() / ("webui-assets-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "build");
        fs::create_directories(dir_ / "icons");
        std::ofstream(dir_ / "app.css") << std::string(4000, 'a') << "\n.nav-link{color:white}\n";
        std::ofstream(dir_ / "build" / "webui.js") << "console.log('x');";
        std::ofstream(dir_ / "icons" / "x.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
        std::ofstream(dir_.parent_path() / ("webui-secret-" + std::to_string(::getpid()) + ".txt")) << "secret";
        // The link sits inside the asset folder but points to a file beside it. Its name contains
        // nothing suspicious, so a check of the path text alone would let it through;
        // AssetsAreContained expects it to be refused.
        fs::create_symlink(dir_.parent_path() / ("webui-secret-" + std::to_string(::getpid()) + ".txt"), dir_ / "link.txt");
        fs::create_directories(dir_ / "sub.css");  // a folder named like a file
        // Ownership passes to the raw static pointer, which TearDownTestSuite deletes.
        app_ = webui_test::make_test_app(dir_).release();
        // Port 0 lets the system pick a free port, so the real number is known only after bind()
        // and is read from the server below.
        server_ = new Server(*app_, {.host = "127.0.0.1", .port = 0});
        // A failed assertion returns from this function, so the server is not started and port_
        // stays 0.
        ASSERT_TRUE(server_->bind()) << server_->error();
        server_->start();
        port_ = server_->port();
    }
    static void TearDownTestSuite() {
        // The order matters: the server was built on *app_, so it is stopped and destroyed before
        // the application goes away.
        server_->stop();
        delete server_;
        delete app_;
        fs::remove_all(dir_);
        fs::remove(dir_.parent_path() / ("webui-secret-" + std::to_string(::getpid()) + ".txt"));
    }
    // Each call builds a fresh client, which lets the parallel tests use one per thread without
    // sharing a connection. The ten-second read timeout turns a hanging server into a failed
    // request.
    static httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }
    static std::string origin() { return "http://127.0.0.1:" + std::to_string(port_); }

    static inline fs::path dir_;
    static inline App* app_ = nullptr;
    static inline Server* server_ = nullptr;
    static inline int port_ = 0;
};

// Builds a valid update request for the "route" callback. The id is looked up by name in the
// dependency list rather than written out here, and a null value comes back when no callback has
// that name.
Json route_request(const App& app) {
    Json deps = Json::parse(app.handle(Request::get("/_webui/dependencies")).body)["callbacks"];
    for (const auto& c : deps)
        if (c["name"] == "route")
            return Json{{"callback", c["id"]},
                        {"inputs", Json::array({Json{{"id", "url"}, {"property", "pathname"}, {"value", "/plots"}}})},
                        {"state", Json::array()},
                        {"outputs", Json::array({Json{{"id", "app-pages"}, {"property", "children"}}})},
                        {"triggered", Json::array()}};
    return nullptr;
}

}  // namespace

TEST_F(Served, IndexLayoutAndDependencies) {
    auto c = client();
    auto r = c.Get("/widgets");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("<title>Widgets - webui test</title>"), std::string::npos);
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    auto l = c.Get("/_webui/layout");
    ASSERT_TRUE(l);
    EXPECT_EQ(Json::parse(l->body)["props"]["children"][0]["type"], "Location");
    auto d = c.Get("/_webui/dependencies");
    ASSERT_TRUE(d);
    EXPECT_GT(Json::parse(d->body)["callbacks"].size(), 30u);
}

// The requests are written by hand because one case has no Host header at all. Only the name
// decides: "[::1]:1" passes although the server listens on another port, while
// "127.0.0.1.nip.example" is refused although it begins with a loopback address.
TEST_F(Served, HostAllowList) {
    struct Case {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1:" + std::to_string(port_), 200}, {"localhost:" + std::to_string(port_), 200}, {"[::1]:1", 200},
        {"evil.example", 421}, {"evil.example:" + std::to_string(port_), 421}, {"127.0.0.1.nip.example", 421}, {"", 421},
    };
    for (const auto& c : cases) {
        std::string req = "GET / HTTP/1.1\r\n";
        if (!c.host.empty()) req += "Host: " + c.host + "\r\n";
        req += "Connection: close\r\n\r\n";
        EXPECT_EQ(status_of(raw_request(port_, req)), c.status) << c.host;
    }
}

// The same valid body is posted in each case, so the status depends on the headers alone. A
// Referer can stand in for a missing Origin, but with neither present the request is refused.
TEST_F(Served, StateChangingRequestsNeedJsonAndSameOrigin) {
    const std::string body = route_request(*app_).dump();
    struct Case {
        std::string content_type, origin, referer;
        int status;
    } cases[] = {
        {"application/json", origin(), "", 200},
        {"application/json", "", origin() + "/plots", 200},
        {"text/plain", origin(), "", 403},               // a simple cross-site form post
        {"application/x-www-form-urlencoded", origin(), "", 403},
        {"application/json", "http://evil.example", "", 403},
        {"application/json", "http://localhost:" + std::to_string(port_), "", 403},  // other host name, other origin
        {"application/json", "", "", 403},
    };
    for (const auto& c : cases) {
        auto cl = client();
        // An empty field in the table means that the header is left out, not sent with an empty
        // value.
        httplib::Headers h;
        if (!c.origin.empty()) h.emplace("Origin", c.origin);
        if (!c.referer.empty()) h.emplace("Referer", c.referer);
        auto r = cl.Post("/_webui/update", h, body, c.content_type.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.content_type << " " << c.origin << " " << c.referer;
        if (c.status == 200) {
            // Status 200 alone would not show that the callback ran, so the reply must also name
            // the output that the request asked for.
            EXPECT_EQ(Json::parse(r->body)["updates"][0]["id"], "app-pages");
        }
    }
}

TEST_F(Served, GzipBothWays) {
    auto cl = client();
    // Without this the client would unpack the body itself and the byte checks below would see
    // plain JSON. 0x1f 0x8b is the signature that opens gzip data.
    cl.set_decompress(false);
    httplib::Headers h{{"Origin", origin()}, {"Accept-Encoding", "gzip"}};
    auto r = cl.Get("/_webui/dependencies", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(static_cast<unsigned char>(r->body[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(r->body[1]), 0x8b);

    // a compressed request body (the browser compresses big state payloads)
    const std::string gz = detail::gzip(route_request(*app_).dump());
    httplib::Headers ph{{"Origin", origin()}, {"Content-Encoding", "gzip"}};
    // The posted body is compressed while its content type remains JSON, so a 200 requires the
    // server to unpack it before parsing.
    auto p = client().Post("/_webui/update", ph, gz, "application/json");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, 200) << p->body;
}

TEST_F(Served, AssetsAreContained) {
    // Besides the Host line, this holds the "Connection: close" that raw_request needs to finish
    // and the blank line that ends the request.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n\r\n";
    // The targets mix plain, percent-encoded and backslash forms of climbing out, absolute paths,
    // NUL bytes, the link and folders. "%252e%252e" decodes once to "%2e%2e", which is an ordinary
    // name that does not exist; decoding it twice would turn it into "..".
    const char* refused[] = {
        "/assets/../CMakeLists.txt",       "/assets/%2e%2e/%2e%2e/etc/passwd", "/assets/build/..%2f..%2fapp.css",
        "/assets/..%5c..%5cetc%5cpasswd",  "/assets/%5c..%5capp.css",        "/assets/..\\app.css",
        "/assets//etc/passwd",             "/assets/%2fetc%2fpasswd",         "/assets/build/%00../../app.css",
        "/assets/app.css%00.png",          "/assets/C:%2fWindows%2fwin.ini",  "/assets/link.txt",
        "/assets/sub.css",                 "/assets/",                        "/assets/./app.css",
        "/assets/%252e%252e/app.css",      "/assets/build/../../../../../../etc/passwd",
    };
    for (const char* t : refused) {
        const std::string resp = raw_request(port_, std::string("GET ") + t + " HTTP/1.1\r\n" + host);
        const int st = status_of(resp);
        EXPECT_TRUE(st == 404 || st == 400) << t << " -> " << st;
        // A refusal status is not enough: the body must not carry the linked file's content, nor
        // the "root:" that an account file would show.
        EXPECT_EQ(resp.find("secret"), std::string::npos) << t;
        EXPECT_EQ(resp.find("root:"), std::string::npos) << t;
    }
    auto cl = client();
    auto ok = cl.Get("/assets/app.css");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(ok->get_header_value("Content-Type"), "text/css; charset=utf-8");
    const std::string etag = ok->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());
    // Sending the tag back unchanged tells the server that the client's copy is current, so it
    // answers 304.
    auto again = cl.Get("/assets/app.css", {{"If-None-Match", etag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    auto svg = cl.Get("/assets/icons/x.svg");
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
    // The version in the query lets the file be cached for good, since a new version is requested
    // under a different address.
    auto versioned = cl.Get("/assets/build/webui.js?v=1");
    ASSERT_TRUE(versioned);
    EXPECT_NE(versioned->get_header_value("Cache-Control").find("immutable"), std::string::npos);
}

TEST_F(Served, IdleKeepAliveConnectionsDoNotStarveRequests) {
    // Browsers keep several idle connections open; each pins a server thread.
    std::vector<int> idle;
    // These sockets connect and send nothing, so the server is left waiting for a request on each
    // of them.
    for (int i = 0; i < 16; ++i) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        idle.push_back(s);
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto r = client().Get("/_webui/dependencies");
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The sockets are closed before the assertions, because a failed ASSERT_TRUE would leave the
    // test at once and skip the closing.
    for (int s : idle) ::close(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(ms, 2000.0);
}

TEST_F(Served, LongCallbacksRunInParallelUpToTheWorkerLimit) {
    // "slow" sleeps 800 ms: eight at once finish in about one period, not eight.
    Json deps = Json::parse(app_->handle(Request::get("/_webui/dependencies")).body)["callbacks"];
    std::string id;
    for (const auto& c : deps)
        if (c["name"] == "slow") id = c["id"];
    Json body{{"callback", id},
              {"inputs", Json::array({Json{{"id", "run-btn"}, {"property", "n_clicks"}, {"value", 1}}})},
              {"state", Json::array()},
              {"outputs", Json::array({Json{{"id", "run-result"}, {"property", "children"}}})}};
    // Run one after another, eight calls would need 8 x 0.8 = 6.4 seconds. The limit of 3.0 leaves
    // room for a slow machine and still rules that out.
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::future<int>> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(std::async(std::launch::async, [&] {
            // The lambda captures body by reference, which holds because the futures are all
            // collected before the test returns. A missing response is reported as 0.
            auto r = client().Post("/_webui/update", {{"Origin", origin()}}, body.dump(), "application/json");
            return r ? r->status : 0;
        }));
    for (auto& f : runs) EXPECT_EQ(f.get(), 200);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 3.0);
}

TEST_F(Served, ASecondServerCannotTakeTheSamePort) {
    // The launcher relies on a busy port meaning "already running".
    Server second(*app_, {.host = "127.0.0.1", .port = port_});
    // The suite's own server still holds port_, so binding has to fail and leave an error text for
    // the caller.
    EXPECT_FALSE(second.bind());
    EXPECT_FALSE(second.error().empty());
}

TEST_F(Served, ManyConnectionsAtOnceAreAcceptedWithoutRetransmitDelays) {
    // TCP commonly waits about one second before repeating a lost connection attempt, so a single
    // one dropped from a full accept queue would push the total past the 0.9 second limit.
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::future<int>> gets;
    for (int i = 0; i < 24; ++i)
        gets.push_back(std::async(std::launch::async, [] {
            auto r = client().Get("/_webui/dependencies");
            return r ? r->status : 0;
        }));
    for (auto& g : gets) EXPECT_EQ(g.get(), 200);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.9);
}
