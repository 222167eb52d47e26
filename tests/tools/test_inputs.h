// Opened inputs as the option code sees them, and the hooks that hand them over, for the tests
// of maps, targets, the overwrite check and input timing.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "tools/options/zembra_opt.h"
#include "util/timestamp.h"

struct TestStream {
    int media_type;
    Rational time_base = {1, 25};
    int64_t start_time = NOPTS;
    int user_discarded = 0;
    int discarded = 0;
    unsigned disposition = 0;
};

struct TestInput {
    std::string url;
    std::vector<StreamSpecStream> streams;
    std::vector<InputStreamView> info;
    InputFileView view{};
    int64_t start_time_effective = NOPTS;
    int64_t ts_offset = 0;
};

class TestInputs {
  public:
    TestInputs()
    {
        hooks_.opaque = this;
        hooks_.nb_inputs = [](void *opaque) {
            return int(static_cast<TestInputs *>(opaque)->inputs_.size());
        };
        hooks_.input = [](void *opaque, int index) -> const InputFileView * {
            return &static_cast<TestInputs *>(opaque)->inputs_[size_t(index)].view;
        };
    }

    // Adds an input; returns it so that tests can set its timing.
    TestInput &add(const std::string &url, const std::vector<TestStream> &streams)
    {
        TestInput &in = inputs_.emplace_back();
        in.url = url;
        for (const TestStream &s : streams) {
            StreamSpecStream st{};
            st.index = int(in.streams.size());
            st.id = st.index;
            st.media_type = s.media_type;
            st.disposition = s.disposition;
            st.pix_fmt = st.sample_fmt = -1;
            in.streams.push_back(st);
            in.info.push_back({s.time_base, s.start_time, s.discarded, s.user_discarded});
        }
        InputFileView &v = in.view;
        v.url = in.url.c_str();
        v.is_file = 1;
        v.streams.streams = in.streams.data();
        v.streams.nb_streams = int(in.streams.size());
        v.stream_info = in.info.data();
        v.start_time = NOPTS;
        v.start_time_realtime = NOPTS;
        v.recording_start = NOPTS;
        v.input_sync_ref = -1;
        v.start_time_effective = &in.start_time_effective;
        v.ts_offset = &in.ts_offset;
        return in;
    }

    TranscoderHooks *hooks() { return &hooks_; }
    TestInput &operator[](size_t i) { return inputs_[i]; }

  private:
    // A deque keeps the inputs in place while more are added.
    std::deque<TestInput> inputs_;
    TranscoderHooks hooks_{};
};

// Installs `inputs` for the option handlers for the lifetime of the object.
class ScopedHooks {
  public:
    explicit ScopedHooks(const TranscoderHooks *hooks) : saved_(transcoder_hooks())
    {
        set_transcoder_hooks(hooks);
    }
    ~ScopedHooks() { set_transcoder_hooks(saved_); }

  private:
    const TranscoderHooks *saved_;
};
