// Codec records: one constant record per decoder or encoder implementation, and the list they are
// found in. Only codecs that have an implementation are listed.
#pragma once

#include <cstdint>

#include "codec/codec_id.h"

struct Class;
struct Packet;
struct Subtitle;
struct Frame;
struct CodecContext;

// Public capability bits.
// The decoder obtains its frame buffers through zm_get_buffer.
inline constexpr int CODEC_CAP_DR1 = 1 << 1;
// The codec has latency: it is called with no input while draining.
inline constexpr int CODEC_CAP_DELAY = 1 << 5;
// The audio encoder accepts a final frame shorter than frame_size.
inline constexpr int CODEC_CAP_SMALL_LAST_FRAME = 1 << 6;
inline constexpr int CODEC_CAP_EXPERIMENTAL = 1 << 9;
// The audio decoder may be opened without sample rate and channels.
inline constexpr int CODEC_CAP_CHANNEL_CONF = 1 << 10;
inline constexpr int CODEC_CAP_FRAME_THREADS = 1 << 12;
inline constexpr int CODEC_CAP_SLICE_THREADS = 1 << 13;
inline constexpr int CODEC_CAP_PARAM_CHANGE = 1 << 14;
// The audio encoder accepts frames of any size.
inline constexpr int CODEC_CAP_VARIABLE_FRAME_SIZE = 1 << 16;
// Stream analysis does not open the codec to find stream properties.
inline constexpr int CODEC_CAP_AVOID_PROBING = 1 << 17;
// The codec runs on a hardware device.
inline constexpr int CODEC_CAP_HARDWARE = 1 << 18;
// The encoder passes frames' opaque values on to its packets.
inline constexpr int CODEC_CAP_ENCODER_REORDERED_OPAQUE = 1 << 20;
inline constexpr int CODEC_CAP_ENCODER_FLUSH = 1 << 21;
inline constexpr int CODEC_CAP_ENCODER_RECON_FRAME = 1 << 22;

// Internal capability bits, seen only by the codec library.
// init touches global state: it runs under the global init mutex.
inline constexpr unsigned CODEC_CAP_INTERNAL_NOT_INIT_THREADSAFE = 1u << 0;
// Init may leave state behind on failure; the codec's close runs afterwards to release it.
inline constexpr unsigned CODEC_CAP_INTERNAL_INIT_CLEANUP = 1u << 1;
inline constexpr unsigned CODEC_CAP_INTERNAL_SETS_PKT_DTS = 1u << 2;
inline constexpr unsigned CODEC_CAP_INTERNAL_EXPORTS_CROPPING = 1u << 3;
inline constexpr unsigned CODEC_CAP_INTERNAL_SLICE_THREAD_HAS_MF = 1u << 4;
inline constexpr unsigned CODEC_CAP_INTERNAL_USES_PROGRESSFRAMES = 1u << 5;
// The codec runs its own threads (automatic threading).
inline constexpr unsigned CODEC_CAP_INTERNAL_AUTO_THREADS = 1u << 6;
inline constexpr unsigned CODEC_CAP_INTERNAL_SETS_FRAME_PROPS = 1u << 7;
// The encoder is flushed at end of stream, yet the pipeline sets its timestamps.
inline constexpr unsigned CODEC_CAP_INTERNAL_EOF_FLUSH = 1u << 8;

// Which of the callbacks in Codec::cb the implementation provides.
enum CodecCallbackKind : unsigned {
    CODEC_CB_NONE = 0,
    CODEC_CB_DECODE = 1,
    CODEC_CB_RECEIVE_FRAME = 2,
    CODEC_CB_ENCODE = 3,
    CODEC_CB_RECEIVE_PACKET = 4,
    CODEC_CB_DECODE_SUB = 5,
    CODEC_CB_ENCODE_SUB = 6,
};

// Kinds of supported-configuration lists a codec reports.
enum CodecConfigKind : int {
    CODEC_CONFIG_PIX_FORMAT = 0,
    CODEC_CONFIG_SAMPLE_RATE = 2,
    CODEC_CONFIG_SAMPLE_FORMAT = 3,
    CODEC_CONFIG_CHANNEL_LAYOUT = 4,
    CODEC_CONFIG_ALPHA_MODE = 7,
};

// Ways a hardware configuration is set up.
inline constexpr int HW_CONFIG_METHOD_HW_DEVICE_CTX = 1;
inline constexpr int HW_CONFIG_METHOD_HW_FRAMES_CTX = 2;
inline constexpr int HW_CONFIG_METHOD_INTERNAL = 4;
inline constexpr int HW_CONFIG_METHOD_AD_HOC = 8;

