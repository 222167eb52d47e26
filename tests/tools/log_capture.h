// Collects log messages (formatted, without prefixes) for the duration of a test.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "util/log.h"

class LogCapture {
  public:
    explicit LogCapture(int max_level = LOG_INFO)
    {
        text().clear();
        max_level_() = max_level;
        saved_level_ = get_log_level();
        saved_flags_ = get_log_flags();
        set_log_level(LOG_TRACE);
        set_log_callback(&LogCapture::callback);
    }
    ~LogCapture()
    {
        set_log_callback(default_log_callback);
        set_log_level(saved_level_);
        set_log_flags(saved_flags_);
    }
    const std::string &str() const { return text(); }
    void clear() { text().clear(); }

  private:
    static std::string &text()
    {
        static std::string t;
        return t;
    }
    static int &max_level_()
    {
        static int level = LOG_INFO;
        return level;
    }
    static void callback(void *, int level, const char *fmt, va_list args)
    {
        if (level > max_level_())
            return;
        char buf[4096];
        vsnprintf(buf, sizeof(buf), fmt, args);
        text() += buf;
    }
    int saved_level_;
    int saved_flags_;
};
