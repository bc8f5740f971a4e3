// halvex-lab: the program's entry point. No arguments of its own; a tray icon on a desktop session,
// headless otherwise.
#include <cstdlib>
#include <iostream>

#include "tray_launcher/launcher.hpp"
#include "tray_launcher/platform.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/runtime_paths.hpp"
#include "zorovuder/services/internal_db/internal_db.hpp"
#include "zorovuder/ui/app/app.hpp"

int main(int argc, char** argv) {
    namespace utils = zorovuder::core::utils;
    namespace idb = zorovuder::services::internal_db;
    tray_launcher::set_program_arguments(argc, argv);
    // Before any thread exists, so that termination signals reach only the launcher's own wait.
    tray_launcher::block_termination_signals();

    std::unique_ptr<tray_launcher::Platform> platform = tray_launcher::make_platform();
    tray_launcher::LauncherEnv env;
    env.platform = platform.get();
    env.configure_logging = [] { utils::configure_launcher_logging(); };
    env.logs_dir = [] { return utils::logs_dir(); };
    env.ensure_runtime_dirs = [] { utils::ensure_runtime_dirs(); };
    env.init_internal_db = [] { idb::init_internal_db(); };
    env.get_setting = [](const std::string& key) { return idb::get_setting(key); };
    env.delete_saved_password = [](const std::string& target) { idb::delete_external_db_password(target); };
    env.load_app = [] { return zorovuder::ui::app::load_app(); };
    env.initial_admin_password_file = [] { return idb::pending_initial_admin_password_file(); };
    env.argv = tray_launcher::program_arguments();
    env.console = &std::cout;

    int rc = tray_launcher::run_launcher(env);
    std::cout.flush();
    std::cerr.flush();
    utils::flush_all();
    // The server's threads never keep the process alive, nor may they run into static destruction.
    std::_Exit(rc);
}
