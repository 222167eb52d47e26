// NUT container: the pieces its reader and writer share. Every structure is a checksummed packet
// behind a unique 8-byte start code, numbers are variable-length, and frames are coded through a
// 256-entry table that predicts stream, size, key flag and timestamp.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "format/io/io_context.h"
#include "format/format.h"
#include "util/dict.h"
#include "util/rational.h"

inline constexpr uint64_t NUT_MAIN_STARTCODE = 0x4E4D7A561F5F04ADULL;
inline constexpr uint64_t NUT_STREAM_STARTCODE = 0x4E5311405BF2F9DBULL;
inline constexpr uint64_t NUT_SYNCPOINT_STARTCODE = 0x4E4BE4ADEECA4569ULL;
inline constexpr uint64_t NUT_INDEX_STARTCODE = 0x4E58DD672F23E64EULL;
inline constexpr uint64_t NUT_INFO_STARTCODE = 0x4E49AB68B596BA78ULL;
// Stream info items for picture properties the stream header has no field for; values are the
// names of color_props.h.
inline constexpr char NUT_INFO_CHROMA_LOCATION[] = "chroma_location";
inline constexpr char NUT_INFO_COLOR_RANGE[] = "color_range";

// The identification string with its terminating zero byte.
inline constexpr char NUT_ID_STRING[] = "nut/multimedia container";
inline constexpr int NUT_ID_STRING_SIZE = sizeof NUT_ID_STRING;

inline constexpr int NUT_MIN_VERSION = 2;
inline constexpr int NUT_STABLE_VERSION = 3;
inline constexpr int NUT_MAX_VERSION = 4;
inline constexpr int NUT_MAX_STREAMS = 256;
inline constexpr int NUT_MAX_HEADERS = 128;
inline constexpr int NUT_MAX_HEADER_LEN = 255;
inline constexpr int NUT_MAX_HEADER_BYTES = 1024;
inline constexpr int64_t NUT_MAX_DISTANCE_CAP = 65536;
inline constexpr int64_t NUT_MAX_TIME_BASES = 268435454;
// Packets longer than this carry a checksum over their header too.
inline constexpr int64_t NUT_HEADER_CHECKSUM_THRESHOLD = 4096;
// Frames longer than this never use an elision header.
inline constexpr int64_t NUT_MAX_ELIDED_FRAME = 4096;
inline constexpr int NUT_CHECKSUM_SIZE = 4;
inline constexpr int NUT_STARTCODE_SIZE = 8;

// Main header flags.
inline constexpr int NUT_BROADCAST = 1;
inline constexpr int NUT_PIPE = 2;

// Frame flags.
inline constexpr int64_t FLAG_KEY = 0x1;
inline constexpr int64_t FLAG_EOR = 0x2;
inline constexpr int64_t FLAG_CODED_PTS = 0x8;
inline constexpr int64_t FLAG_STREAM_ID = 0x10;
inline constexpr int64_t FLAG_SIZE_MSB = 0x20;
inline constexpr int64_t FLAG_CHECKSUM = 0x40;
inline constexpr int64_t FLAG_RESERVED = 0x80;
inline constexpr int64_t FLAG_SM_DATA = 0x100;
inline constexpr int64_t FLAG_HEADER_IDX = 0x400;
inline constexpr int64_t FLAG_MATCH_TIME = 0x800;
inline constexpr int64_t FLAG_CODED = 0x1000;
inline constexpr int64_t FLAG_INVALID = 0x2000;

// The frame code 'N' is never a frame: a start code can always be told from a frame.
inline constexpr int NUT_STARTCODE_BYTE = 'N';

// One entry of the frame-code table. Fields are wide so that no value a file gives wraps.
struct FrameCode {
    int64_t flags;
    int64_t stream_id;
    int64_t size_mul;
    int64_t size_lsb;
    int64_t pts_delta;
    int64_t reserved_count;
    int64_t header_idx;
};

// The tables both sides build from the main header.
struct NutTables {
    int version;
    int minor_version;
    int stream_count;
    int64_t max_distance;
    int flags; // NUT_BROADCAST, NUT_PIPE
    std::vector<Rational> time_base;
    FrameCode frame_code[256];
    int header_count; // elision headers including the empty header 0
    uint8_t header_len[NUT_MAX_HEADERS];
    uint8_t header[NUT_MAX_HEADERS][NUT_MAX_HEADER_LEN];
};

// Stream classes of the stream header.
inline constexpr int NUT_CLASS_VIDEO = 0;
inline constexpr int NUT_CLASS_AUDIO = 1;
inline constexpr int NUT_CLASS_SUBTITLE = 2;
inline constexpr int NUT_CLASS_DATA = 3;

