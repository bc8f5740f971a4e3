#pragma once
// The framework's test application: one page per group of semantics, driven by the browser
// journeys in tests/e2e and used by the HTTP tests.
#include <filesystem>
#include <memory>

#include "webui/app.hpp"

namespace webui_test {
std::unique_ptr<webui::App> make_test_app(const std::filesystem::path& assets_dir);
}
