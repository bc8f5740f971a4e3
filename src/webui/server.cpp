#include "webui/server.hpp"

#include <httplib.h>
#include <spdlog/spdlog.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>

namespace webui {

struct Server::Impl {
    App& app;
    ServerOptions opt;
    httplib::Server svr;
    std::thread thread;
    int port = -1;
    std::string error;
    std::atomic<bool> bound{false};
    int listen_fd = -1;

    Impl(App& a, ServerOptions o) : app(a), opt(std::move(o)) {}

    void handle(const httplib::Request& hreq, httplib::Response& hres) {
        Request req;
        req.method = hreq.method;
        req.path = hreq.path;  // decoded once by the HTTP layer
        for (const auto& [k, v] : hreq.params) req.query.emplace(k, v);
        for (const auto& [k, v] : hreq.headers) req.headers.emplace(k, v);
        req.body = hreq.body;
        req.remote_addr = hreq.remote_addr;
        Response res = app.handle(std::move(req));
        hres.status = res.status;
        std::string ct = "text/plain";
        for (const auto& [k, v] : res.headers) {
            if (strcasecmp(k.c_str(), "Content-Type") == 0) ct = v;
            else hres.headers.emplace(k, v);
        }
        if (res.status == 204 || res.status == 304) return;
        // A sized content provider keeps the HTTP layer from compressing a second time.
        auto body = std::make_shared<std::string>(std::move(res.body));
        const auto size = body->size();
        hres.set_content_provider(size, ct, [body](size_t offset, size_t length, httplib::DataSink& sink) {
            sink.write(body->data() + offset, length);
            return true;
        });
    }
};

Server::Server(App& app, ServerOptions options) : impl_(std::make_unique<Impl>(app, std::move(options))) {
    auto& I = *impl_;
    app.set_callback_workers(I.opt.callback_workers);
    if (I.opt.host != "0.0.0.0" && I.opt.host != "::" && !I.opt.host.empty()) app.allow_host(I.opt.host);
    const int threads = std::max(I.opt.connection_threads, I.opt.callback_workers + 8);
    I.svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    I.svr.set_tcp_nodelay(true);
    I.svr.set_keep_alive_timeout(I.opt.keep_alive_seconds);
    // Reconnects are not free: the listen backlog of the HTTP layer is small, and a dropped SYN
    // costs a 1 s retransmit.
    I.svr.set_keep_alive_max_count(1000);
    I.svr.set_read_timeout(I.opt.read_timeout_seconds, 0);
    I.svr.set_write_timeout(I.opt.write_timeout_seconds, 0);
    I.svr.set_payload_max_length(app.config().max_body_bytes);
    // SO_REUSEADDR only: the HTTP layer's default SO_REUSEPORT would let a second instance bind the
    // same port and share its connections. The fd is kept to widen the listen backlog after bind.
    I.svr.set_socket_options([this](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        impl_->listen_fd = sock;
    });
    auto h = [this](const httplib::Request& rq, httplib::Response& rs) { impl_->handle(rq, rs); };
    I.svr.Get(R"(.*)", h);
    I.svr.Post(R"(.*)", h);
    I.svr.Put(R"(.*)", h);
    I.svr.Patch(R"(.*)", h);
    I.svr.Delete(R"(.*)", h);
    I.svr.Options(R"(.*)", h);
}

Server::~Server() { stop(); }

bool Server::bind() {
    auto& I = *impl_;
    if (I.bound) return true;
    if (I.opt.port == 0) {
        I.port = I.svr.bind_to_any_port(I.opt.host.c_str());
    } else {
        I.port = I.svr.bind_to_port(I.opt.host.c_str(), I.opt.port) ? I.opt.port : -1;
    }
    if (I.port <= 0) {
        I.error = "cannot listen on " + I.opt.host + ":" + std::to_string(I.opt.port);
        return false;
    }
    // The HTTP layer listens with a backlog of 5; a browser opening six connections at once would
    // see a dropped SYN and a 1 s retransmit. listen() again widens the queue of the bound socket.
    if (I.listen_fd >= 0) ::listen(I.listen_fd, 256);
    I.bound = true;
    return true;
}

int Server::port() const { return impl_->port; }
const std::string& Server::error() const { return impl_->error; }

bool Server::listen() {
    if (!bind()) return false;
    return impl_->svr.listen_after_bind();
}

void Server::start() {
    if (!bind()) throw std::runtime_error(impl_->error);
    impl_->thread = std::thread([this] { impl_->svr.listen_after_bind(); });
    // The HTTP layer ignores stop() until its loop runs: wait for it, so start/stop never hang.
    for (int i = 0; i < 5000 && !impl_->svr.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::stop() {
    auto& I = *impl_;
    if (I.thread.joinable()) {
        for (int i = 0; i < 5000 && !I.svr.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        I.svr.stop();
        I.thread.join();
    } else if (I.svr.is_running()) {
        I.svr.stop();
    }
}

}  // namespace webui