// The codec tag tables in search order, null-terminated.
extern const CodecTagEntry *const nut_codec_tags[];

namespace zm::nut {

// Growing byte sink for packet payloads and frame headers.
struct ByteWriter {
    std::vector<uint8_t> bytes;
    void put_byte(int b) { bytes.push_back(static_cast<uint8_t>(b)); }
    void put_v(uint64_t value);
    void put_s(int64_t value);
    // Timestamp with its time base: pts * count + index.
    void put_t(int64_t pts, int time_base_index, int time_base_count);
    void put_str(std::string_view text);
    void put_bytes(const uint8_t *data, size_t size);
    void put_u32be(uint32_t value);
    void put_u64be(uint64_t value);
};

// Bytes of the minimal `v` coding of `value`.
int v_length(uint64_t value);

// Reader over bytes in memory: every read is bounded by what remains; reading past the end
// leaves `overrun` set and returns zeros.
struct ByteReader {
    const uint8_t *cursor;
    const uint8_t *end;
    bool overrun = false;

    ByteReader(const uint8_t *data, size_t size) : cursor(data), end(data + size) {}
    int64_t remaining() const { return end - cursor; }
    int get_byte();
    uint64_t get_v();
    int64_t get_s();
    uint64_t get_u32be();
    uint64_t get_u64be();
    // A string of up to `max_keep` bytes is returned in `out`; a longer one is skipped and
    // `kept` is false. False when the string runs past the end.
    bool get_str(size_t max_keep, std::string &out, bool &kept);
    bool skip(uint64_t n);
};

// `v` and `s` over the byte stream (frame headers). Return 0, or ERR_EOF at end of input, or
// ERR_INVALIDDATA for a number that does not fit 64 bits.
int io_get_v(IOContext *pb, uint64_t *value);
int io_get_s(IOContext *pb, int64_t *value);

// Signed form: 0->0, 1->1, -1->2, 2->3, -2->4.
constexpr uint64_t s_to_v(int64_t value)
{
    return value > 0 ? 2 * static_cast<uint64_t>(value) - 1
                     : 2 * (0 - static_cast<uint64_t>(value));
}
constexpr int64_t v_to_s(uint64_t coded)
{
    return (coded & 1) ? static_cast<int64_t>((coded >> 1) + 1) : -static_cast<int64_t>(coded >> 1);
}

uint32_t crc(const uint8_t *data, size_t size, uint32_t initial = 0);

// Writes a whole packet: start code, forward pointer, header checksum when long, payload and its
// checksum.
void put_packet(IOContext *pb, uint64_t startcode, const ByteWriter &payload);
// Length of the packet put_packet makes of `payload_size` bytes.
int64_t packet_length(int64_t payload_size);

// A packet read after its start code: the payload without its checksum, and whether the checksum
// held. Returns 0, ERR_EOF when input ends inside the packet, or ERR_INVALIDDATA for a bad
// forward pointer or header checksum.
struct PacketPayload {
    std::vector<uint8_t> bytes;
    bool checksum_ok = false;
    int64_t forward_ptr = 0;
};
int get_packet(IOContext *pb, uint64_t startcode, PacketPayload *out);
// Reads n bytes, growing `out` with what actually arrives, so that a length a damaged file claims
// costs no more memory than the file holds. ERR_EOF when fewer arrive.
int read_bytes(IOContext *pb, uint64_t n, std::vector<uint8_t> &out);
// Skips a packet after its start code, verifying only the header checksum.
int skip_packet(IOContext *pb, uint64_t startcode);

bool is_startcode(uint64_t code);
// Searches from `pos` (or from the current position when negative) for any of the five start
// codes; returns it with the stream just after it, or 0 at end of input.
uint64_t find_any_startcode(IOContext *pb, int64_t pos);
// Searches for one start code; returns the position of its first byte, or -1.
int64_t find_startcode(IOContext *pb, uint64_t code, int64_t pos);

// Frame-code table coder: the runs of the main header.
void write_frame_codes(ByteWriter &w, const FrameCode (&table)[256]);
// Reads the runs; a bad run is logged with its reason and gives ERR_INVALIDDATA.
int read_frame_codes(void *log_ctx, ByteReader &r, int stream_count, FrameCode (&table)[256]);

// Codec tags: 4-byte tags in file order (little-endian value).
uint32_t codec_tag_for(int codec_id, uint32_t wanted_tag);
int codec_id_for_tag(uint32_t tag);

// Metadata keys: the container's names and the generic ones.
const char *key_from_file(const char *key);
const char *key_to_file(const char *key);

// Dispositions named in info packets.
int disposition_bit(std::string_view name);
std::span<const std::pair<const char *, int>> named_dispositions();

} // namespace zm::nut

