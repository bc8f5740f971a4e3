/*
 * Gives each dotted name its own spdlog logger, all writing to one shared root sink that passes
 * records on to the attached files. Because the loggers hold only the root, files may be attached
 * or detached at any time and loggers handed out earlier follow. The process-wide state keeps the
 * loggers and their common level under one mutex, and the root guards its list of sinks with
 * another. The set-up functions for the application and the launcher attach their files through
 * the same path, and the last functions turn exceptions with their nested causes into log text.
 */
#include "zorovuder/core/utils/logging.hpp"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <vector>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "zorovuder/core/utils/runtime_paths.hpp"

namespace fs = std::filesystem;

namespace zorovuder::core::utils {

namespace {

// Writes the level names in upper case, with WARNING in full, where spdlog's own flag writes lower
// case.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view n;
        switch (msg.level) {
            case spdlog::level::trace: n = "TRACE"; break;
            case spdlog::level::debug: n = "DEBUG"; break;
            case spdlog::level::info: n = "INFO"; break;
            case spdlog::level::warn: n = "WARNING"; break;
            case spdlog::level::err: n = "ERROR"; break;
            case spdlog::level::critical: n = "CRITICAL"; break;
            default: n = "NOTSET"; break;
        }
        dest.append(n.data(), n.data() + n.size());
    }
    // spdlog copies a formatter by cloning its custom flags.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    // The flag must be added before the pattern is set, since the pattern is parsed with the flags
    // known by then. A line looks like "2024-05-01 12:00:00,123 WARNING [name] text".
    f->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e %* [%n] %v");
    return f;
}

std::FILE* open_append(const fs::path& p) {
#ifdef _WIN32
    // The wide call keeps characters in the path that the narrow code page lacks.
    return _wfopen(p.c_str(), L"ab");
#else
    return std::fopen(p.c_str(), "ab");
#endif
}

// Size-rotating file: when the next record would take the file past max_bytes, file.N is renamed to
// file.N+1 (the oldest dropped), file to file.1, and a new file started.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Opens the file at once, so a path that cannot be written throws here, before the sink is
    // attached. A max_bytes of 0 turns rotation off.
    RotatingFileSink(fs::path file, std::size_t max_bytes, std::size_t backups)
        : file_(std::move(file)), max_bytes_(max_bytes), backups_(backups) {
        open();
    }
    ~RotatingFileSink() override {
        if (f_) std::fclose(f_);
    }

protected:
    // base_sink calls this with its mutex held, so size_, f_ and the renaming need no lock of
    // their own.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        // With a limit of 100, a file of 80 bytes still takes a record of 20, but one of 90 is
        // rotated first. An empty file is never rotated, so a record longer than the limit gets
        // written whole.
        if (max_bytes_ > 0 && size_ > 0 && size_ + buf.size() > max_bytes_) rotate();
        if (!f_) open();
        if (std::fwrite(buf.data(), 1, buf.size(), f_) != buf.size())
            throw spdlog::spdlog_ex("Could not write to " + file_.string(), errno);
        size_ += buf.size();
    }
    void flush_() override {
        if (f_) std::fflush(f_);
    }

private:
    void open() {
        f_ = open_append(file_);
        if (!f_) throw spdlog::spdlog_ex("Could not open the log file " + file_.string(), errno);
        // The position after opening for append need not be the end, so it is moved there. The
        // size then includes what earlier runs wrote.
        std::fseek(f_, 0, SEEK_END);
        const long pos = std::ftell(f_);
        size_ = pos > 0 ? static_cast<std::size_t>(pos) : 0;
    }

    fs::path numbered(std::size_t i) const {
        fs::path p = file_;
        p += "." + std::to_string(i);
        return p;
    }

    void rotate() {
        // Windows does not rename a file that is open this way, so it is closed first.
        std::fclose(f_);
        f_ = nullptr;
        std::error_code ec;
        if (backups_ > 0) {
            // Goes from the highest number down so that no file overwrites one still to be moved:
            // with 3 backups, .2 becomes .3, then .1 becomes .2. With one backup the loop does not
            // run.
            for (std::size_t i = backups_ - 1; i >= 1; --i) {
                if (fs::exists(numbered(i), ec)) {
                    fs::remove(numbered(i + 1), ec);
                    fs::rename(numbered(i), numbered(i + 1), ec);
                }
            }
            // File errors go into ec and are ignored: if the rename fails, logging goes on in the
            // old file, and the next record tries to rotate again.
            fs::remove(numbered(1), ec);
            fs::rename(file_, numbered(1), ec);
        } else {
            // Without backups the old content is discarded.
            fs::resize_file(file_, 0, ec);
        }
        open();
    }

    fs::path file_;
    std::size_t max_bytes_;
    std::size_t backups_;
    std::FILE* f_ = nullptr;
    std::size_t size_ = 0;
};

