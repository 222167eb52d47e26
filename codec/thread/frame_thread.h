// Frame threading for decoders: each worker thread owns a copy of the codec context and decodes
// its own packet. Decoder state flows from one copy to the next once a decoder declares its
// set-up for a packet finished, and pictures publish how many rows (of each field) are decoded so
// that later pictures wait only for the rows they reference.
#pragma once

#include <atomic>

struct CodecContext;
struct Frame;
struct Packet;

namespace zm::detail {
struct FrameThread;
}

// Progress record of a picture (a RefObject): units decoded so far per field, -1 before any.
// Once the packet that allocated the picture is decoded both fields count as complete, so a
// waiter never waits for rows that can no longer come.
struct ThreadProgress {
    std::atomic<int> progress[2];
    zm::detail::FrameThread *owner; // the thread whose packet allocated the picture
};

// A picture shared between frame threads: the frame and its progress record (null without frame
// threading, when waiting is never needed).
struct ThreadFrame {
    Frame *f;
    ThreadProgress *progress;
};

// "debug" flag: log progress reports and waits.
inline constexpr int DEBUG_THREAD_OPS = 65536;

// The decoder has copied everything the next packet's decode needs from this packet; the next
// thread may start. Does nothing without frame threading.
void zm_thread_finish_setup(CodecContext *ctx);
// Raises the progress of `field` to `n` (never lowers it) and wakes its waiters.
void thread_report_progress(ThreadProgress *progress, int n, int field);
// Returns once `field` has reached `n`, at the latest when the picture's packet is decoded. A wait
// that would close a cycle of threads waiting on each other (such as a thread waiting on its own
// picture) returns at once, logged, and the decode of the packet fails with ERR_BUG.
void thread_await_progress(ThreadProgress *progress, int n, int field);
// zm_get_buffer for a decoder that may run frame-threaded: serialised between threads, and only
// before zm_thread_finish_setup when the codec hands state forward (-1 afterwards).
int thread_get_buffer(CodecContext *ctx, Frame *frame, int flags);
// As thread_get_buffer, with a fresh progress record in f->progress under frame threading.
int thread_get_buffer_progress(CodecContext *ctx, ThreadFrame *f, int flags);
// Unreferences the picture and its progress record.
void thread_release_buffer(ThreadFrame *f);
// `dst` (released first) refers to the same picture as `src`.
int thread_frame_ref(ThreadFrame *dst, const ThreadFrame *src);

namespace zm::detail {

// The worker side of zm_decode_get_packet: the packet submitted to this thread (once), ERR_EOF
// when it was submitted to drain, else -EAGAIN.
int thread_get_packet(CodecContext *ctx, Packet *pkt);
// The caller side: the next decoded frame in packet order, -EAGAIN for more input, ERR_EOF when
// drained, or the error of one thread's packet (reported once).
int thread_receive_frame(CodecContext *ctx, Frame *frame);

int frame_thread_init(CodecContext *ctx);
void frame_thread_flush(CodecContext *ctx);
void frame_thread_free(CodecContext *ctx);

} // namespace zm::detail
