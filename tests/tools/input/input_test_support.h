// Fixtures the input and demuxer-thread tests share: test container files on disk and a
// scheduler run to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/format/ts_demuxer.h"
#include "tools/pipeline/scheduler.h"

// Writes `ts` as "in.zmts" into `folder`; returns the path.
inline std::string write_ts_file(const std::string &folder, const zm_test::TsFile &ts)
{
    std::string path = folder + "/in.zmts";
    FILE *fp = fopen(path.c_str(), "wb");
    EXPECT_NE(fp, nullptr);
    if (fp) {
        fwrite(ts.bytes.data(), 1, ts.bytes.size(), fp);
        fclose(fp);
    }
    return path;
}

// Starts the scheduler and waits until every output is done.
inline void run_scheduler(Scheduler *sch)
{
    ASSERT_EQ(scheduler_start(sch), 0);
    while (!scheduler_wait(sch, 100000, nullptr)) {
    }
    EXPECT_EQ(scheduler_stop(sch, nullptr), 0);
}
