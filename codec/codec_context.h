// The codec context: one instance of one decoder or encoder, with the stream parameters it works
// with, the caller's settings, the codec's private state and the pipeline's internal state.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "codec/codec_desc.h"
#include "codec/codec_par.h"
#include "codec/packet/packet_side_data.h"
#include "util/buffer/buffer.h"
#include "util/audio/channel_layout.h"
#include "util/class.h"
#include "util/dict.h"
#include "util/frame_side_data.h"
#include "util/rational.h"

struct Packet;
struct Frame;
struct CodecInternal;

// "flags"
inline constexpr int CODEC_FLAG_UNALIGNED = 1 << 0;
inline constexpr int CODEC_FLAG_QSCALE = 1 << 1;
inline constexpr int CODEC_FLAG_4MV = 1 << 2;
inline constexpr int CODEC_FLAG_OUTPUT_CORRUPT = 1 << 3;
inline constexpr int CODEC_FLAG_QPEL = 1 << 4;
inline constexpr int CODEC_FLAG_RECON_FRAME = 1 << 6;
inline constexpr int CODEC_FLAG_COPY_OPAQUE = 1 << 7;
inline constexpr int CODEC_FLAG_FRAME_DURATION = 1 << 8;
inline constexpr int CODEC_FLAG_PASS1 = 1 << 9;
inline constexpr int CODEC_FLAG_PASS2 = 1 << 10;
inline constexpr int CODEC_FLAG_LOOP_FILTER = 1 << 11;
inline constexpr int CODEC_FLAG_GRAY = 1 << 13;
inline constexpr int CODEC_FLAG_PSNR = 1 << 15;
inline constexpr int CODEC_FLAG_INTERLACED_DCT = 1 << 18;
inline constexpr int CODEC_FLAG_LOW_DELAY = 1 << 19;
inline constexpr int CODEC_FLAG_GLOBAL_HEADER = 1 << 22;
inline constexpr int CODEC_FLAG_BITEXACT = 1 << 23;
inline constexpr int CODEC_FLAG_AC_PRED = 1 << 24;
inline constexpr int CODEC_FLAG_INTERLACED_ME = 1 << 29;
inline constexpr int CODEC_FLAG_CLOSED_GOP = static_cast<int>(1u << 31);

// "flags2"
inline constexpr int CODEC_FLAG2_FAST = 1 << 0;
inline constexpr int CODEC_FLAG2_NO_OUTPUT = 1 << 2;
inline constexpr int CODEC_FLAG2_LOCAL_HEADER = 1 << 3;
inline constexpr int CODEC_FLAG2_CHUNKS = 1 << 15;
inline constexpr int CODEC_FLAG2_IGNORE_CROP = 1 << 16;
inline constexpr int CODEC_FLAG2_FIXED_FRAME_SIZE = 1 << 17;
inline constexpr int CODEC_FLAG2_SHOW_ALL = 1 << 22;
inline constexpr int CODEC_FLAG2_EXPORT_MVS = 1 << 28;
inline constexpr int CODEC_FLAG2_SKIP_MANUAL = 1 << 29;
inline constexpr int CODEC_FLAG2_RO_FLUSH_NOOP = 1 << 30;
inline constexpr int CODEC_FLAG2_ICC_PROFILES = static_cast<int>(1u << 31);

// "thread_type" and `active_thread_type`
inline constexpr int THREAD_FRAME = 1;
inline constexpr int THREAD_SLICE = 2;

// "strict"
inline constexpr int COMPLIANCE_VERY_STRICT = 2;
inline constexpr int COMPLIANCE_STRICT = 1;
inline constexpr int COMPLIANCE_NORMAL = 0;
inline constexpr int COMPLIANCE_UNOFFICIAL = -1;
inline constexpr int COMPLIANCE_EXPERIMENTAL = -2;

// Quantisation matrices hold this many coefficients.
inline constexpr int QUANT_MATRIX_SIZE = 64;

// Rate-control override of a range of frames.
struct RcOverride {
    int start_frame;
    int end_frame;
    int qscale; // 0 = use quality_factor
    float quality_factor;
};

struct CodecContext;
using GetFormatFn = int (*)(CodecContext *ctx, const int *fmts); // fmts end with -1
using GetBuffer2Fn = int (*)(CodecContext *ctx, Frame *frame, int flags);
using GetEncodeBufferFn = int (*)(CodecContext *ctx, Packet *pkt, int flags);
using ExecuteJobFn = int (*)(CodecContext *ctx, void *arg);
using ExecuteFn = int (*)(CodecContext *ctx, ExecuteJobFn func, void *arg, int *ret, int count,
                          int size);
using Execute2JobFn = int (*)(CodecContext *ctx, void *arg, int jobnr, int threadnr);
using Execute2Fn = int (*)(CodecContext *ctx, Execute2JobFn func, void *arg, int *ret, int count);

