// GStreamer and mediainfo as independent peers of the container tests: our packets against those
// GStreamer's demuxers give for the same file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/format/container_io.h"
#include "tests/support/gst_buffers.h"
#include "tests/format/multi_stream_io.h"
#include "util/timestamp.h"
#include "tests/support/files.h"

namespace zm_test {

// Our packets of one stream against GStreamer's. Times are compared from the stream's first
// decoding time (its first presentation time where GStreamer gives no decoding times), since
// qtdemux gives media times before the edit list and ours are after it.
inline void expect_same_packets(const ReadBack &ours, int stream, const std::vector<GstPacket> &gst,
                         const char *what)
{
    std::vector<const PacketRecord *> mine;
    for (const auto &p : ours.packets)
        if (p.stream == stream)
            mine.push_back(&p);
    ASSERT_EQ(mine.size(), gst.size()) << what;
    ASSERT_FALSE(gst.empty()) << what;
    const Rational tb = ours.s->streams[stream]->time_base;
    const Rational ns = {1, 1000000000};
    // GStreamer has no decoding times for raw audio, and rounds to the nanosecond.
    const bool gst_dts = gst[0].dts_ns >= 0;
    const int64_t our0 = rescale_q(gst_dts ? mine[0]->dts : mine[0]->pts, tb, ns);
    const int64_t gst0 = gst_dts ? gst[0].dts_ns : gst[0].pts_ns;
    for (size_t i = 0; i < gst.size(); i++) {
        EXPECT_EQ(mine[i]->data, gst[i].data) << what << " packet " << i;
        if (gst_dts)
            EXPECT_EQ(rescale_q(mine[i]->dts, tb, ns) - our0, gst[i].dts_ns - gst0)
                << what << " " << i;
        EXPECT_NEAR(rescale_q(mine[i]->pts, tb, ns) - our0, gst[i].pts_ns - gst0, 1)
            << what << " " << i;
        EXPECT_NEAR(rescale_q(mine[i]->duration, tb, ns), gst[i].duration_ns, 1)
            << what << " " << i;
        EXPECT_EQ(mine[i]->key, gst[i].key) << what << " packet " << i;
    }
}

} // namespace zm_test
