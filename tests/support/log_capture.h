// Collects logged lines from every thread while it lives; the one log collector of the tests.
#pragma once

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "util/class.h"
#include "util/log.h"

namespace zm::test {

struct LogLine {
    int level;
    std::string cls; // class name of the logging context, empty without one
    std::string text;
    void *parent; // the context's parent context, where its class names one
};

struct LogCaptureOptions {
    // Lines above this level are dropped; kLevelInForce drops what the global level drops at the
    // time the line is logged.
    static constexpr int kLevelInForce = INT_MIN;
    static constexpr int kEveryLevel = INT_MAX;
    static constexpr int kKeepLevel = INT_MIN;

    int max_level = kLevelInForce;
    // The global level while the capture lives (restored afterwards), or kKeepLevel.
    int set_level = kKeepLevel;
    // Prefix each captured line with "[class name] ".
    bool class_tags = false;
};

class LogCapture {
  public:
    LogCapture() : LogCapture(LogCaptureOptions{}) {}
    explicit LogCapture(const LogCaptureOptions &options)
        : saved_level_(get_log_level()), saved_flags_(get_log_flags())
    {
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().options = options;
            state().lines.clear();
        }
        if (options.set_level != LogCaptureOptions::kKeepLevel)
            set_log_level(options.set_level);
        set_log_callback(&LogCapture::collect);
    }
    ~LogCapture()
    {
        set_log_callback(default_log_callback);
        set_log_level(saved_level_);
        set_log_flags(saved_flags_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Everything captured at or below `max_level`, concatenated: a const copy, so that clearing
    // it by mistake does not compile (use clear()).
    static const std::string text(int max_level = LogCaptureOptions::kEveryLevel)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        std::string out;
        for (const LogLine &line : state().lines)
            if (line.level <= max_level)
                out += line.text;
        return out;
    }
    static std::vector<LogLine> lines()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().lines;
    }
    // The text of each captured line, in order.
    static std::vector<std::string> line_texts()
    {
        std::vector<std::string> out;
        for (const LogLine &line : lines())
            out.push_back(line.text);
        return out;
    }
    static bool contains(const std::string &part) { return text().find(part) != std::string::npos; }
    // How often `part` occurs in what was logged.
    static int count(const std::string &part)
    {
        const std::string all = text();
        int n = 0;
        for (size_t pos = all.find(part); pos != std::string::npos;
             pos = all.find(part, pos + part.size()))
            n++;
        return n;
    }
    static void clear()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().lines.clear();
    }

  private:
    struct State {
        std::mutex mutex;
        LogCaptureOptions options;
        std::vector<LogLine> lines;
    };
    static State &state()
    {
        static State s;
        return s;
    }

    static std::string format(const char *fmt, va_list args)
    {
        va_list copy;
        va_copy(copy, args);
        const int size = vsnprintf(nullptr, 0, fmt, copy);
        va_end(copy);
        if (size <= 0)
            return {};
        std::string out(static_cast<size_t>(size) + 1, '\0');
        vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(size));
        return out;
    }

    static void collect(void *ctx, int level, const char *fmt, va_list args)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        const LogCaptureOptions &options = state().options;
        const int limit = options.max_level == LogCaptureOptions::kLevelInForce ? get_log_level()
                                                                                : options.max_level;
        if (level > limit)
            return;
        const Class *cls = context_class(ctx);
        std::string name = cls && cls->name ? cls->name : "";
        void *parent = nullptr;
        if (cls && cls->parent_context_pos)
            parent = *reinterpret_cast<void **>(static_cast<char *>(ctx) + cls->parent_context_pos);
        std::string text = format(fmt, args);
        if (options.class_tags)
            text = "[" + name + "] " + text;
        state().lines.push_back({level, std::move(name), std::move(text), parent});
    }

    int saved_level_;
    int saved_flags_;
};

} // namespace zm::test
