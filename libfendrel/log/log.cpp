#include "log/log.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace libfendrel {
namespace {

std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool is_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' '; });
}

// date time [thread] [LEVEL] source - message
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const auto since_epoch = msg.time.time_since_epoch();
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - secs).count();
        const std::time_t t = secs.count();
        std::tm local{};
        localtime_r(&t, &local);
        char thread_name[32] = "";
        pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
        fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} [{}] [{}] {} - ",
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       millis, thread_name, level_word(msg.level),
                       std::string_view(msg.logger_name.data(), msg.logger_name.size()));
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }

    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }

private:
    static std::string_view level_word(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace: return "TRACE";
            case spdlog::level::debug: return "DEBUG";
            case spdlog::level::info: return "INFO";
            case spdlog::level::warn: return "WARN";
            default: return "ERROR";
        }
    }
};

struct Handler {
    LogHandler call;
    void* context;
};
// Replaced whole, never changed in place: a record being routed keeps the one it read.
std::atomic<const Handler*> g_handler{nullptr};

thread_local graal_isolatethread_t* t_parse = nullptr;

int level_number(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return 0;
        case spdlog::level::debug: return 1;
        case spdlog::level::info: return 2;
        case spdlog::level::warn: return 3;
        default: return 4;
    }
}

// The records go to the program's handler when it has set one, else to the output the
// environment names.
class RoutingSink final : public spdlog::sinks::sink {
public:
    explicit RoutingSink(spdlog::sink_ptr own) : own_(std::move(own)) {}

    void log(const spdlog::details::log_msg& msg) override {
        if (const Handler* handler = g_handler.load(std::memory_order_acquire); handler && handler->call) {
            const std::string source(msg.logger_name.data(), msg.logger_name.size());
            const std::string message(msg.payload.data(), msg.payload.size());
            handler->call(handler->context, level_number(msg.level), source.c_str(), message.c_str(), t_parse);
            return;
        }
        own_->log(msg);
    }
    void flush() override { own_->flush(); }
    void set_pattern(const std::string& pattern) override { own_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        own_->set_formatter(std::move(formatter));
    }

private:
    spdlog::sink_ptr own_;
};

spdlog::level::level_enum parse_level(const std::string& word) {
    static const std::map<std::string, spdlog::level::level_enum> levels = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off}};
    const auto it = levels.find(word);
    return it == levels.end() ? spdlog::level::info : it->second;
}

// The process-wide log output. Settings are written by every parse and read
// once, when the first log source is made.
class LogOutput {
public:
    static LogOutput& instance() {
        static LogOutput output;
        return output;
    }

    void set(std::optional<std::string> file, std::string level) {
        std::lock_guard lock(mutex_);
        if (file) file_ = std::move(file);
        level_ = std::move(level);
    }

    std::shared_ptr<spdlog::logger> logger(std::string_view name) {
        std::lock_guard lock(mutex_);
        if (!sink_) open();
        auto& slot = loggers_[std::string(name)];
        if (!slot) {
            slot = std::make_shared<spdlog::logger>(std::string(name), sink_);
            slot->set_level(level_enum_);
            slot->flush_on(spdlog::level::trace);
        }
        return slot;
    }

private:
    void open() {
        level_enum_ = parse_level(level_);
        try {
            if (level_enum_ == spdlog::level::off) {
                sink_ = std::make_shared<spdlog::sinks::null_sink_mt>();
            } else if (file_ && lower_ascii(*file_) == "system.out") {
                sink_ = std::make_shared<spdlog::sinks::stdout_sink_mt>();
            } else if (file_ && lower_ascii(*file_) != "system.err") {
                // Opened here first so a missing folder is an error rather than
                // something the sink creates; this also empties the file.
                if (FILE* probe = std::fopen(file_->c_str(), "w")) {
                    std::fclose(probe);
                    try {
                        sink_ = std::make_shared<spdlog::sinks::basic_file_sink_mt>(*file_, false);
                    } catch (const spdlog::spdlog_ex&) {}
                }
                if (!sink_) {
                    std::fprintf(stderr, "Could not open [%s]. Defaulting to System.err\n", file_->c_str());
                    std::fflush(stderr);
                }
            }
            if (!sink_) sink_ = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        } catch (const std::exception&) {
            sink_ = std::make_shared<spdlog::sinks::null_sink_mt>();
        }
        sink_->set_formatter(std::make_unique<LineFormatter>());
        sink_ = std::make_shared<RoutingSink>(std::move(sink_));
    }

    std::mutex mutex_;
    std::optional<std::string> file_;
    std::string level_ = "info";
    spdlog::level::level_enum level_enum_ = spdlog::level::info;
    spdlog::sink_ptr sink_;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;
};

}  // namespace

void set_log_handler(LogHandler handler, void* context) {
    // The one before may still be in use by a record on its way: it is kept.
    g_handler.store(handler ? new Handler{handler, context} : nullptr, std::memory_order_release);
}

graal_isolatethread_t* current_parse() { return t_parse; }

ParseScope::ParseScope(graal_isolatethread_t* parse) : outer_(t_parse) { t_parse = parse; }
ParseScope::~ParseScope() { t_parse = outer_; }

void init_logging() {
    std::optional<std::string> file;
    if (const char* path = std::getenv("LEXAVO_LOG_PATH")) {
        const std::string value = path;
        if (!is_blank(value) && lower_ascii(value) != "stdout" && value != "-") file = value;
    }
    std::string level = "info";
    if (const char* word = std::getenv("LEXAVO_LOG_LEVEL"); word && !is_blank(word)) level = lower_ascii(word);
    LogOutput::instance().set(std::move(file), std::move(level));
}

std::shared_ptr<spdlog::logger> logger(std::string_view name) { return LogOutput::instance().logger(name); }

void log_failure(spdlog::logger& log, spdlog::level::level_enum level, std::string_view message,
                 std::string_view failure_description) {
    if (!log.should_log(level)) return;
    log.log(level, "{}\n{}", message, failure_description);
}

}  // namespace libfendrel
