// An emulated stateful V4L2 memory-to-memory codec behind the platform seam, behaving as the
// kernel's m2m framework does: two queues with formats, MMAP and DMABUF buffers, EXPBUF, poll,
// events (end of stream, source change), decoder and encoder commands, controls, and errors on
// demand. Its "codec" is a reversible transform: a coded picture is "ZMFK", the size, a key byte
// and the picture's I420 bytes run-length coded, so encoder output decodes back exactly.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zm::fake {

enum class M2mRole { Decoder, Encoder };

// A fault the device shows on the next capture dequeue.
enum class DqbufFault { None, Index, Planes, Bytesused, DataOffset };

struct FakeM2mNode {
    std::string name = "video0";
    std::string driver = "zm-fake-m2m";
    std::string card = "Fake m2m codec";
    M2mRole role = M2mRole::Decoder;
    bool mplane = true;
    // Coded side (decoder input, encoder output).
    std::vector<uint32_t> coded_formats = {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_MPEG2, V4L2_PIX_FMT_VP8};
    // Picture side, in enumeration order.
    std::vector<uint32_t> raw_formats = {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420};
    int max_width = 4096, max_height = 4096;
    int initial_width = 0, initial_height = 0; // decoder capture size before the stream says
    uint32_t coded_sizeimage = 0;              // granted coded buffer size; 0 grants what is asked
    uint32_t pitch_align = 32;
    bool pitch_zero = false;       // reports bytesperline 0 on the picture side
    bool short_picture_buffers = false; // picture buffers smaller than the format needs
    v4l2_rect compose{};           // what G_SELECTION reports
    int min_buffers = -1;          // MIN_BUFFERS control, -1 when absent
    int b_frames_kept = 0;         // what the encoder reads back for any B-frame request
    bool events = true;            // SUBSCRIBE_EVENT accepted
    bool commands = true;          // DECODER_CMD/ENCODER_CMD known (else ENOTTY)
    bool never_answers = false;    // queues buffers but never processes them
    bool refuse_s_fmt = false;
    bool reorder_pairs = false;    // decodes buffers two at a time, the second first
    bool framesize_enum = true;
    std::vector<int> profile_menu;  // H.264 profile menu entries; empty: no profile control
    std::vector<uint8_t> header = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E}; // encoder stream header
    bool header_mode = true; // knows the header-mode control and sends the header on its own
    // Benchmarks: pictures and packets are handed through without reading or writing their
    // contents (coded input still starts with the fake codec's header), and inputs are not kept.
    bool opaque_payload = false;
    // TRY_FMT/S_FMT put the first picture format in place of one they lack, as some drivers do.
    bool substitutes_formats = false;
    int height_align = 1; // picture heights are rounded up to this
};

struct FakeM2mStats {
    int open_fds = 0;
    int live_mappings = 0;
    int exported_fds = 0;
    int imported_qbufs = 0; // DMABUF output buffers queued (encoder input without copies)
    int source_changes = 0;
    int stop_commands = 0;
    v4l2_rect output_crop{}; // the last S_SELECTION crop on the output queue
};

class FakeM2mDevice {
  public:
    explicit FakeM2mDevice(std::vector<FakeM2mNode> nodes = {FakeM2mNode{}});
    ~FakeM2mDevice();
    FakeM2mDevice(const FakeM2mDevice &) = delete;
    FakeM2mDevice &operator=(const FakeM2mDevice &) = delete;

    FakeM2mStats stats() const;
    // The bytes of every buffer queued on the coded input of a decoder, in queue order.
    std::vector<std::vector<uint8_t>> decoder_inputs() const;
    // Last value set for a control (0 when never set).
    int control(uint32_t id) const;
    void set_dqbuf_fault(DqbufFault fault);
    // Makes the device stop answering (or answer again) from now on.
    void set_never_answers(bool never);
    // Fails the next VIDIOC_QBUF with `err` (0 = no fault).
    void fail_next_qbuf(int err);

    // A coded picture of the fake codec: w x h I420 bytes from `i420`.
    static std::vector<uint8_t> encode_picture(int width, int height, const std::vector<uint8_t> &i420, bool key);
    // A test picture: a gradient moved by `seed` (w, h even).
    static std::vector<uint8_t> test_picture(int width, int height, int seed);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace zm::fake
