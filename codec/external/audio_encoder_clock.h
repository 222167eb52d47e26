// Timing of audio encoders over codec libraries that keep samples back (priming and look-ahead):
// packet timestamps from the count of coded samples, and "Skip Samples" side data telling the
// decoder how much priming to drop at the start and how much padding at the end.
#pragma once

#include <cstdint>

struct CodecContext;
struct Frame;
struct Packet;

namespace zm::detail {

struct AudioEncoderClock {
    int64_t first_pts;   // of the first frame, in time_base; NOPTS until one arrived
    int64_t samples_in;  // real input samples (padding the encoder added not counted)
    int64_t samples_out; // samples covered by the packets handed out
    int padding;         // priming samples, at the input rate
    int decoded_rate;    // rate the decoder outputs (side data counts), 0 = input rate
    bool skip_written;
};

void audio_clock_init(AudioEncoderClock *clock, int padding, int decoded_rate);
// Records a frame of `nb_samples` real samples going into the library.
void audio_clock_input(AudioEncoderClock *clock, const Frame *frame, int nb_samples);
// True while the library still owes samples for input and priming: the draining encoder keeps
// feeding silence or flushing until this turns false.
bool audio_clock_owes(const AudioEncoderClock *clock);
// Stamps a packet covering `nb_samples` samples (at the input rate): pts, dts, duration, and
// "Skip Samples" for the priming on the first packet and the padding past the input on the last.
int audio_clock_stamp(CodecContext *ctx, AudioEncoderClock *clock, Packet *pkt, int nb_samples);

// Frames must be what the encoder was opened with (format, channels, at most frame_size
// samples when that is set): -EINVAL with a message otherwise.
int audio_frame_check(CodecContext *ctx, const Frame *frame);
// A packet of `size` coded bytes covering `nb_samples` samples: payload copied, stamped.
int audio_clock_emit(CodecContext *ctx, AudioEncoderClock *clock, Packet *pkt, const uint8_t *data,
                     int64_t size, int nb_samples);

} // namespace zm::detail
