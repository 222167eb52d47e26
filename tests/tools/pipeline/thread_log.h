// Worker-thread messages up to verbose, each prefixed with its context's class name.
#pragma once

#include "tests/support/log_capture.h"

class ThreadLog : public zm::test::LogCapture {
  public:
    ThreadLog()
        : zm::test::LogCapture(
              {.max_level = LOG_VERBOSE, .set_level = LOG_VERBOSE, .class_tags = true})
    {
    }
    static std::string str() { return text(); }
};
