// Serves the framework's test application: webui_test_app [--port N] [--assets DIR].
// Prints "listening on <port>" once the socket is bound.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "test_app.hpp"
#include "webui/server.hpp"

int main(int argc, char** argv) {
    int port = 0;
    std::string assets = std::string(HALVEX_SOURCE_DIR) + "/assets";
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--port")) port = std::stoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--assets")) assets = argv[++i];
    }
    auto app = webui_test::make_test_app(assets);
    webui::Server server(*app, {.host = "127.0.0.1", .port = port});
    if (!server.bind()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    std::printf("listening on %d\n", server.port());
    std::fflush(stdout);
    return server.listen() ? 0 : 1;
}
