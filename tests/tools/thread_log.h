// Collects log lines from every thread, each prefixed with its context's class name, for the
// duration of a test.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "util/class.h"
#include "util/log.h"

// Swaps the log callback for one that appends formatted messages to a string, then puts back the
// default callback and the saved level. The callback has no object to work on, so the text and its
// mutex are function-local statics shared by all instances. Construction clears that text, so two
// lifetimes must not overlap.
class ThreadLog {
  public:
    ThreadLog()
    {
        std::lock_guard<std::mutex> lock(mutex());
        text().clear();
        saved_level_ = get_log_level();
        set_log_level(LOG_VERBOSE);
        set_log_callback(collect);
    }
    ~ThreadLog()
    {
        set_log_callback(default_log_callback);
        set_log_level(saved_level_);
    }
    ThreadLog(const ThreadLog &) = delete;
    ThreadLog &operator=(const ThreadLog &) = delete;

    std::string str() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return text();
    }
    bool contains(const std::string &line) const { return str().find(line) != std::string::npos; }

  private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string &text()
    {
        static std::string t;
        return t;
    }
    static void collect(void *ctx, int level, const char *fmt, va_list args)
    {
        if (level > LOG_VERBOSE)
            return;
        // Messages longer than 1023 characters are cut. Formatting uses this thread's own buffer,
        // so the lock covers just the append.
        char line[1024];
        vsnprintf(line, sizeof line, fmt, args);
        const AVClass *cls = context_class(ctx);
        std::lock_guard<std::mutex> lock(mutex());
        text() += std::string("[") + (cls ? cls->name : "") + "] " + line;
    }
    int saved_level_;
};