namespace zm::nut {

// Per-stream coding state both sides keep.
struct StreamCoding {
    int time_base_id = 0;
    Rational time_base{0, 1};
    int msb_pts_shift = 0;
    int64_t max_pts_distance = 0;
    int decode_delay = 0;
    int64_t last_pts = 0;
    int64_t last_flags = 0;
};

// A key frame of the seek index: the syncpoint before it and its pts.
struct KeyFrameEntry {
    int64_t pos;
    int64_t ts;
};

// The pts a frame header codes with FLAG_CODED_PTS, given the stream's last pts.
int64_t coded_pts_to_pts(uint64_t coded, int msb_pts_shift, int64_t last_pts);

// ---- writing ----

// What the writer is told about a stream.
struct OutputStream {
    const CodecParameters *par = nullptr;
    Rational time_base{1, 90000}; // replaced by the time base written
    Rational avg_frame_rate{0, 1};
    Rational r_frame_rate{0, 1};
    Rational sample_aspect_ratio{0, 1};
    const Dictionary *metadata = nullptr;
    int disposition = 0;
};

struct OutputChapter {
    Rational time_base{1, 1000};
    int64_t start = 0;
    int64_t end = 0;
    const Dictionary *metadata = nullptr;
};

// "syncpoints" values.
inline constexpr int SYNCPOINTS_DEFAULT = 0;
inline constexpr int SYNCPOINTS_TIMESTAMPED = NUT_BROADCAST;
inline constexpr int SYNCPOINTS_NONE = NUT_PIPE;

class Muxer {
  public:
    void *log_ctx = nullptr;
    IOContext *pb = nullptr;
    std::vector<OutputStream> streams;
    std::vector<OutputChapter> chapters;
    const Dictionary *metadata = nullptr;
    int syncpoints = SYNCPOINTS_DEFAULT;
    bool write_index = true;
    bool experimental_allowed = false; // "strict" experimental
    int64_t (*wallclock)() = nullptr;  // microseconds, for timestamped syncpoints
    bool bitexact = false;

    Muxer();
    ~Muxer();
    Muxer(const Muxer &) = delete;
    Muxer &operator=(const Muxer &) = delete;

    // The packet timestamps are in streams[i].time_base as set by write_header.
    int write_header();
    int write_packet(const Packet *pkt);
    int write_trailer();

    const NutTables &tables() const { return tables_; }

  private:
    // A frame code choice of a stream and everything it depended on: runs of alike packets
    // skip the search. Each stream keeps the last few: packets after a syncpoint and the
    // lengths of their coded timestamps differ.
    struct FrameCodeMemo {
        bool valid = false;
        int64_t size = 0, delta = 0, key_flags = 0;
        bool with_side_data = false;
        int best_header_idx = 0, coded_pts_length = 0;
        uint32_t header_matches = 0;
        int code = -1;
        int64_t flags = 0;
    };
    struct State {
        StreamCoding coding;
        FrameCodeMemo memo[4];
        int memo_next = 0;
        uint32_t tag = 0;
        std::vector<KeyFrameEntry> index;
        std::vector<int64_t> keyframe_pts; // per recorded syncpoint, NOPTS when none
    };

    int choose_time_bases();
    void build_frame_codes();
    int write_headers();
    void write_main_header();
    void write_stream_header(int i);
    void write_info(int stream_id_plus1, int64_t chapter_id, int64_t start, int tb_id,
                    int64_t length, const std::vector<std::pair<std::string, std::string>> &items);
    int write_syncpoint(const Packet *pkt);
    int write_index_packet();
    int time_base_index(Rational tb) const;
    // Bit i set when the data starts with elision header i (i >= 1); only for header counts
    // up to 32.
    uint32_t header_matches(const uint8_t *data, int64_t size) const;
    // The longest elision header the data starts with, 0 for none; up to 32 headers it reads
    // the data only through `matches`.
    int best_header(const uint8_t *data, int64_t size, uint32_t matches) const;
    // The side data and metadata blocks of a version-4 frame from the packet's side data.
    void build_side_data(const Packet *pkt, ByteWriter &w) const;
    struct FrameRequest {
        int stream;
        const uint8_t *data;
        int64_t data_size;
        int64_t size; // with the side data
        int64_t pts;
        int64_t key_flags;
        bool with_side_data;
        int best_header_idx;
        int64_t coded_pts;
        uint32_t header_matches;
    };
    int choose_frame_code(const FrameRequest &f, int64_t *flags_out) const;
    int memoized_frame_code(const FrameRequest &f, int64_t *flags_out);

