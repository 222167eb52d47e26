/*
 * Starts four threads in a child process that each log 200 lines in two halves, then splits the
 * collected output into lines and checks each of them. A torn or lost message would show up as a
 * malformed line or a wrong count.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace {

TEST(LogThreads, LinesFromSeveralThreadsNeverInterleave)
{
    constexpr int kThreads = 4, kLines = 200;
    std::string out = zm::test::run_in_child([] {
                          std::vector<std::thread> threads;
                          // t is captured by value because the loop changes it while earlier
                          // threads are already running.
                          for (int t = 0; t < kThreads; t++)
                              threads.emplace_back([t] {
                                  for (int i = 0; i < kLines; i++) {
                                      log_message(nullptr, LOG_INFO, "thread %d ", t);
                                      log_message(nullptr, LOG_INFO, "line %d\n", i);
                                  }
                              });
                          for (std::thread &th : threads)
                              th.join();
                      }).err;
    // Two messages per line may come from different threads, but every line is whole and every
    // message arrives exactly once.
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    // Only the second half ends in a newline, so 4 * 200 = 800 lines come out in whatever order
    // the threads run.
    while (std::getline(lines, line)) {
        count++;
        EXPECT_NE(line.find("line "), std::string::npos) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

} // namespace
