// The tools tests collect messages up to `max_level` with the global level opened to trace, so
// that level options under test do not hide what they log.
#pragma once

#include "tests/support/log_capture.h"

class LogCapture : public zm::test::LogCapture {
  public:
    explicit LogCapture(int max_level = LOG_INFO)
        : zm::test::LogCapture({.max_level = max_level, .set_level = LOG_TRACE})
    {
    }
    static std::string str() { return text(); }
};
