// Internal store: per-operation cost of the repository on a WAL file, alone and from 8 threads (the
// web server's workers), and the cost of one password hash.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "zorovuder/services/internal_db/internal_db.hpp"

namespace idb = zorovuder::services::internal_db;

namespace {

// Measures a setting lookup, reading and writing a 4 000-byte document, and password hashing. The
// store cases run with one and with eight threads on a shared fixture, built at first use in a
// folder named after the process. The fixture is destroyed at exit, releasing the engine before
// deleting the files beneath it.
struct Setup {
    Setup() {
        dir = std::filesystem::temp_directory_path() / ("halvex-bench-idb-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("HALVEX_APPDATA_DIR", dir.c_str(), 1);
        ::setenv("HALVEX_INITIAL_ADMIN_PASSWORD", "bench-admin", 1);
        ::setenv("HALVEX_VAULT_APPLICATION", "halvex-bench", 1);
        idb::init_internal_db();
        idb::set_user_storage("ann", "doc", std::string(4000, 'x'));
    }
    ~Setup() {
        idb::reset_internal_engine();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

Setup& setup() {
    // Initialisation of a local static is thread-safe: one of the eight threads builds it while
    // the others wait.
    static Setup s;
    return s;
}

void BM_get_setting(benchmark::State& st) {
    setup();
    for (auto _ : st) benchmark::DoNotOptimize(idb::get_setting("guest_access_enabled"));
}
// Wall-clock time includes waiting for locks, which CPU time would leave out.
BENCHMARK(BM_get_setting)->Threads(1)->Threads(8)->UseRealTime();

void BM_get_user_storage_4k(benchmark::State& st) {
    setup();
    for (auto _ : st) benchmark::DoNotOptimize(idb::get_user_storage("ann", "doc"));
}
BENCHMARK(BM_get_user_storage_4k)->Threads(1)->Threads(8)->UseRealTime();

void BM_set_user_storage_4k(benchmark::State& st) {
    setup();
    const std::string doc(4000, 'y');
    // Gives each thread its own key, k0 to k7, so threads do not overwrite one another's document.
    const std::string key = "k" + std::to_string(st.thread_index());
    for (auto _ : st) idb::set_user_storage("ann", key, doc);
}
BENCHMARK(BM_set_user_storage_4k)->Threads(1)->Threads(8)->UseRealTime();

void BM_hash_password(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(idb::hash_password("correct horse"));
}
BENCHMARK(BM_hash_password)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
