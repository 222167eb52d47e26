// Drives the stateless request decoder over an HEVC elementary stream the way the HEVC decoder
// does: the front end parses, each picture is started, given its slices and submitted, pictures
// are waited for in output order and their capture buffers released once they are no longer
// references. Shared by the tests, the benchmark and the program run in the test guest.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "codec/h2645/nal.h"
#include "codec/v4l2request/hevc_request_decoder.h"

namespace zm::test {

struct HevcRequestRun {
    int open_ret = 0;
    int submit_errors = 0;
    int pictures = 0; // waited for, in output order
    int corrupt = 0;
};

// Called for each picture in output order: its timestamp, whether it is corrupt, its descriptor,
// and the decoder (for hevc_request_map).
using HevcRequestOutput = std::function<void(HevcRequestDecoder *, const HevcRequestPicture &, int64_t,
                                             int corrupt, const DRMFrameDescriptor &)>;

inline HevcRequestRun hevc_request_run(const std::vector<uint8_t> &stream, int timeout_ms,
                                       const HevcRequestOutput &on_output, int slots = 16)
{
    HevcRequestRun run;
    HevcFrontEnd fe;
    hevc_frontend_init(&fe);
    HevcRequestDecoder *dec = nullptr;
    std::map<int64_t, HevcRequestPicture> pictures;
    HevcRequestPicture *current = nullptr;
    uint64_t counter = 0;

    auto collect = [&](bool all) {
        for (int64_t id : fe.output) {
            auto it = pictures.find(id);
            if (it == pictures.end())
                continue;
            DRMFrameDescriptor desc;
            const int corrupt = hevc_request_wait(dec, &it->second, &desc);
            run.pictures++;
            run.corrupt += corrupt != 0;
            if (on_output)
                on_output(dec, it->second, id, corrupt, desc);
            it->second.timestamp = -1; // output; released once no longer a reference
        }
        fe.output.clear();
        for (auto it = pictures.begin(); it != pictures.end();) {
            bool referenced = false;
            for (const HevcPicture &p : fe.dpb.pics)
                referenced |= p.in_use && p.id == it->first;
            if (it->second.timestamp == -1 && (all || !referenced) && &it->second != current) {
                hevc_request_release(dec, &it->second);
                it = pictures.erase(it);
            } else {
                ++it;
            }
        }
    };
    auto finish = [&]() {
        if (current && hevc_request_end_frame(dec, current, &fe) < 0)
            run.submit_errors++;
        current = nullptr;
    };

    for (const NalUnit &nal : split_annexb(stream.data(), stream.size())) {
        if (hevc_begins_access_unit(nal.data, nal.size)) {
            finish();
            collect(false);
        }
        const int64_t id = hevc_request_timestamp(counter + 1);
        if (hevc_frontend_nal(&fe, nal.data, nal.size, id) != HEVC_FE_SLICE)
            continue;
        if (fe.sh.first_slice_segment_in_pic) {
            if (!dec) {
                run.open_ret = hevc_request_decoder_open(nullptr, fe.active_sps, slots, &dec);
                if (run.open_ret < 0)
                    return run;
                hevc_request_decoder_set_timeout(dec, timeout_ms);
            }
            counter++;
            current = &pictures[id];
            if (hevc_request_start_frame(dec, current, id) < 0) {
                pictures.erase(id);
                current = nullptr;
                run.submit_errors++;
                continue;
            }
        }
        if (current && hevc_request_decode_slice(dec, current, &fe, nal.data, nal.size) < 0) {
            hevc_request_abort_frame(dec, current);
            current = nullptr;
            run.submit_errors++;
        }
    }
    finish();
    hevc_frontend_flush(&fe);
    collect(true);
    for (auto &entry : pictures)
        hevc_request_release(dec, &entry.second);
    hevc_request_decoder_free(&dec);
    return run;
}

} // namespace zm::test
