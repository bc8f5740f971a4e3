#pragma once
// The HTTP server for an App: cpp-httplib with a connection pool larger than the callback workers
// (an idle keep-alive connection pins a thread), TCP_NODELAY and a short keep-alive.
#include <memory>
#include <string>
#include <thread>

#include "webui/app.hpp"

namespace webui {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8050;             // 0: an ephemeral port (see Server::port())
    int callback_workers = 8;    // callbacks running at once
    int connection_threads = 48; // connections served at once
    int keep_alive_seconds = 2;
    int read_timeout_seconds = 30;
    int write_timeout_seconds = 600;  // long callbacks must not be cut off
};

class Server {
public:
    Server(App& app, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the socket; false (with error()) when the address cannot be bound.
    bool bind();
    int port() const;
    const std::string& error() const;
    // Serves until stop(); binds first when needed.
    bool listen();
    // Serves on a background thread (bind() first to learn failures).
    void start();
    // Stops serving and joins the background thread.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace webui