// The root: forwards every record to the attached sinks. With none attached, warnings and worse go to
// standard error so that nothing serious is lost before the log set-up ran.
class RootSink final : public spdlog::sinks::sink {
public:
    RootSink() : fallback_(std::make_shared<spdlog::sinks::stderr_sink_mt>()) {
        fallback_->set_formatter(make_formatter());
    }
    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard lk(m_);
        if (children_.empty()) {
            if (msg.level >= spdlog::level::warn) fallback_->log(msg);
            return;
        }
        for (auto& c : children_) {
            // Caught for each sink, so that one failing file does not keep the record from the
            // others. The message goes to stderr, as logging it would come back here and wait for
            // the lock already held.
            try {
                c.sink->log(msg);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "logging error on %s: %s\n", c.key.c_str(), e.what());
            }
        }
    }
    void flush() override {
        std::lock_guard lk(m_);
        for (auto& c : children_) c.sink->flush();
        fallback_->flush();
    }
    // Ignored, because attach gives each sink the common format and a single logger must not
    // change it for all.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    // Checking the key and adding the sink happen under one lock, so two threads cannot attach the
    // same file twice. make runs only for a new key, and if it throws the list is unchanged. It
    // must not log through this root, whose lock is held.
    bool attach(const std::string& key, const std::function<spdlog::sink_ptr()>& make) {
        std::lock_guard lk(m_);
        for (auto& c : children_)
            if (c.key == key) return false;
        spdlog::sink_ptr s = make();
        s->set_formatter(make_formatter());
        children_.push_back({key, std::move(s)});
        return true;
    }
    int count(const std::string& key) {
        std::lock_guard lk(m_);
        int n = 0;
        for (auto& c : children_) n += c.key == key;
        return n;
    }
    // With the list empty again, warnings and worse go back to standard error.
    void clear() {
        std::lock_guard lk(m_);
        for (auto& c : children_) c.sink->flush();
        children_.clear();
    }

private:
    struct Child {
        std::string key;
        spdlog::sink_ptr sink;
    };
    std::mutex m_;
    std::vector<Child> children_;
    spdlog::sink_ptr fallback_;
};

struct State {
    std::shared_ptr<RootSink> root = std::make_shared<RootSink>();
    // Guards loggers and level_set; level is atomic so that it can be read without the lock.
    std::mutex m;
    // std::less<> allows a lookup by string_view without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::atomic<int> level{static_cast<int>(spdlog::level::info)};
    bool level_set = false;
};

State& state() {
    static State* s = [] {
        auto* st = new State();  // never destroyed: loggers may be used during static destruction
        auto root_logger = std::make_shared<spdlog::logger>("root", st->root);
        root_logger->set_level(spdlog::level::info);
        // Flushes after each record, so that little is lost if the process crashes.
        root_logger->flush_on(spdlog::level::trace);
        st->loggers.emplace("root", root_logger);
        spdlog::set_default_logger(root_logger);
        return st;
    }();
    return *s;
}

// Brings different spellings of a path, such as relative and absolute, to one key so that a file
// is not attached twice. The file need not exist yet; if resolving fails, the path is only tidied
// as text.
std::string path_key(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path canon = fs::weakly_canonical(abs, ec);
    return (ec ? abs.lexically_normal() : canon).string();
}

}  // namespace

std::shared_ptr<spdlog::logger> get_logger(std::string_view dotted_name) {
    State& st = state();
    std::lock_guard lk(st.m);
    if (auto it = st.loggers.find(dotted_name); it != st.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(dotted_name), st.root);
    // A logger created later starts at the level set for the others.
    logger->set_level(static_cast<spdlog::level::level_enum>(st.level.load()));
    logger->flush_on(spdlog::level::trace);
    st.loggers.emplace(std::string(dotted_name), logger);
    return logger;
}

// Applies to existing loggers and, through the stored level, to those created later. It also
// records that a level was chosen, which configure_logging respects.
void set_root_level(spdlog::level::level_enum level) {
    State& st = state();
    std::lock_guard lk(st.m);
    st.level = static_cast<int>(level);
    st.level_set = true;
    for (auto& [_, l] : st.loggers) l->set_level(level);
}