inline constexpr int HWACCEL_CAP_EXPERIMENTAL = 1 << 0;
inline constexpr int HWACCEL_CAP_THREAD_SAFE = 1 << 1;

// A hardware accelerator: decodes pictures of a software decoder on a hardware device.
struct HWAccel {
    const char *name;
    int pix_fmt;      // the hardware pixel format it outputs
    int capabilities; // HWACCEL_CAP_*
    int priv_data_size;
    int (*alloc_frame)(CodecContext *ctx, Frame *frame);
    int (*init)(CodecContext *ctx);
    int (*uninit)(CodecContext *ctx);
    // Fills a frames context (a BufferRef holding HWFramesContext) for the decoder.
    int (*frame_params)(CodecContext *ctx, void *hw_frames_ref);
    int (*start_frame)(CodecContext *ctx, const uint8_t *buf, uint32_t size);
    int (*decode_slice)(CodecContext *ctx, const uint8_t *buf, uint32_t size);
    int (*end_frame)(CodecContext *ctx);
    // Called instead of end_frame when a started picture is given up.
    void (*abort_frame)(CodecContext *ctx);
    // Frame threading: carry the accelerator state from one thread context to the next.
    int (*update_thread_context)(CodecContext *dst, const CodecContext *src);
};

struct CodecHWConfig {
    int pix_fmt;
    int methods; // HW_CONFIG_METHOD_*
    int device_type;
    const HWAccel *hwaccel; // or null
};

// A context option the codec sets differently from the generic default.
struct CodecDefault {
    const char *key; // null ends a list
    const char *value;
};

struct Codec {
    const char *name;
    const char *long_name;
    int type;         // MediaType
    int id;           // CodecID
    int capabilities; // CODEC_CAP_*
    uint8_t max_lowres;
    const Class *priv_class;

    // Library-internal part.
    unsigned caps_internal : 27; // CODEC_CAP_INTERNAL_*
    unsigned cb_type : 3;        // CodecCallbackKind
    unsigned is_decoder : 1;
    int priv_data_size;
    const CodecDefault *defaults; // or null
    int (*init)(CodecContext *ctx);
    union {
        int (*decode)(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt);
        int (*receive_frame)(CodecContext *ctx, Frame *frame);
        int (*encode)(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet);
        int (*receive_packet)(CodecContext *ctx, Packet *pkt);
        int (*decode_sub)(CodecContext *ctx, Subtitle *sub, int *got_sub, const Packet *pkt);
        // Writes the subtitle into buf; returns the bytes written or an error.
        int (*encode_sub)(CodecContext *ctx, uint8_t *buf, int buf_size, const Subtitle *sub);
    } cb;
    int (*close)(CodecContext *ctx);
    void (*flush)(CodecContext *ctx);
    const char *bsfs; // comma-separated filters run on a decoder's input, or null
    const CodecHWConfig *const *hw_configs; // null-terminated, or null
    // Sets *out to a list of the kind's values (terminated by the kind's end value) and *count to
    // its length; a null list means "anything".
    int (*get_supported_config)(const CodecContext *ctx, const Codec *codec, int kind,
                                unsigned flags, const void **out, int *count);
    const char *wrapper_name; // the external layer the codec wraps, or null
    // Frame threading (decoders): bring `dst`, the copy of the thread about to decode, up to date
    // with the decoder state of `src`, the copy that decoded the previous packet. Without it a
    // thread declares its set-up finished as soon as it starts.
    int (*update_thread_context)(CodecContext *dst, const CodecContext *src);
    // Frame threading: runs on each thread's copy after its init succeeded.
    int (*init_thread_copy)(CodecContext *ctx);
};

// List order from `*cursor` (start at 0); null at the end.
const Codec *codec_iterate(void **cursor);
const Codec *find_decoder(int id);
const Codec *find_encoder(int id);
// The first codec of that direction with exactly that name; null for a null name.
const Codec *find_decoder_by_name(const char *name);
const Codec *find_encoder_by_name(const char *name);
bool codec_is_decoder(const Codec *codec);
bool codec_is_encoder(const Codec *codec);
// The index-th hardware configuration, or null past the end.
const CodecHWConfig *codec_get_hw_config(const Codec *codec, int index);

namespace zm::detail {
// Tests swap in a list of their own (null-terminated); null restores the built-in list.
void codec_list_override(const Codec *const *list);
} // namespace zm::detail