    NutTables tables_{};
    std::vector<State> state_;
    int header_sets_ = 0;
    int64_t last_syncpoint_pos_ = 0;
    bool need_syncpoint_ = true;
    bool any_frame_ = false;
    std::vector<int64_t> syncpoint_pos_;
    int64_t max_pts_ = 0;
    int max_pts_stream_ = -1;
    ByteWriter frame_header_;   // reused by every frame
    ByteWriter syncpoint_body_; // and by every syncpoint
    int64_t ts_limit_ = 0;      // largest timestamp that still codes with its time base index
};

} // namespace zm::nut

namespace zm::nut {

// ---- reading ----

struct InputStream {
    CodecParameters *par = nullptr; // owned
    StreamCoding coding;
    Rational sample_aspect_ratio{0, 1};
    Rational r_frame_rate{0, 1};
    Dictionary *metadata = nullptr; // owned
    int disposition = 0;
    bool defined = false;
    bool metadata_updated = false;
    int discard = 0;          // the stream's discard level
    bool skip_to_key = false; // after a seek, until the next key frame
    int64_t last_ref_pts = INT64_MIN;
    std::vector<KeyFrameEntry> index;
};

struct InputChapter {
    int64_t id = 0;
    Rational time_base{1, 1};
    int64_t start = 0;
    int64_t end = 0;
    Dictionary *metadata = nullptr; // owned
    bool updated = true;            // not yet published as it stands
};

// Discard levels the reader honours.
inline constexpr int NUT_DISCARD_BIDIR = 16;
inline constexpr int NUT_DISCARD_NONKEY = 32;
inline constexpr int NUT_DISCARD_ALL = 48;

class Demuxer {
  public:
    void *log_ctx = nullptr;
    IOContext *pb = nullptr;
    // The context the packets are read for: its pool holds their payloads. Without one each
    // packet gets memory of its own.
    FormatContext *context = nullptr;
    std::vector<InputStream> streams;
    std::vector<InputChapter> chapters;
    bool chapters_updated = false;  // some chapter is not yet published as it stands
    Dictionary *metadata = nullptr; // owned
    bool metadata_updated = false;
    int64_t duration = INT64_MIN; // microseconds, when the index or a scan gave it
    int64_t header_end_pos = 0;

    Demuxer() = default;
    ~Demuxer();
    Demuxer(const Demuxer &) = delete;
    Demuxer &operator=(const Demuxer &) = delete;

    int read_header();
    // pts, stream index, key flag and position; dts is left to the caller.
    int read_packet(Packet *pkt);
    int seek(int stream_index, int64_t timestamp, int flags);
    // From *pos, the next syncpoint's time in microseconds (stream_index -1) or its back
    // pointer (-2); *pos becomes the syncpoint's position. NOPTS at end of input.
    int64_t read_timestamp(int stream_index, int64_t *pos, int64_t pos_limit);

    const NutTables &tables() const { return tables_; }

  private:
    struct Syncpoint {
        int64_t pos;
        int64_t back_ptr;
        int64_t ts; // microseconds
    };

    int read_next(Packet *pkt);
    const Syncpoint *find_syncpoint(int64_t target);
    int decode_main_header();
    int decode_stream_header();
    int decode_info_header();
    int decode_syncpoint(int64_t *ts, int64_t *back_ptr);
    int decode_frame_header(int64_t pos, int frame_code, int64_t *pts, int *stream_id,
                            int *header_idx, int64_t *size, int64_t *flags);
    int decode_frame(int64_t pos, int frame_code, Packet *pkt);
    // Frame data into `pkt`: 0, 1 when the input ended before all of it, or an error.
    int read_frame_in_place(Packet *pkt, int elided, int64_t size);
    int read_side_data_and_frame(Packet *pkt, int elided, int64_t size, bool side_data);
    // The side data and metadata blocks of a frame into packet side data; *size (the bytes the
    // frame has left) loses their length.
    int read_sm_data(Packet *pkt, int64_t *size);
    int find_and_decode_index();
    void find_duration_by_scan();
    void apply_info_items(int stream_id_plus1, int64_t chapter_id, int64_t chapter_start,
                          int chapter_tb, int64_t chapter_len,
                          std::vector<std::pair<std::string, std::string>> &items);

    NutTables tables_{};
    int64_t last_syncpoint_pos_ = 0;
    int64_t last_resync_pos_ = 0;
    uint64_t next_startcode_ = 0;
    std::map<int64_t, Syncpoint> syncpoints_;
    PacketPayload syncpoint_payload_; // reused: a file has a syncpoint every few frames
};

} // namespace zm::nut
