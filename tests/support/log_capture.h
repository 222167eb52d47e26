// Collects every logged line at or above the current log level while it lives.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "util/log.h"

namespace zm::test {

class LogCapture {
  public:
    LogCapture()
    {
        text().clear();
        set_log_callback(&LogCapture::collect);
    }
    ~LogCapture() { set_log_callback(default_log_callback); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static std::string &text()
    {
        static std::string captured;
        return captured;
    }
    // How often `line` occurs in what was logged.
    static int count(const std::string &line)
    {
        int n = 0;
        for (size_t pos = text().find(line); pos != std::string::npos;
             pos = text().find(line, pos + line.size()))
            n++;
        return n;
    }

  private:
    static void collect(void *, int level, const char *fmt, va_list args)
    {
        if (level > get_log_level())
            return;
        char line[1024];
        vsnprintf(line, sizeof line, fmt, args);
        text() += line;
    }
};

} // namespace zm::test
