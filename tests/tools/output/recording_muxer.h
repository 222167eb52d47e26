// A muxer worker for scheduler tests: records the stream and dts of every packet it receives and
// may stop taking packets early.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/packet/packet.h"
#include "tools/pipeline/scheduler.h"
#include "util/error.h"

namespace zm_test {

struct Received {
    int stream;
    int64_t dts;
    int size = 0;
    int flags = 0;
};

struct RecordingMuxer {
    Scheduler *sch = nullptr;
    unsigned idx = 0;
    int nb_streams = 1; // streams told to stop once `stop_after` packets came
    int init_ret = 0;
    size_t stop_after = 0; // 0 = never
    int fail_after = 0;    // fail with -EIO at this packet; 0 = never
    std::atomic<int> inits{0};
    std::atomic<int> received{0}; // readable while the worker runs
    std::vector<Received> got;

    std::vector<int64_t> dts() const
    {
        std::vector<int64_t> out;
        for (const Received &r : got)
            out.push_back(r.dts);
        return out;
    }
};

inline int recording_mux_init(void *arg)
{
    auto *c = static_cast<RecordingMuxer *>(arg);
    c->inits++;
    return c->init_ret;
}

inline int recording_mux_worker(void *arg)
{
    auto *c = static_cast<RecordingMuxer *>(arg);
    Packet *pkt = packet_alloc();
    if (!pkt)
        return -ENOMEM;
    int ret;
    for (;;) {
        ret = muxer_receive(c->sch, c->idx, pkt);
        if (ret == ERR_EOF && pkt->stream_index < 0) {
            ret = 0;
            break;
        }
        if (ret == ERR_EOF)
            continue;
        if (ret < 0)
            break;
        c->got.push_back({pkt->stream_index, pkt->dts, pkt->size, pkt->flags});
        packet_unref(pkt);
        if (++c->received == c->fail_after) {
            ret = -EIO;
            break;
        }
        if (c->stop_after && c->got.size() >= c->stop_after) {
            for (int s = 0; s < c->nb_streams; s++)
                muxer_receive_done(c->sch, c->idx, unsigned(s));
            ret = 0;
            break;
        }
    }
    packet_free(&pkt);
    return ret;
}

} // namespace zm_test
