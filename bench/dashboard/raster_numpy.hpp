#pragma once
// The NumPy rasterisation reference (raster_numpy.py) run on the same items, for the comparison tables of
// the dashboard benchmarks. Needs HALVEX_RASTER_NUMPY_SCRIPT, the script's path, from the build.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorovuder/ui/dashboard/plot_builders.hpp"

// The script's output (JSON timings, or its error text); the items go through a temporary file named
// after `file_stem`.
inline std::string run_raster_numpy(const std::vector<zorovuder::ui::dashboard::HeatItem>& items, int repeat,
                                    const std::string& file_stem) {
    const auto path = std::filesystem::temp_directory_path() / (file_stem + std::to_string(::getpid()) + ".json");
    {
        nlohmann::json arr = nlohmann::json::array();
        for (const auto& h : items) arr.push_back({h.x, h.y, h.r, h.v});
        std::ofstream(path) << nlohmann::json{{"items", arr}}.dump();
    }
    const std::string cmd = std::string("/usr/bin/python3 ") + HALVEX_RASTER_NUMPY_SCRIPT + " " + path.string() + " " +
                            std::to_string(repeat) + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    std::filesystem::remove(path);
    return out;
}