spdlog::level::level_enum root_level() {
    return static_cast<spdlog::level::level_enum>(state().level.load());
}

// Returns false if the file is already attached this way; the limits of that later call are then
// ignored.
bool attach_rotating_file(const fs::path& file, std::size_t max_bytes, std::size_t backup_count) {
    return state().root->attach("rotating:" + path_key(file), [&] {
        return std::make_shared<RotatingFileSink>(file, max_bytes, backup_count);
    });
}

bool attach_plain_file(const fs::path& file) {
    // The second argument false appends instead of emptying the file. The prefix keeps this key
    // apart from a rotating sink on the same file, so both may be attached.
    return state().root->attach("plain:" + path_key(file), [&] {
        return std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
    });
}

// Gives 0, 1 or 2, as each kind can be attached once.
int attached_file_sinks(const fs::path& file) {
    const std::string k = path_key(file);
    return state().root->count("rotating:" + k) + state().root->count("plain:" + k);
}

void detach_all_file_sinks() { state().root->clear(); }

void flush_all() { state().root->flush(); }

void configure_logging() {
    ensure_runtime_dirs();
    const fs::path file = get_log_file_path();
    // 5242880 bytes are 5 MiB; with three backups the log takes about 20 MiB at most. Calling
    // again attaches nothing new.
    attach_rotating_file(file, 5242880, 3);
    State& st = state();
    bool set;
    {
        // The lock ends with this block because set_root_level takes the same mutex, which is not
        // recursive.
        std::lock_guard lk(st.m);
        set = st.level_set;
    }
    if (!set) set_root_level(spdlog::level::info);
}

fs::path logs_dir() {
    try {
        return get_log_file_path().parent_path();
    } catch (...) {
        return temp_dir();
    }
}

void configure_launcher_logging() {
    // Unlike configure_logging, this replaces a level chosen earlier.
    set_root_level(spdlog::level::info);
    fs::path target;
    try {
        ensure_runtime_dirs();
        target = get_log_file_path().parent_path() / std::string(LAUNCHER_LOG_FILENAME);
    } catch (...) {
        target = temp_dir() / std::string(LAUNCHER_LOG_FILENAME);
    }
    try {
        attach_plain_file(target);
    } catch (...) {
        // The launcher runs without a log file rather than not at all.
    }
    get_logger("tray_launcher")->info("Launcher logs directory: {}", logs_dir().string());
}

namespace {

std::string type_name(const std::exception& e) {
    // For a polymorphic type, typeid on a reference gives the type actually thrown, not the base
    // class.
    const char* raw = typeid(e).name();
#if defined(__GNUG__)
    int status = 0;
    char* d = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && d) {
        std::string s(d);
        // The demangler allocates the buffer with malloc and leaves it to the caller, so it is
        // freed once copied.
        std::free(d);
        return s;
    }
#endif
    return raw;
}

// Writes one line for each exception, outermost first, such as "std::runtime_error: load failed"
// and then "Caused by: std::runtime_error: disk full".
void describe_into(const std::exception& e, std::string& out, int depth) {
    if (depth > 0) out += "\nCaused by: ";
    out += type_name(e);
    out += ": ";
    out += e.what();
    // Bounds the recursion: the outermost exception and at most 17 causes are written.
    if (depth > 16) return;
    try {
        // Does nothing when e carries no nested exception, which ends the chain.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        describe_into(inner, out, depth + 1);
    } catch (...) {
        out += "\nCaused by: unknown exception";
    }
}

}  // namespace

std::string describe_exception(const std::exception& e) {
    std::string out;
    describe_into(e, out, 0);
    return out;
}

// A null pointer gives empty text; an exception not derived from std::exception has no message to
// read.
std::string describe_exception(std::exception_ptr e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return describe_exception(ex);
    } catch (...) {
        return "unknown exception";
    }
}

void log_exception(const std::shared_ptr<spdlog::logger>& logger, std::string_view message,
                   const std::exception& e, spdlog::level::level_enum level) {
    // The message is passed as an argument, not as the format, so braces in it are printed as they
    // are.
    logger->log(level, "{}\n{}", message, describe_exception(e));
}

void log_exception(const std::shared_ptr<spdlog::logger>& logger, std::string_view message, std::exception_ptr e,
                   spdlog::level::level_enum level) {
    // Without an exception only the message is written, with no blank line after it.
    if (!e) {
        logger->log(level, "{}", message);
        return;
    }
    logger->log(level, "{}\n{}", message, describe_exception(e));
}

}  // namespace zorovuder::core::utils