struct CodecContext {
    const Class *av_class;
    int log_level_offset;
    int codec_type; // MediaType
    const Codec *codec;
    int codec_id;
    int codec_tag;
    void *priv_data;
    CodecInternal *internal;
    int64_t bit_rate;
    int flags;
    int flags2;
    uint8_t *extradata; // owned, followed by PACKET_PADDING zero bytes
    int extradata_size;
    Rational time_base;
    Rational pkt_timebase;
    Rational framerate;
    int delay;
    int width;
    int height;
    int coded_width;
    int coded_height;
    Rational sample_aspect_ratio;
    int pix_fmt;
    int sw_pix_fmt;
    int color_primaries;
    int color_trc;
    int colorspace;
    int color_range;
    int chroma_sample_location;
    int field_order;
    int refs;
    int has_b_frames;
    int slice_flags;
    GetFormatFn get_format;
    int bf;
    float b_qfactor;
    float b_qoffset;
    float i_qfactor;
    float i_qoffset;
    float lumi_mask;
    float tcplx_mask;
    float scplx_mask;
    float p_mask;
    float dark_mask;
    int nssew;
    int cmp;
    int subcmp;
    int mbcmp;
    int ildctcmp;
    int dia_size;
    int last_pred;
    int precmp;
    int pre_dia_size;
    int subq;
    int me_range;
    int mbd;
    uint16_t *intra_matrix; // owned, QUANT_MATRIX_SIZE entries
    uint16_t *inter_matrix;
    uint16_t *chroma_intra_matrix;
    int dc;
    int mblmin;
    int mblmax;
    int bidir_refine;
    int keyint_min;
    int g;
    int mv0_threshold;
    int slices;
    // The stream parameters call the sample rate sample_rate; both names are the same field.
    union {
        int ar;
        int sample_rate;
    };
    int sample_fmt;
    ChannelLayout ch_layout;
    int frame_size;
    int block_align;
    int cutoff;
    int audio_service_type;
    int request_sample_fmt;
    int initial_padding; // samples of encoder priming
    GetBuffer2Fn get_buffer2;
    int bt;
    int global_quality;
    int compression_level;
    float qcomp;
    float qblur;
    int qmin;
    int qmax;
    int qdiff;
    int bufsize;
    RcOverride *rc_override; // owned, rc_override_count entries
    int rc_override_count;
    int64_t maxrate;
    int64_t minrate;
    float rc_max_vbv_use;
    float rc_min_vbv_use;
    int rc_init_occupancy;
    int trellis;
    int bug;
    int strict;
    int ec;
    int debug;
    int err_detect;
    const HWAccel *hwaccel;
    BufferRef *hw_frames_ctx;
    BufferRef *hw_device_ctx;
    int hwaccel_flags;
    int extra_hw_frames;
    int dct;
    int idct;
    int bits_per_coded_sample;
    int bits_per_raw_sample;
    int threads;
    int thread_type;
    int active_thread_type;
    ExecuteFn execute;
    Execute2Fn execute2;
    int profile;
    int level;
    int skip_loop_filter;
    int skip_idct;
    int skip_frame;
    int skip_alpha;
    int skip_top;
    int skip_bottom;
    int lowres;
    const CodecDescriptor *codec_descriptor;
    char *sub_charenc;
    int sub_charenc_mode;
    uint8_t *subtitle_header; // owned, freed on close
    int subtitle_header_size;
    char *dump_separator;
    char *codec_whitelist;
    PacketSideData *coded_side_data; // owned
    int nb_coded_side_data;
    int export_side_data;
    int64_t max_pixels;
    int apply_cropping;
    int discard_damaged_percentage;
    int64_t max_samples;
    GetEncodeBufferFn get_encode_buffer;
    int64_t frame_num;
    int *side_data_prefer_packet; // owned
    unsigned nb_side_data_prefer_packet;
    FrameSideData **decoded_side_data; // owned
    int nb_decoded_side_data;
    int alpha_mode;
    void *opaque; // the caller's
};

// The class of every codec context ("CodecContext").
extern const Class codec_context_class;

// A context for `codec` (or none) with every default; null when out of memory.
CodecContext *codec_context_alloc(const Codec *codec);
// Closes, frees everything and clears the pointer.
void codec_context_free(CodecContext **ctx);

// Opens the context. Entries of `*options` that were applied are removed from it; the rest stay
// for the caller to report. `options` may be null.
int codec_open(CodecContext *ctx, const Codec *codec, Dictionary **options);
bool codec_is_open(const CodecContext *ctx);
// Resets the pipeline without closing.
void codec_flush(CodecContext *ctx);
// Releases the internal and private state; the context can be opened again.
int codec_close(CodecContext *ctx);

int codec_parameters_from_context(CodecParameters *par, const CodecContext *ctx);
int codec_parameters_to_context(CodecContext *ctx, const CodecParameters *par);

// The library's default callbacks. Jobs of the default execute functions run one after the other
// on the caller's thread.
int codec_default_get_format(CodecContext *ctx, const int *fmts);
int codec_default_get_buffer2(CodecContext *ctx, Frame *frame, int flags);
int codec_default_get_encode_buffer(CodecContext *ctx, Packet *pkt, int flags);
int codec_default_execute(CodecContext *ctx, ExecuteJobFn func, void *arg, int *ret, int count,
                          int size);
int codec_default_execute2(CodecContext *ctx, Execute2JobFn func, void *arg, int *ret, int count);
