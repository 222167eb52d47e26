// The layer under the V4L2 memory-to-memory decoders and encoders: one session per open codec
// with the device's two queues ("output" takes the codec's input, "capture" gives its output),
// their buffers, streaming, polling and events, and the track ring that carries timestamps across
// the device (each submitted buffer carries a sequence number in its V4L2 timestamp).
#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "util/hw/drm_frame.h"

struct BufferRef;
struct CodecContext;
struct Frame;
struct Packet;

namespace zm::v4l2 {

inline constexpr int kMaxPlanes = 8;
inline constexpr int kTrackRingSize = 128;
inline constexpr int64_t kNoTrack = -1;

inline constexpr unsigned kQuirkMeson1 = 1;
inline constexpr unsigned kQuirkMeson2 = 2;
inline constexpr unsigned kQuirkBcm2835 = 4;

enum BufferStatus : int { BUFFER_AVAILABLE = 0, BUFFER_IN_DRIVER = 1, BUFFER_HELD = 3 };

struct M2mQueue;
struct M2mSession;

// How a buffer reaches its queue. Closing a queue clears `queue` under `mutex`; a buffer returned
// later by a frame finds it gone and frees only its own memory.
struct QueueLink {
    std::mutex mutex;
    M2mQueue *queue = nullptr;
    std::atomic<int> refs{1};
};

struct PlaneMap {
    void *addr = nullptr;
    size_t length = 0;
    size_t offset = 0;   // data offset of the last dequeue
    int dmabuf_fd = -1;  // exported (capture) or imported (encoder input)
    bool mapped = false; // addr came from mmap and is unmapped on release
};

struct M2mBuffer {
    QueueLink *link = nullptr;
    int index = 0;
    std::atomic<int> status{BUFFER_AVAILABLE};
    // Queue's own reference and the one a frame or packet holds.
    std::atomic<int> refs{1};
    struct v4l2_buffer buf {};
    struct v4l2_plane planes[kMaxPlanes] {};
    int num_planes = 0;
    PlaneMap plane_info[kMaxPlanes];
    BufferRef *held = nullptr; // the frame data an encoder input buffer carries
    DRMFrameDescriptor drm{};
    int64_t track = 0;
};

struct M2mQueue {
    const char *name = "";
    M2mSession *session = nullptr;
    uint32_t type = 0;
    int pix_fmt = -1;
    int codec_id = 0;
    struct v4l2_format format {};
    int width = 0, height = 0;
    struct v4l2_rect selection {};
    int sar_num = 0, sar_den = 1;
    int requested_buffers = 0; // the codec's option
    int num_buffers = 0;
    M2mBuffer **buffers = nullptr;
    uint32_t memory = V4L2_MEMORY_MMAP;
    uint32_t min_buffer_size = 0;
    bool streamon = false;
    bool first_buf = false;
    bool done = false;
    bool last = false;
    std::atomic<int> queued{0};
    std::mutex mutex;
    std::condition_variable cond;
    QueueLink *link = nullptr;
    BufferRef *frames_ref = nullptr; // capture: the DRM frames context of "drm_prime" pictures
    bool is_output = false;
    bool raw = false; // carries pictures (rather than coded data)
};

struct TrackEntry {
    int discard = 1;
    int pending = 0;
    int64_t pts = 0, dts = 0, duration = 0;
    int64_t track = 0;
};

struct PtsStats {
    unsigned count = 1;
    int64_t interval = 0;
    int64_t head = 0; // NOPTS until set
};

struct M2mSession {
    CodecContext *avctx = nullptr; // log context
    std::atomic<int> refs{1};
    char devname[4096] = {};
    int fd = -1;
    bool decoder = true;
    bool mplane = false;
    M2mQueue output, capture;
    Packet *held_packet = nullptr;
    Frame *pending_frame = nullptr;
    uint8_t *config = nullptr;
    int config_size = 0;
    bool config_sent = false;
    bool draining = false;
    bool running = false;
    int64_t last_track = kNoTrack;
    int64_t last_pts = 0;
    TrackEntry ring[kTrackRingSize];
    PtsStats pts_stats;
    int req_pkt = 0;
    int reorder_depth = 0;
    unsigned quirks = 0;
    bool output_drm = false; // decoded pictures leave as "drm_prime"
    bool input_drm = false;  // encoder input arrives as "drm_prime"
    bool mark_next_key = false; // encoder: the packet after the stream header
    bool separate_header = false; // encoder: the device sends the stream header on its own
    int pixel_format_option = -1;
    BufferRef *drm_device = nullptr;
    uint8_t *header = nullptr; // encoder: the stream header kept from the device
    int header_size = 0;
    char driver[32] = {};
};

// ---- session ----
// A new session for the codec, with both queues named and linked; null without memory.
M2mSession *session_create(CodecContext *avctx, bool decoder);
// Closes the device and drops the codec's reference (the session goes with the last one).
int session_close(M2mSession *s);

// ---- device selection ----
int probe(M2mSession *s);

// ---- queue formats and buffers ----
// Fills `fmt` for the queue's try or set (fourcc from the queue's pixel format or codec).
int queue_try_format(M2mQueue *q, bool probing);
int queue_set_format(M2mQueue *q);
int queue_init_buffers(M2mQueue *q, int requested);
// Releases every buffer; buffers still held by frames keep only their own memory.
int queue_release_buffers(M2mQueue *q);
int zm_v4l2_context_set_status(M2mQueue *q, int cmd);
int queue_enqueue(M2mQueue *q, M2mBuffer *b);
// Dequeues one finished buffer (validated); the buffer in *out.
int queue_dequeue(M2mQueue *q, M2mBuffer **out);
// Returns a buffer held by a frame or packet (their release callback).
void buffer_return(M2mBuffer *b);
// A reference whose release returns the buffer; the buffer becomes held.
BufferRef *buffer_hold(M2mBuffer *b, uint8_t *data, size_t size);
// The capture queue's pixel format from a V4L2 code (single or multi-plane).
bool queue_is_mplane(const M2mQueue *q);
uint32_t queue_fourcc(const M2mQueue *q);
uint32_t queue_bytesperline(const M2mQueue *q, int plane);
uint32_t queue_sizeimage(const M2mQueue *q, int plane);
int queue_format_width(const M2mQueue *q);
int queue_format_height(const M2mQueue *q);

// ---- polling and events ----
int queue_poll(M2mQueue *q, int timeout_ms, M2mBuffer **out);
// Waits up to `timeout_ms` for a finished output buffer (when nonzero), then dequeues every
// finished one without waiting.
int reclaim(M2mQueue *out, int timeout_ms);
int get_free_buffer(M2mQueue *q, M2mBuffer **out);
int subscribe_event(M2mSession *s, uint32_t type);

// ---- the track ring ----
int64_t track_next(M2mSession *s);
void track_add(M2mSession *s, int64_t track, int64_t pts, int64_t dts, int64_t duration);
enum TrackLookup : int { TRACK_FOUND = 0, TRACK_DISCARD = 1, TRACK_LOST = -1 };
// The entry of a result's track; `consume` marks it returned (no longer pending).
TrackLookup track_find(M2mSession *s, int64_t track, TrackEntry *entry, bool consume = true);
void track_reset(M2mSession *s);
void buffer_set_track(M2mBuffer *b, int64_t track);
int64_t buffer_track(const M2mBuffer *b);
int64_t pts_stats_guess(M2mSession *s, int64_t pts, int64_t pkt_dts);
// How many submitted packets are still inside the device.
int pending_estimate(const M2mSession *s);

// ---- data ----
int zm_v4l2_context_enqueue_packet(M2mQueue *out, const Packet *pkt, const uint8_t *config,
                                   int config_size);
int enqueue_frame(M2mQueue *out, const Frame *frame);
// 0 with a picture, -EAGAIN, -ENOSPC, ERR_EOF or an error.
int dequeue_frame(M2mQueue *cap, Frame *frame, int timeout_ms);
int dequeue_packet(M2mQueue *cap, Packet *pkt, int timeout_ms);
int zm_v4l2_context_frames_set(M2mQueue *cap);

// The video node's buffer type of a queue in the session's plane mode.
inline uint32_t buffer_type(bool mplane, bool output)
{
    return mplane ? (output ? V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE)
                  : (output ? V4L2_BUF_TYPE_VIDEO_OUTPUT : V4L2_BUF_TYPE_VIDEO_CAPTURE);
}

} // namespace zm::v4l2
