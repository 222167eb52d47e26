// The record that travels with a packet from the demuxer, through decoder, filters and encoder,
// to the muxer: timing estimates and wall-clock probes of each stage, and the encoder's
// parameters for loopback decoders. It is reference-counted and shared; whoever changes a shared
// one makes a private copy first.
#pragma once

#include <cstdint>

#include "util/rational.h"

// Marks in the opaque value of frames and packets sent to the scheduler.
inline constexpr intptr_t FRAME_SUB_HEARTBEAT = 1;
inline constexpr intptr_t FRAME_EOF = 2;
inline constexpr intptr_t FRAME_OPAQUE_SEND_COMMAND = 3;
inline constexpr intptr_t PKT_HEARTBEAT = 1;
inline constexpr intptr_t PKT_SUB_DURATION_HEARTBEAT = 2;

struct Packet;
struct CodecParameters;
struct Frame;
struct BufferPool;

enum FrameDataClock : int {
    CLOCK_DEMUX = 0,
    CLOCK_DECODE_START,
    CLOCK_DECODE_END,
    CLOCK_FILTER_START,
    CLOCK_FILTER_END,
    CLOCK_ENCODE_START,
    CLOCK_ENCODE_END,
    CLOCK_NB,
};

struct FrameData {
    // Decoding timestamp estimate of the demuxer, microseconds.
    int64_t dts_est;
    // As the frame left the decoder.
    uint64_t dec_frame_num;
    int64_t dec_pts;
    Rational dec_tb;
    int bits_per_raw_sample;
    // The frame rate the filtergraph output chose (video), for the encoder.
    Rational frame_rate_filter;
    // Monotonic microseconds, NOPTS when not taken.
    int64_t wallclock[CLOCK_NB];
    // The encoder's parameters, owned by the record (a private copy copies them); set by an
    // encoder that feeds a loopback decoder.
    CodecParameters *par_enc;
};

// The packet's record, made private to it (created when missing); null when out of memory.
FrameData *packet_data(Packet *pkt);
// The frame's record, made private to it (created when missing); null when out of memory.
FrameData *frame_data(Frame *frame);
// The record as it is, for reading; null when there is none.
const FrameData *packet_data_c(const Packet *pkt);
const FrameData *frame_data_c(const Frame *frame);
// The same, taking a missing record from `pool` (made by frame_data_pool_init), so that a
// stream of packets reuses a few records instead of allocating one each.
FrameData *packet_data_pooled(Packet *pkt, BufferPool *pool);
BufferPool *frame_data_pool_init();
