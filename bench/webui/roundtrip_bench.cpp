// Round trip of a trivial callback over HTTP: 8 clients on keep-alive connections, each sending
// requests back to back. Prints p50 / p99 latency and throughput.
//   bench_webui_roundtrip [requests_per_client=2000] [clients=8]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "webui/server.hpp"
#include "webui/webui.hpp"

using namespace webui;

int main(int argc, char** argv) {
    const int per_client = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
    App app(AppConfig{.title = "bench", .session_secret = "bench"});
    // The id returned at registration goes into the request body below, so the benchmark does not
    // depend on how ids are assigned.
    const std::string id = app.callback({.name = "echo", .outputs = {Output("out", "children")}, .inputs = {Input("in", "value")}},
                                        [](Callback& cb) -> Outputs { return "echo " + cb.input(0).str(); });
    // Port 0 lets the system choose a free port, so the real number can only be read from
    // server.port() after bind().
    Server server(app, {.host = "127.0.0.1", .port = 0});
    if (!server.bind()) return 1;
    server.start();
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    // One body is built up front and only read by the client threads, so sharing it needs no lock.
    const std::string body = Json{{"callback", id},
                                  {"inputs", Json::array({Json{{"id", "in"}, {"property", "value"}, {"value", "hello"}}})},
                                  {"state", Json::array()},
                                  {"outputs", Json::array({Json{{"id", "out"}, {"property", "children"}}})},
                                  {"triggered", Json::array({Json{{"id", "in"}, {"property", "value"}, {"value", "hello"}}})}}
                                 .dump();
    // One list per client, all created before the threads start. Each thread writes only to its
    // own list and the outer vector is not resized, so recording latencies needs no mutex.
    std::vector<std::vector<double>> lat(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    int failures = 0;
    std::mutex fm;
    const auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            // Each thread keeps one client for all its requests, so the connection can be reused
            // between them.
            httplib::Client cl("127.0.0.1", server.port());
            cl.set_keep_alive(true);
            cl.set_tcp_nodelay(true);  // as browsers do
            httplib::Headers h{{"Origin", origin}};
            auto& v = lat[static_cast<std::size_t>(c)];
            v.reserve(static_cast<std::size_t>(per_client));
            for (int i = 0; i < per_client; ++i) {
                const auto a = std::chrono::steady_clock::now();
                auto r = cl.Post("/_webui/update", h, body, "application/json");
                const auto b = std::chrono::steady_clock::now();
                // The result is tested before it is dereferenced, since a failed connection has no
                // response. Failed requests still record a latency, so the total stays clients x
                // requests, 16000 by default.
                if (!r || r->status != 200) {
                    std::lock_guard lk(fm);
                    ++failures;
                }
                v.push_back(std::chrono::duration<double, std::micro>(b - a).count());
            }
        });
    // After the joins the main thread alone uses the lists and the failure count, so they are read
    // without the lock.
    for (auto& t : threads) t.join();
    // Taken before server.stop(), so the throughput leaves out the shutdown but includes thread
    // start and connecting.
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    server.stop();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    // Picks the value at index p * n of the sorted list, capped at the last element. With 16000
    // samples p99 is index 15840 and p50 index 8000.
    auto pct = [&](double p) { return all[std::min(all.size() - 1, static_cast<std::size_t>(p * double(all.size())))]; };
    std::printf("clients=%d requests=%zu failures=%d\n", clients, all.size(), failures);
    std::printf("p50=%.0f us  p99=%.0f us  max=%.0f us  throughput=%.0f req/s\n", pct(0.50), pct(0.99), all.back(), double(all.size()) / secs);
    return failures == 0 ? 0 : 1;
}
