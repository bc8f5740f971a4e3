#pragma once
// Process-wide logging. Every logger writes to the same root sinks; the web application adds its rotating
// log (configure_logging) and the launcher its own plain file (configure_launcher_logging).
// Line format: "2026-01-31 13:45:01,123 INFO [zorovuder.services.internal_db.repo] message".
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace zorovuder::core::utils {

// Logger named by its dotted module path ("zorovuder.services.db_service.engine"). Created on first use,
// shared afterwards; safe from any thread. Its level follows the root level.
std::shared_ptr<spdlog::logger> get_logger(std::string_view dotted_name);

// Root level: applied to every logger from get_logger. Until set, INFO.
void set_root_level(spdlog::level::level_enum level);
spdlog::level::level_enum root_level();

// The web application's log: a size-rotating file on get_log_file_path() (5242880 bytes, backups .1-.3).
// Idempotent: a second call for the same path attaches nothing new. Failure to open the file throws.
void configure_logging();

// The launcher's log: zorovuder_launcher.log beside the application log (the temporary folder when the
// runtime folder is unusable), appended, never rotated. Sets the root level to INFO. Never throws.
void configure_launcher_logging();

// Folder shown to the user as the logs folder: the folder of zorovuder.log, else the temporary folder.
std::filesystem::path logs_dir();

// Attaches a rotating or plain file sink on an explicit path (used by the two set-ups above and by
// tests). Returns false when a sink on that path is already attached.
bool attach_rotating_file(const std::filesystem::path& file, std::size_t max_bytes = 5242880,
                          std::size_t backup_count = 3);
bool attach_plain_file(const std::filesystem::path& file);
// Number of attached file sinks writing to `file` (tests check that set-ups are idempotent).
int attached_file_sinks(const std::filesystem::path& file);
// Detaches every file sink (tests only) and flushes.
void detach_all_file_sinks();
void flush_all();

// Formats one exception (with nested ones) as the text appended after a log message: the exception's
// type and what() on the following lines, innermost last.
std::string describe_exception(const std::exception& e);
std::string describe_exception(std::exception_ptr e);

// logger->log(level, "message\n<exception description>")
void log_exception(const std::shared_ptr<spdlog::logger>& logger, std::string_view message,
                   const std::exception& e, spdlog::level::level_enum level = spdlog::level::err);
void log_exception(const std::shared_ptr<spdlog::logger>& logger, std::string_view message,
                   std::exception_ptr e = std::current_exception(),
                   spdlog::level::level_enum level = spdlog::level::err);

}  // namespace zorovuder::core::utils
