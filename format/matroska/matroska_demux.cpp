// The "matroska,webm" demuxer: EBML header, SeekHead, Info, Tracks, Chapters, Tags and Cues read
// into memory element by element; clusters read block by block from the stream, so that files
// of any length (and live files with unknown sizes) are read with bounded memory.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <zlib.h>

#include "codec/codec_desc.h"
#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "format/containers.h"
#include "format/format_internal.h"
#include "format/io/io_context.h"
#include "format/matroska/ebml.h"
#include "format/matroska/matroska_codecs.h"
#include "format/matroska/matroska_ids.h"
#include "util/audio/channel_layout.h"
#include "util/dict.h"
#include "util/display_matrix.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/rational.h"
#include "util/timestamp.h"

namespace {

using namespace zm::mkv;
using zm::ebml::Element;
using zm::ebml::Span;

// Header elements larger than this are not loaded (Cues of a long file take a few MiB).
constexpr int64_t kMaxHeaderElement = 64 << 20;
// Nor blocks larger than this.
constexpr int64_t kMaxBlock = 256 << 20;
// Applies both to opening, where a larger header is refused, and to probing, where a larger one
// lowers the score.
constexpr size_t kMaxEbmlHeader = 4096;
// A lace count is stored as one byte holding the count minus one, so 255 + 1 is the most a block
// can announce; read_block sizes its array by this.
constexpr int kMaxLaces = 256;
// Reaching this makes parse_tracks stop with an error; the tracks gathered so far are kept.
constexpr int kMaxTracks = 1024;
// Bytes looked at for the next cluster after damage, before giving up.
constexpr int64_t kMaxResync = 64 << 20;
// Nanoseconds in a second. Durations and delays in the file are in nanoseconds, and this is the
// denominator that turns them into rates, samples and time bases.
constexpr int64_t kNanosecond = 1000000000;
// Bounds the recursion of parse_chapter_atom, whose nesting is dictated by the file.
constexpr int kMaxChapterDepth = 8;

// One content encoding of a track's frames: zlib, or header stripping of `strip`.
struct FrameDecoding {
    uint64_t order = 0; // ContentEncodingOrder; the highest was applied last when writing
    bool zlib = false;
    std::vector<uint8_t> strip;
};

// What a TrackEntry says, followed by the state kept while its blocks are read. The initial values
// stand for elements that are absent or do not decode, because the payload readers leave their
// target alone on refusal. parse_track fills the first part, create_streams sets stream_index, and
// the fields after it change with each frame.
struct Track {
    uint64_t number = 0;
    // Tags name their track by this, whereas blocks and cues use `number`.
    uint64_t uid = 0;
    uint64_t type = 0;
    bool flag_default = true;
    bool flag_forced = false;
    uint64_t default_duration = 0; // ns
    uint64_t codec_delay = 0;      // ns
    uint64_t seek_preroll = 0;     // ns
    std::string name, language = "eng", codec_name;
    std::vector<uint8_t> codec_private;
    uint64_t width = 0, height = 0, display_width = 0, display_height = 0;
    uint64_t crop[4] = {}; // top, bottom, left, right: the order of the crop side data
    uint64_t projection_type = 0;
    double yaw = 0, pitch = 0, roll = 0;
    double sample_rate = 8000;
    uint64_t channels = 1, bit_depth = 0;
    std::vector<FrameDecoding> decodings; // undone on every frame, in this order
    bool zlib_private = false;            // the CodecPrivate is zlib-compressed
    // Such a track gets no stream at all, unlike one with an unsupported encoding, which gets a
    // stream but no packets.
    bool encrypted = false;
    bool unsupported_encoding = false;
    // -1 as long as the track has no stream. Code that reaches a track through the file's own
    // numbers has to check this before indexing s->streams.
    int stream_index = -1;
    int64_t indexed_cluster = -1; // the last cluster a key frame of this track was indexed in
    std::vector<int64_t> reorder;  // the last delay + 1 presentation times, sorted
    // The last known distance between frames in timestamp ticks. decoding_time uses it to invent
    // the times before the first frame.
    int64_t frame_ticks = 0;
};

bool reorders(const Stream *st);

// A SeekHead entry, with the position already turned from segment-relative into an absolute file
// offset.
struct SeekTarget {
    uint32_t id;
    int64_t pos;
};

// The state of one open file. read_header must run first: it loads the header elements, creates
// the streams and leaves the input at the first cluster. read_packet then walks clusters and hands
// out packets from `queue`, which a laced block fills with several at once. seek jumps to an
// indexed cluster and drops the queue and the reorder state, since both belong to the old
// position.
class Demuxer {
public:
    FormatContext *s = nullptr;
    IOContext *pb = nullptr;
    // Offset of the first byte after the Segment header. SeekHead and cue positions count from
    // here.
    int64_t segment_start = 0;
    // -1 when the segment's size is unknown; reading then goes on until the input ends.
    int64_t segment_end = -1;
    // Nanoseconds per timestamp tick; the default makes a tick one millisecond.
    uint64_t timecode_scale = 1000000;
    // In ticks, and possibly fractional. It stays negative when the file gives none.
    double duration = -1;
    std::string title;
    std::vector<Track> tracks;
    std::vector<SeekTarget> seek_targets;
    // Guard against parsing an element twice, once in place and once through the SeekHead.
    // have_cues also turns off the index that complete_frame builds.
    bool have_cues = false, have_tags = false, have_chapters = false, have_attachments = false;
    int encrypted_tracks = 0;
    int64_t first_cluster = -1;

    bool in_cluster = false;
    // Offset of the cluster's header, not of its content, so that seeking here lets read_packet
    // read the cluster header again.
    int64_t cluster_pos = 0;
    int64_t cluster_end = -1; // -1: unknown size
    // Blocks store a signed 16-bit offset from this, so it must be known before the cluster's
    // first block is read.
    int64_t cluster_time = 0;
    // Where read_packet last left the input. A different position on the next call means that
    // someone else moved the stream. Code in this class that moves it and wants to keep the queue
    // must update this too.
    int64_t expected_pos = -1;
    // Owned packets. Those before queue_next have been handed out and freed; clear_queue releases
    // the rest.
    std::vector<Packet *> queue;
    size_t queue_next = 0;
    // Reused by several readers. Elements parsed from it point into it, so they are dead after the
    // next load into it.
    std::vector<uint8_t> scratch;

    ~Demuxer() { clear_queue(); }

    int read_header();
    int read_packet(Packet *pkt);
    int seek(int stream_index, int64_t timestamp, int flags);

private:
    int read_ebml_header();
    int find_segment();
    int load(uint64_t size, std::vector<uint8_t> &buf);
    int skip(uint64_t size);
    int read_top_level(uint32_t id, uint64_t size, int64_t pos, bool header);
    int parse_seekhead(Span span);
    int parse_info(Span span);
    int parse_tracks(Span span);
    int parse_track(Span span, Track &t);
    int parse_cues(Span span);
    int parse_chapters(Span span);
    int parse_chapter_atom(Span span, int depth);
    int parse_tags(Span span);
    int parse_attachments(Span span);
    int read_indexed_elements();
    int create_streams();
    int read_block_group(const Element &group);
    int mark_discard_padding(Packet *pkt, int64_t padding_ns);
    int read_block(const uint8_t *p, size_t size, bool simple, bool key, int64_t duration);
    int queue_frame(Track &t, const uint8_t *data, size_t size, int64_t pts, int64_t duration,
                    bool key);
    void complete_frame(Track &t, Packet *pkt, int64_t pts, int64_t duration, bool key);
    int read_simple_block(uint64_t size, int64_t pos);
    int resync(int64_t from);
    int scan_to(Stream *st, int64_t timestamp);
    int estimate_reorder_delay();
    int64_t decoding_time(Track &t, int64_t pts);
    void reset_reorder();
    // False until the reorder delay was measured; until then decoding_time answers NOPTS for video
    // that may reorder.
    bool delay_known = false;
    // Set while estimate_reorder_delay reads a seekable file. Directly read blocks then get
    // packets with times but without payload.
    bool timestamps_only = false;
    void clear_queue();
    Track *track_by_number(uint64_t number);
    Track *track_by_uid(uint64_t uid);
};

// A cluster of unknown size has no stated end, so meeting one of these ids is how read_packet
// notices that it is over.
bool is_top_level(uint32_t id)
{
    switch (id) {
    case ID_CLUSTER:
    case ID_SEEKHEAD:
    case ID_INFO:
    case ID_TRACKS:
    case ID_CUES:
    case ID_CHAPTERS:
    case ID_TAGS:
    case ID_ATTACHMENTS:
        return true;
    default:
        return false;
    }
}

// Replaces the content of `buf` with the next `size` bytes of the stream. The size cap also keeps
// the casts to int in range. When reading fails midway, `buf` holds a partly filled result that
// must not be used.
int Demuxer::load(uint64_t size, std::vector<uint8_t> &buf)
{
    if (size == zm::ebml::UNKNOWN_SIZE || size > static_cast<uint64_t>(kMaxBlock))
        return ERR_INVALIDDATA;
    // Checked only where the total size is known, to refuse before any memory is taken.
    const int64_t total = io_size(pb);
    if (total > 0 && static_cast<int64_t>(size) > total - io_tell(pb))
        return ERR_EOF; // cut short: what remains cannot hold it
    // Grown as the bytes arrive, so a false size on a stream costs no more than the stream.
    buf.clear();
    constexpr uint64_t kStep = 1 << 20;
    // Steps of 1 MiB: a size of 2.5 MiB is read as 1, 1 and 0.5 MiB, and each resize keeps the
    // bytes that came before.
    for (uint64_t done = 0; done < size;) {
        const uint64_t n = std::min(kStep, size - done);
        buf.resize(done + n);
        const int got = io_read(pb, buf.data() + done, static_cast<int>(n));
        if (got != static_cast<int>(n))
            return pb->error < 0 ? pb->error : ERR_EOF;
        done += n;
    }
    return 0;
}

// Refuses an unknown size, since there is nothing to count. The limit of half the range leaves
// room to add a position without overflow. A size reaching past a known end gives ERR_EOF, which
// read_header takes as the end of the header, not as a failure.
int Demuxer::skip(uint64_t size)
{
    if (size == zm::ebml::UNKNOWN_SIZE || size > INT64_MAX / 2)
        return ERR_INVALIDDATA;
    const int64_t total = io_size(pb);
    if (total > 0 && static_cast<int64_t>(size) > total - io_tell(pb))
        return ERR_EOF;
    const int64_t r = io_skip(pb, static_cast<int64_t>(size));
    return r < 0 ? static_cast<int>(r) : 0;
}

int Demuxer::read_ebml_header()
{
    uint32_t id;
    uint64_t size;
    int hl;
    int ret = zm::ebml::read_header(pb, &id, &size, &hl);
    if (ret < 0)
        return ret;
    // UNKNOWN_SIZE is the largest value there is, so this comparison refuses it as well.
    if (id != ID_EBML || size > kMaxEbmlHeader) {
        log_message(s, LOG_ERROR, "Not an EBML file\n");
        return ERR_INVALIDDATA;
    }
    if ((ret = load(size, scratch)) < 0)
        return ret;
    Span span{scratch.data(), scratch.data() + scratch.size()};
    // Stands when the header has no DocType element.
    std::string doctype = "matroska";
    Element e;
    // Unknown header elements are passed over. Versions and lengths are checked as they come, so
    // the first unacceptable one ends the loop.
    while ((ret = zm::ebml::next(span, &e)) > 0) {
        uint64_t v = 0;
        if (e.id == ID_DOCTYPE)
            doctype = zm::ebml::as_string(e);
        else if (e.id == ID_EBML_READ_VERSION && zm::ebml::as_uint(e, &v) && v > 1) {
            log_message(s, LOG_ERROR, "EBML read version %llu is not supported\n",
                        static_cast<unsigned long long>(v));
            return ERR_PATCHWELCOME;
        } else if ((e.id == ID_EBML_MAX_ID_LENGTH && zm::ebml::as_uint(e, &v) && v > 4) ||
                   (e.id == ID_EBML_MAX_SIZE_LENGTH && zm::ebml::as_uint(e, &v) && v > 8)) {
            log_message(s, LOG_ERROR, "EBML ids or sizes longer than Matroska allows\n");
            return ERR_INVALIDDATA;
        }
    }
    if (ret < 0)
        return ret;
    if (doctype != "matroska" && doctype != "webm") {
        log_message(s, LOG_ERROR, "Unknown EBML document type '%s'\n", doctype.c_str());
        return ERR_INVALIDDATA;
    }
    return 0;
}

int Demuxer::find_segment()
{
    for (;;) {
        uint32_t id;
        uint64_t size;
        int hl;
        int ret = zm::ebml::read_header(pb, &id, &size, &hl);
        if (ret < 0) {
            log_message(s, LOG_ERROR, "No Matroska segment found\n");
            // A file that ends before any segment is not a normal end of input, so the end is
            // reported as bad data.
            return ret == ERR_EOF ? ERR_INVALIDDATA : ret;
        }
        if (id == ID_SEGMENT) {
            // The input stands right behind the Segment header now, which is the origin of the
            // positions stored in the file.
            segment_start = io_tell(pb);
            // With an unknown or absurd size segment_end keeps its -1, which turns off the end
            // checks of the readers.
            if (size != zm::ebml::UNKNOWN_SIZE && size <= static_cast<uint64_t>(INT64_MAX / 2))
                segment_end = segment_start + static_cast<int64_t>(size);
            return 0;
        }
        // Void or CRC elements may stand before the segment.
        if ((ret = skip(size)) < 0)
            return ret;
    }
}

int Demuxer::parse_seekhead(Span span)
{
    Element seek, e;
    int ret;
    while ((ret = zm::ebml::next(span, &seek)) > 0) {
        if (seek.id != ID_SEEK)
            continue;
        Span inner{seek.data, seek.data + seek.size};
        // A missing position keeps this huge value and so fails the range check below.
        uint64_t target_id = 0, pos = UINT64_MAX;
        while ((ret = zm::ebml::next(inner, &e)) > 0) {
            // The payload is the id itself, marker bit included. Read as a number it compares
            // directly with the ID_ constants, which take four bytes at most.
            if (e.id == ID_SEEK_ID && e.size <= 4)
                zm::ebml::as_uint(e, &target_id);
            else if (e.id == ID_SEEK_POSITION)
                zm::ebml::as_uint(e, &pos);
        }
        if (ret < 0)
            return ret;
        // The cap of 64 entries keeps a file from making read_indexed_elements seek without end.
        if (pos < static_cast<uint64_t>(INT64_MAX / 2) && seek_targets.size() < 64)
            seek_targets.push_back({static_cast<uint32_t>(target_id),
                                    segment_start + static_cast<int64_t>(pos)});
    }
    return ret;
}

int Demuxer::parse_info(Span span)
{
    Element e;
    int ret;
    while ((ret = zm::ebml::next(span, &e)) > 0) {
        uint64_t v;
        if (e.id == ID_TIMECODE_SCALE && zm::ebml::as_uint(e, &v)) {
            // The scale divides later, in rescale, so zero cannot be accepted; the upper limit
            // keeps it within the 32-bit parts of a Rational.
            if (!v || v > INT32_MAX) {
                log_message(s, LOG_ERROR, "Invalid timestamp scale %llu\n",
                            static_cast<unsigned long long>(v));
                return ERR_INVALIDDATA;
            }
            timecode_scale = v;
        } else if (e.id == ID_DURATION) {
            zm::ebml::as_float(e, &duration);
        } else if (e.id == ID_TITLE) {
            title = zm::ebml::as_string(e);
        }
    }
    return ret;
}

// Crop values become the stream's crop side data (the tool judges whether they fit); a plain
// rectangular projection turned about the viewing axis, mirrored by a half turn of yaw,
// becomes its display matrix.
int export_video_side_data(FormatContext *s, const Track &t, CodecParameters *par)
{
    // The OR is nonzero as soon as one side is cropped. Values beyond 32 bits are clamped, not
    // refused.
    if (t.crop[0] | t.crop[1] | t.crop[2] | t.crop[3]) {
        uint32_t crop[4];
        for (int i = 0; i < 4; i++)
            crop[i] = uint32_t(std::min<uint64_t>(t.crop[i], UINT32_MAX));
        if (int ret = zm::detail::add_frame_cropping(par, crop); ret < 0)
            return ret;
    }
    if (t.projection_type != 0 || (t.yaw == 0 && t.pitch == 0 && t.roll == 0))
        return 0;
    // Half a turn of yaw shows the picture mirrored, and the roll then changes its sign: yaw 180
    // with roll 90 asks for a matrix of -90 with a horizontal flip. Other yaw values, and any
    // pitch, have no flat equivalent.
    const bool hflip = t.yaw == 180 || t.yaw == -180;
    int32_t m[9];
    if (t.pitch != 0 || (t.yaw != 0 && !hflip) ||
        !display_matrix_make(m, hflip ? -t.roll : t.roll, hflip, false)) {
        // The stream is kept without a matrix, so an odd pose does not cost the picture.
        log_message(s, LOG_WARNING, "Ignoring non-2D rectangular projection.\n");
        return 0;
    }
    return zm::detail::add_display_matrix(par, m);
}

int parse_projection(Span span, Track &t)
{
    Element e;
    int ret;
    while ((ret = zm::ebml::next(span, &e)) > 0) {
        if (e.id == ID_PROJECTION_TYPE)
            zm::ebml::as_uint(e, &t.projection_type);
        else if (e.id == ID_PROJECTION_POSE_YAW)
            zm::ebml::as_float(e, &t.yaw);
        else if (e.id == ID_PROJECTION_POSE_PITCH)
            zm::ebml::as_float(e, &t.pitch);
        else if (e.id == ID_PROJECTION_POSE_ROLL)
            zm::ebml::as_float(e, &t.roll);
    }
    return ret;
}

int parse_video(Span span, Track &t)
{
    Element e;
    int ret;
    // The crop slots are filled in the order of the side data (top, bottom, left, right), so
    // export_video_side_data can pass them on by index. A damaged projection fails the whole
    // element; the values read before it stay in the track.
    while ((ret = zm::ebml::next(span, &e)) > 0) {
        if (e.id == ID_PROJECTION) {
            if ((ret = parse_projection(Span{e.data, e.data + e.size}, t)) < 0)
                return ret;
        } else if (e.id == ID_PIXEL_CROP_TOP)
            zm::ebml::as_uint(e, &t.crop[0]);
        else if (e.id == ID_PIXEL_CROP_BOTTOM)
            zm::ebml::as_uint(e, &t.crop[1]);
        else if (e.id == ID_PIXEL_CROP_LEFT)
            zm::ebml::as_uint(e, &t.crop[2]);
        else if (e.id == ID_PIXEL_CROP_RIGHT)
            zm::ebml::as_uint(e, &t.crop[3]);
        else if (e.id == ID_PIXEL_WIDTH)
            zm::ebml::as_uint(e, &t.width);
        else if (e.id == ID_PIXEL_HEIGHT)
            zm::ebml::as_uint(e, &t.height);
        else if (e.id == ID_DISPLAY_WIDTH)
            zm::ebml::as_uint(e, &t.display_width);
        else if (e.id == ID_DISPLAY_HEIGHT)
            zm::ebml::as_uint(e, &t.display_height);
    }
    return ret;
}

int parse_audio(Span span, Track &t)
{
    Element e;
    int ret;
    // Values that do not decode leave the defaults of Track in place: 8000 Hz, one channel, no bit
    // depth.
    while ((ret = zm::ebml::next(span, &e)) > 0) {
        if (e.id == ID_SAMPLING_FREQUENCY)
            zm::ebml::as_float(e, &t.sample_rate);
        else if (e.id == ID_CHANNELS)
            zm::ebml::as_uint(e, &t.channels);
        else if (e.id == ID_BIT_DEPTH)
            zm::ebml::as_uint(e, &t.bit_depth);
    }
    return ret;
}

// zlib-compressed bytes into *out. Deflate expands at most about 1032 times, so the output is
// bounded by what the input can hold, and by the largest block.
int inflate_block(const uint8_t *data, size_t size, std::vector<uint8_t> *out)
{
    // 100 bytes of input may grow to 100 * 1032 + 1024 = 104224 bytes; from about 260 kB of input
    // on, kMaxBlock is the limit.
    const size_t limit = static_cast<size_t>(
        std::min<uint64_t>(kMaxBlock, uint64_t{size} * 1032 + 1024));
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return -ENOMEM;
    // zlib's input pointer is not const by default; inflate only reads through it.
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = static_cast<uInt>(size);
    // A first guess of four times the input, at least 256 bytes. The loop doubles it when it turns
    // out too small.
    out->resize(std::min<size_t>(limit, std::max<size_t>(size * 4, 256)));
    int ret = Z_OK;
    while (ret == Z_OK) {
        // A full buffer is doubled up to the limit. If the stream still has not ended at the
        // limit, the loop stops with Z_OK, which the last line turns into an error.
        if (z.total_out == out->size()) {
            if (out->size() >= limit)
                break;
            out->resize(std::min(limit, out->size() * 2));
        }
        // Set anew on each round, since the resize may have moved the buffer.
        z.next_out = out->data() + z.total_out;
        z.avail_out = static_cast<uInt>(out->size() - z.total_out);
        ret = inflate(&z, Z_NO_FLUSH);
    }
    out->resize(z.total_out);
    inflateEnd(&z);
    if (ret == Z_MEM_ERROR)
        return -ENOMEM;
    // Only a stream that reached its end counts. Input cut short makes inflate stop with another
    // code and is refused.
    return ret == Z_STREAM_END ? 0 : ERR_INVALIDDATA;
}

// Header stripping and zlib are undone; encryption and other compressions (bzlib, lzo1x) mark
// the track unusable. Frames are decoded from the highest ContentEncodingOrder down.
int parse_encodings(Span span, Track &t)
{
    Element enc, e, c;
    int ret;
    while ((ret = zm::ebml::next(span, &enc)) > 0) {
        if (enc.id != ID_CONTENT_ENCODING)
            continue;
        Span inner{enc.data, enc.data + enc.size};
        uint64_t scope = 1; // the frames
        FrameDecoding step;
        // A first pass over a copy of the span, because scope and order may stand after the
        // compression element that needs them. Its errors can be ignored: the second pass walks
        // the same bytes and reports them.
        for (Span look = inner; zm::ebml::next(look, &e) > 0;) {
            if (e.id == ID_CONTENT_ENCODING_SCOPE)
                zm::ebml::as_uint(e, &scope);
            else if (e.id == ID_CONTENT_ENCODING_ORDER)
                zm::ebml::as_uint(e, &step.order);
        }
        while ((ret = zm::ebml::next(inner, &e)) > 0) {
            if (e.id == ID_CONTENT_ENCRYPTION) {
                t.encrypted = true;
                continue;
            }
            if (e.id != ID_CONTENT_COMPRESSION)
                continue;
            // Without a ContentCompAlgo element the algorithm is 0, zlib.
            uint64_t algo = 0;
            std::vector<uint8_t> settings;
            Span comp{e.data, e.data + e.size};
            while ((ret = zm::ebml::next(comp, &c)) > 0) {
                if (c.id == ID_CONTENT_COMP_ALGO)
                    zm::ebml::as_uint(c, &algo);
                else if (c.id == ID_CONTENT_COMP_SETTINGS)
                    settings.assign(c.data, c.data + c.size);
            }
            if (ret < 0)
                return ret;
            // Header stripping: the settings are the bytes that were cut from the front of each
            // frame and must be put back.
            if (algo == 3) {
                step.strip = std::move(settings);
            } else if (algo == 0) {
                step.zlib = true;
                // Scope is a bit set: 1 stands for the frames, 2 for the CodecPrivate. A scope of
                // 3 sets this flag and also adds a step to the frame decodings below.
                t.zlib_private |= (scope & 2) != 0;
            } else {
                t.unsupported_encoding = true;
                continue;
            }
            if ((scope & 1) && (step.zlib || !step.strip.empty()))
                t.decodings.push_back(step);
        }
        if (ret < 0)
            return ret;
    }
    // Writing applied order 0 first and order 1 second, so reading undoes 1 and then 0. The stable
    // sort leaves encodings with equal order as they stood in the file.
    std::stable_sort(
        t.decodings.begin(), t.decodings.end(),
        [](const FrameDecoding &a, const FrameDecoding &b) { return a.order > b.order; });
    return ret;
}

int Demuxer::parse_track(Span span, Track &t)
{
    Element e;
    int ret;
    while ((ret = zm::ebml::next(span, &e)) > 0) {
        uint64_t v = 0;
        // Built for each element but used only by the masters (video, audio, encodings), which
        // parse their children from it.
        Span inner{e.data, e.data + e.size};
        switch (e.id) {
        case ID_TRACK_NUMBER: zm::ebml::as_uint(e, &t.number); break;
        case ID_TRACK_UID: zm::ebml::as_uint(e, &t.uid); break;
        case ID_TRACK_TYPE: zm::ebml::as_uint(e, &t.type); break;
        case ID_FLAG_DEFAULT:
            if (zm::ebml::as_uint(e, &v))
                t.flag_default = v;
            break;
        case ID_FLAG_FORCED:
            if (zm::ebml::as_uint(e, &v))
                t.flag_forced = v;
            break;
        case ID_DEFAULT_DURATION: zm::ebml::as_uint(e, &t.default_duration); break;
        case ID_CODEC_DELAY: zm::ebml::as_uint(e, &t.codec_delay); break;
        case ID_SEEK_PREROLL: zm::ebml::as_uint(e, &t.seek_preroll); break;
        case ID_TRACK_NAME: t.name = zm::ebml::as_string(e); break;
        case ID_LANGUAGE: t.language = zm::ebml::as_string(e); break;
        case ID_CODEC_ID: t.codec_name = zm::ebml::as_string(e); break;
        // Copied, since the element points into a buffer that lives only as long as
        // read_top_level.
        case ID_CODEC_PRIVATE: t.codec_private.assign(e.data, e.data + e.size); break;
        case ID_VIDEO: ret = parse_video(inner, t); break;
        case ID_AUDIO: ret = parse_audio(inner, t); break;
        case ID_CONTENT_ENCODINGS: ret = parse_encodings(inner, t); break;
        default: break;
        }
        // Catches a failure of the nested parsers. Otherwise ret is 0 or 1 here, and the loop
        // condition overwrites it.
        if (ret < 0)
            return ret;
    }
    return ret;
}

int Demuxer::parse_tracks(Span span)
{
    Element e;
    int ret;
    while ((ret = zm::ebml::next(span, &e)) > 0) {
        if (e.id != ID_TRACK_ENTRY)
            continue;
        Track t;
        // A damaged entry ends the parsing before it is added; the tracks read before it stay.
        if ((ret = parse_track(Span{e.data, e.data + e.size}, t)) < 0)
            return ret;
        // Blocks find their track by number alone, so a second track of the same number could
        // never be reached, and zero is what an absent number leaves.
        if (!t.number || track_by_number(t.number)) {
            log_message(s, LOG_WARNING, "Track with a missing or repeated number skipped\n");
            continue;
        }
        if (tracks.size() >= kMaxTracks)
            return ERR_INVALIDDATA;
        tracks.push_back(std::move(t));
    }
    return ret;
}

Track *Demuxer::track_by_number(uint64_t number)
{
    // A linear search that returns a pointer into the vector. The pointer is good only until
    // another track is added.
    for (Track &t : tracks)
        if (t.number == number)
            return &t;
    return nullptr;
}

Track *Demuxer::track_by_uid(uint64_t uid)
{
    // Tracks without a uid hold 0, so callers must not ask for 0; parse_tags takes that value to
    // mean that no track was named.
    for (Track &t : tracks)
        if (t.uid == uid)
            return &t;
    return nullptr;
}

// Adds one index entry for each track position of each cue point. The streams must exist already,
// as a position whose track has no stream is dropped.
int Demuxer::parse_cues(Span span)
{
    Element point, e, tp;
    int ret;
    while ((ret = zm::ebml::next(span, &point)) > 0) {
        if (point.id != ID_CUE_POINT)
            continue;
        uint64_t time = 0;
        Span inner{point.data, point.data + point.size};
        // Gathered first and added afterwards, because the cue's time may follow its positions.
        std::vector<std::pair<uint64_t, uint64_t>> positions; // track, cluster position
        while ((ret = zm::ebml::next(inner, &e)) > 0) {
            if (e.id == ID_CUE_TIME) {
                zm::ebml::as_uint(e, &time);
            } else if (e.id == ID_CUE_TRACK_POSITIONS) {
                // A track position without a cluster keeps the huge value and is dropped by the
                // range check.
                uint64_t track = 0, pos = UINT64_MAX;
                Span tps{e.data, e.data + e.size};
                while ((ret = zm::ebml::next(tps, &tp)) > 0) {
                    if (tp.id == ID_CUE_TRACK)
                        zm::ebml::as_uint(tp, &track);
                    else if (tp.id == ID_CUE_CLUSTER_POSITION)
                        zm::ebml::as_uint(tp, &pos);
                }
                if (ret < 0)
                    return ret;
                positions.emplace_back(track, pos);
            }
        }
        if (ret < 0)
            return ret;
        for (const auto &[track, pos] : positions) {
            const Track *t = track_by_number(track);
            if (!t || t->stream_index < 0 || pos > static_cast<uint64_t>(INT64_MAX / 2) ||
                time > static_cast<uint64_t>(INT64_MAX / 2))
                continue;
            // The entry points at the cluster that holds the frame, not at its block. The time
            // needs no conversion, since the streams' time base is one tick.
            index_add(s->streams[t->stream_index], segment_start + static_cast<int64_t>(pos),
                      static_cast<int64_t>(time), 0, 0, INDEX_FLAG_KEYFRAME);
        }
    }
    // Reached when the outer loop ends. Damage inside a cue point returns earlier, so the flag
    // stays false and complete_frame goes on indexing the clusters that are read.
    have_cues = true;
    return ret;
}

int Demuxer::parse_chapter_atom(Span span, int depth)
{
    if (depth > kMaxChapterDepth)
        return ERR_INVALIDDATA;
    Element e, d;
    int ret;
    // An end that is never given keeps this value and becomes NOPTS below.
    uint64_t uid = 0, start = 0, end = UINT64_MAX;
    std::string name;
    while ((ret = zm::ebml::next(span, &e)) > 0) {
        if (e.id == ID_CHAPTER_UID)
            zm::ebml::as_uint(e, &uid);
        else if (e.id == ID_CHAPTER_TIME_START)
            zm::ebml::as_uint(e, &start);
        else if (e.id == ID_CHAPTER_TIME_END)
            zm::ebml::as_uint(e, &end);
        else if (e.id == ID_CHAPTER_DISPLAY && name.empty()) {
            // Further displays, usually the same title in other languages, are passed over once a
            // name was found.
            Span disp{e.data, e.data + e.size};
            while ((ret = zm::ebml::next(disp, &d)) > 0)
                if (d.id == ID_CHAP_STRING)
                    name = zm::ebml::as_string(d);
            if (ret < 0)
                return ret;
        } else if (e.id == ID_CHAPTER_ATOM) {
            // The depth grows with each level, and past kMaxChapterDepth the whole element counts
            // as damaged.
            if ((ret = parse_chapter_atom(Span{e.data, e.data + e.size}, depth + 1)) < 0)
                return ret;
        }
    }
    if (ret < 0 || depth > 0)
        return ret; // nested chapters are read for their validity only
    const int64_t st = static_cast<int64_t>(std::min<uint64_t>(start, INT64_MAX / 2));
    // An end before the start is treated like a missing one. Both limits are clamped to half the
    // 64-bit range.
    const int64_t en = end == UINT64_MAX || end < start
                           ? NOPTS
                           : static_cast<int64_t>(std::min<uint64_t>(end, INT64_MAX / 2));
    // Surplus chapters are dropped without failing the file.
    if (s->chapter_count >= 4096)
        return 0;
    // The top bit is cleared so that the id is not negative. parse_tags applies the same mask when
    // it looks a chapter up, and the two must stay alike.
    const int64_t id = static_cast<int64_t>(uid & INT64_MAX);
    if (!new_chapter(s, id, Rational{1, static_cast<int>(kNanosecond)}, st, en,
                     name.empty() ? nullptr : name.c_str()))
        return -ENOMEM;
    return 0;
}

int Demuxer::parse_chapters(Span span)
{
    Element edition, e;
    int ret;
    have_chapters = true;
    // Only the first edition: the others are alternatives of it.
    while ((ret = zm::ebml::next(span, &edition)) > 0) {
        if (edition.id != ID_EDITION_ENTRY)
            continue;
        Span inner{edition.data, edition.data + edition.size};
        while ((ret = zm::ebml::next(inner, &e)) > 0)
            if (e.id == ID_CHAPTER_ATOM &&
                (ret = parse_chapter_atom(Span{e.data, e.data + e.size}, 0)) < 0)
                return ret;
        // Ends the function after the first edition, whether or not it held a chapter.
        return ret;
    }
    return ret;
}

// Copies simple tags into the metadata of the file, of a stream or of a chapter. Tags aimed at a
// track or chapter need that stream or chapter to exist by now. SimpleTag elements nested in
// others are not read.
int Demuxer::parse_tags(Span span)
{
    Element tag, e, t;
    int ret;
    have_tags = true;
    while ((ret = zm::ebml::next(span, &tag)) > 0) {
        if (tag.id != ID_TAG)
            continue;
        // Zero means that no such target was named; with neither, the tag describes the whole
        // file.
        uint64_t track_uid = 0, chapter_uid = 0;
        // Held back until the whole tag was read, because Targets may come after the values.
        std::vector<std::pair<std::string, std::string>> pairs;
        Span inner{tag.data, tag.data + tag.size};
        while ((ret = zm::ebml::next(inner, &e)) > 0) {
            Span sub{e.data, e.data + e.size};
            if (e.id == ID_TARGETS) {
                while ((ret = zm::ebml::next(sub, &t)) > 0) {
                    if (t.id == ID_TAG_TRACK_UID)
                        zm::ebml::as_uint(t, &track_uid);
                    else if (t.id == ID_TAG_CHAPTER_UID)
                        zm::ebml::as_uint(t, &chapter_uid);
                }
            } else if (e.id == ID_SIMPLE_TAG) {
                std::string name, value;
                while ((ret = zm::ebml::next(sub, &t)) > 0) {
                    if (t.id == ID_TAG_NAME)
                        name = zm::ebml::as_string(t);
                    else if (t.id == ID_TAG_STRING)
                        value = zm::ebml::as_string(t);
                }
                if (!name.empty())
                    pairs.emplace_back(name, value);
            }
            if (ret < 0)
                return ret;
        }
        if (ret < 0)
            return ret;
        Dictionary **target = &s->metadata;
        if (track_uid) {
            const Track *tr = track_by_uid(track_uid);
            // A tag for a track that has no stream is dropped; it must not end up describing the
            // file.
            if (!tr || tr->stream_index < 0)
                continue;
            target = &s->streams[tr->stream_index]->metadata;
        } else if (chapter_uid) {
            target = nullptr;
            // Compared under the mask used when the chapter was created. Should two chapters share
            // an id, the later one takes the tags.
            for (unsigned i = 0; i < s->chapter_count; i++)
                if (static_cast<uint64_t>(s->chapters[i]->id) == (chapter_uid & INT64_MAX))
                    target = &s->chapters[i]->metadata;
            if (!target)
                continue;
        }
        for (const auto &[k, v] : pairs)
            if (dict_set(target, k.c_str(), v.c_str(), 0) < 0)
                return -ENOMEM;
    }
    return ret;
}

// The codec of an attached file, by its MIME type.
int attachment_codec(const std::string &mime)
{
    static constexpr struct {
        const char *mime;
        int codec_id;
    } kMimes[] = {
        {"application/x-truetype-font", CODEC_ID_TTF}, {"application/x-font", CODEC_ID_TTF},
        {"application/font-sfnt", CODEC_ID_TTF},       {"font/ttf", CODEC_ID_TTF},
        {"font/sfnt", CODEC_ID_TTF},                   {"application/vnd.ms-opentype", CODEC_ID_OTF},
        {"font/otf", CODEC_ID_OTF},                    {"application/octet-stream", CODEC_ID_BIN_DATA},
    };
    // The comparison is exact, including case. An unlisted type gives CODEC_ID_NONE, and the
    // attachment still becomes a stream.
    for (const auto &m : kMimes)
        if (mime == m.mime)
            return m.codec_id;
    return CODEC_ID_NONE;
}

// Each attached file becomes an attachment stream: its bytes as extradata, its name, type and
// description as metadata.
int Demuxer::parse_attachments(Span span)
{
    have_attachments = true;
    Element file, e;
    int ret;
    while ((ret = zm::ebml::next(span, &file)) > 0) {
        if (file.id != ID_ATTACHED_FILE)
            continue;
        std::string name, mime, description;
        Element data{};
        bool have_data = false;
        Span inner{file.data, file.data + file.size};
        while ((ret = zm::ebml::next(inner, &e)) > 0) {
            switch (e.id) {
            case ID_FILE_NAME: name = zm::ebml::as_string(e); break;
            case ID_FILE_MIME_TYPE: mime = zm::ebml::as_string(e); break;
            case ID_FILE_DESCRIPTION: description = zm::ebml::as_string(e); break;
            case ID_FILE_DATA:
                // Still a view into the loaded element; the bytes are copied once, by
                // copy_extradata below.
                data = e;
                have_data = true;
                break;
            default: break;
            }
        }
        if (ret < 0)
            return ret;
        // The size has to fit an int for the extradata, hence the upper limit. An unusable file is
        // skipped and the others are still read.
        if (!have_data || name.empty() || mime.empty() || data.size > INT32_MAX / 2) {
            log_message(s, LOG_WARNING, "Attached file without a name, type or data skipped\n");
            continue;
        }
        Stream *st = new_stream(s);
        if (!st)
            return -ENOMEM;
        CodecParameters *par = st->codecpar;
        par->codec_type = MEDIA_TYPE_ATTACHMENT;
        par->codec_id = attachment_codec(mime);
        if (zm::detail::copy_extradata(&par->extradata, &par->extradata_size, data.data,
                                       static_cast<int>(data.size)) < 0 ||
            dict_set(&st->metadata, "filename", name.c_str(), 0) < 0 ||
            dict_set(&st->metadata, "mimetype", mime.c_str(), 0) < 0 ||
            (!description.empty() && dict_set(&st->metadata, "title", description.c_str(), 0) < 0))
            return -ENOMEM;
    }
    return ret;
}

// A level-1 element met in the header (`header`) or between clusters. Clusters are left to
// the caller.
int Demuxer::read_top_level(uint32_t id, uint64_t size, int64_t pos, bool header)
{
    const bool wanted = id == ID_SEEKHEAD || id == ID_INFO || id == ID_TRACKS ||
                        id == ID_CUES || id == ID_CHAPTERS || id == ID_TAGS ||
                        id == ID_ATTACHMENTS;
    // In the header each known element is read. Between clusters only Cues are, and only while
    // there are none, because the streams have already been announced by then.
    const bool parse = header ? wanted : (id == ID_CUES && !have_cues);
    // An unknown size lands here too, and skip answers it with ERR_INVALIDDATA.
    if (!parse || size > static_cast<uint64_t>(kMaxHeaderElement)) {
        if (parse)
            log_message(s, LOG_WARNING, "Element 0x%X at %lld too large, skipped\n", id,
                        static_cast<long long>(pos));
        return skip(size);
    }
    // A buffer of its own, released on return, so one large Cues element does not keep its memory
    // for the life of the demuxer.
    std::vector<uint8_t> buf;
    int ret = load(size, buf);
    if (ret < 0)
        return ret;
    Span span{buf.data(), buf.data() + buf.size()};
    switch (id) {
    case ID_SEEKHEAD: ret = parse_seekhead(span); break;
    case ID_INFO: ret = parse_info(span); break;
    case ID_TRACKS: ret = parse_tracks(span); break;
    // Cues and Tags refer to streams. Met before there are any, they are passed over with their
    // flag still unset, so read_indexed_elements can fetch them later through the SeekHead.
    case ID_CUES: ret = have_cues || s->nb_streams == 0 ? 0 : parse_cues(span); break;
    case ID_CHAPTERS: ret = have_chapters ? 0 : parse_chapters(span); break;
    case ID_TAGS: ret = have_tags || s->nb_streams == 0 ? 0 : parse_tags(span); break;
    case ID_ATTACHMENTS: ret = have_attachments ? 0 : parse_attachments(span); break;
    default: break;
    }
    if (ret < 0)
        log_message(s, LOG_WARNING, "Damaged element 0x%X at %lld, read up to the damage\n", id,
                    static_cast<long long>(pos));
    // A damaged header element keeps what was read of it.
    return ret == -ENOMEM ? ret : 0;
}

// Makes a stream for each video, audio and subtitle track and fills it from the Track. It must run
// after Info, for the time scale, and before Cues and Tags are parsed, which look for
// stream_index.
int Demuxer::create_streams()
{
    Rational tb;
    // One tick as a fraction of a second: a scale of 1000000 over 1000000000 reduces to 1/1000.
    rational_reduce(&tb.num, &tb.den, static_cast<int64_t>(timecode_scale), kNanosecond,
                    INT32_MAX);
    for (Track &t : tracks) {
        int type = MEDIA_TYPE_UNKNOWN;
        if (t.type == TRACK_VIDEO)
            type = MEDIA_TYPE_VIDEO;
        else if (t.type == TRACK_AUDIO)
            type = MEDIA_TYPE_AUDIO;
        else if (t.type == TRACK_SUBTITLE)
            type = MEDIA_TYPE_SUBTITLE;
        else
            continue;
        if (t.encrypted) {
            log_message(s, LOG_ERROR, "Track %llu is encrypted, which is not supported; it is "
                        "left out\n", static_cast<unsigned long long>(t.number));
            // Counted so that read_header can tell a file with nothing but encrypted tracks from
            // an empty one.
            encrypted_tracks++;
            continue;
        }
        if (t.zlib_private && !t.codec_private.empty()) {
            std::vector<uint8_t> plain;
            // On failure the private data is emptied and the track kept; compressed bytes would be
            // of no use to a decoder.
            if (inflate_block(t.codec_private.data(), t.codec_private.size(), &plain) < 0) {
                log_message(s, LOG_WARNING, "The CodecPrivate of track %llu does not "
                            "decompress\n", static_cast<unsigned long long>(t.number));
                plain.clear();
            }
            t.codec_private = std::move(plain);
        }
        Stream *st = new_stream(s);
        if (!st)
            return -ENOMEM;
        // From here on blocks, cues and tags can reach the stream through the track.
        t.stream_index = st->index;
        st->id = static_cast<int>(t.number & INT32_MAX);
        st->time_base = tb;
        CodecParameters *par = st->codecpar;
        par->codec_type = type;
        par->codec_id = codec_from_name(t.codec_name, static_cast<int>(t.bit_depth));
        // The stream is still shown to the user, while read_block drops its blocks by the same
        // flag.
        if (t.unsupported_encoding) {
            log_message(s, LOG_WARNING, "Track %llu uses a content encoding that is not "
                        "supported; its packets are skipped\n",
                        static_cast<unsigned long long>(t.number));
            par->codec_id = CODEC_ID_NONE;
        } else if (par->codec_id == CODEC_ID_NONE) {
            log_message(s, LOG_WARNING, "Unknown codec '%s' of track %llu\n",
                        t.codec_name.c_str(), static_cast<unsigned long long>(t.number));
        }
        // Done after the codec is known, because only FLAC has its private data rewritten.
        const std::vector<uint8_t> extra = extradata_from_private(
            par->codec_id, t.codec_private.data(), t.codec_private.size());
        if (!extra.empty() && zm::detail::copy_extradata(&par->extradata, &par->extradata_size,
                                             extra.data(), static_cast<int>(extra.size())) < 0)
            return -ENOMEM;
        if (type == MEDIA_TYPE_VIDEO) {
            par->width = static_cast<int>(std::min<uint64_t>(t.width, INT32_MAX));
            par->height = static_cast<int>(std::min<uint64_t>(t.height, INT32_MAX));
            // The display size is that of the cropped picture.
            const uint64_t shown_w = t.width - std::min(t.width, t.crop[2] + t.crop[3]);
            // A crop as large as the picture gives 0 here instead of wrapping, and the test below
            // then leaves the aspect ratio unset.
            const uint64_t shown_h = t.height - std::min(t.height, t.crop[0] + t.crop[1]);
            if (t.display_width && t.display_height && shown_w && shown_h &&
                t.display_width < INT32_MAX && t.display_height < INT32_MAX &&
                shown_w < INT32_MAX && shown_h < INT32_MAX) {
                // Display shape divided by stored shape: 720x576 shown as 1024x576 gives (1024 *
                // 576) : (576 * 720), which reduces to 64:45. All four factors are below 2^31, so
                // the products fit 64 bits.
                int num, den;
                rational_reduce(&num, &den, int64_t(t.display_width * shown_h),
                                int64_t(t.display_height * shown_w), INT32_MAX);
                // Square pixels leave the field at its default.
                if (num != den)
                    st->sample_aspect_ratio = par->sample_aspect_ratio = Rational{num, den};
            }
            if (int ret = export_video_side_data(s, t, par); ret < 0)
                return ret;
            // The duration of a frame turned upside down: 40000000 ns gives 25/1.
            if (t.default_duration && t.default_duration < INT32_MAX) {
                int num, den;
                rational_reduce(&num, &den, kNanosecond, int64_t(t.default_duration), INT32_MAX);
                st->avg_frame_rate = st->r_frame_rate = Rational{num, den};
            }
        } else if (type == MEDIA_TYPE_AUDIO) {
            const double rate = t.sample_rate;
            // A rate that is NaN, below 1 or too large fails the comparison and becomes 0, which
            // also turns off the two conversions below.
            par->sample_rate = rate >= 1 && rate <= INT32_MAX ? static_cast<int>(std::lround(rate)) : 0;
            layout_default(&par->ch_layout,
                           static_cast<int>(std::clamp<uint64_t>(t.channels, 1, 64)));
            par->bits_per_coded_sample = static_cast<int>(std::min<uint64_t>(t.bit_depth, 64));
            // Nanoseconds to samples: 6500000 ns at 48000 Hz are 312 samples. A delay of a second
            // or more is ignored.
            if (par->sample_rate && t.codec_delay < static_cast<uint64_t>(kNanosecond))
                par->initial_padding = static_cast<int>(rescale(
                    static_cast<int64_t>(t.codec_delay), par->sample_rate, kNanosecond));
            if (par->sample_rate && t.seek_preroll < static_cast<uint64_t>(kNanosecond))
                par->seek_preroll = static_cast<int>(rescale(
                    static_cast<int64_t>(t.seek_preroll), par->sample_rate, kNanosecond));
        }
        if (t.flag_default)
            st->disposition |= DISPOSITION_DEFAULT;
        if (t.flag_forced)
            st->disposition |= DISPOSITION_FORCED;
        // "und" stands for an undetermined language, so nothing is exported for it. A track
        // without the element counts as "eng", the default set in Track.
        if (!t.language.empty() && t.language != "und")
            dict_set(&st->metadata, "language", t.language.c_str(), 0);
        if (!t.name.empty())
            dict_set(&st->metadata, "title", t.name.c_str(), 0);
    }
    if (!title.empty())
        dict_set(&s->metadata, "title", title.c_str(), 0);
    if (duration > 0 && std::isfinite(duration)) {
        // Ticks to microseconds: 5000 ticks of 1000000 ns are 5000000. The limit just below the
        // 64-bit maximum keeps the cast defined.
        const double us = duration * static_cast<double>(timecode_scale) / 1000.0;
        if (us < 9e18)
            s->duration = static_cast<int64_t>(us);
    }
    return 0;
}

// Cues, Tags and Chapters that the SeekHead places after the clusters.
int Demuxer::read_indexed_elements()
{
    // On a pipe there is no way to go ahead and come back, so later elements are read only if they
    // turn up between clusters.
    if (!pb->seekable)
        return 0;
    // The loop can hold references into seek_targets because `want` excludes SeekHead elements,
    // the only ones that add to it. The input is left wherever the last element ended, and the
    // caller must seek back.
    for (const SeekTarget &t : seek_targets) {
        const bool want = (t.id == ID_CUES && !have_cues) || (t.id == ID_TAGS && !have_tags) ||
                          (t.id == ID_CHAPTERS && !have_chapters) ||
                          (t.id == ID_ATTACHMENTS && !have_attachments);
        const int64_t total = io_size(pb);
        if (!want || t.pos < 0 || (total > 0 && t.pos >= total))
            continue;
        if (io_seek(pb, t.pos, IO_SEEK_SET) < 0)
            continue;
        uint32_t id;
        uint64_t size;
        int hl;
        // The id found must be the one promised, or an outdated position would have unrelated
        // bytes parsed.
        if (zm::ebml::read_header(pb, &id, &size, &hl) < 0 || id != t.id) {
            log_message(s, LOG_WARNING, "SeekHead entry 0x%X points to the wrong place\n", t.id);
            continue;
        }
        // Passed as a header element, so that Tags, Chapters and Attachments are read here and not
        // just Cues.
        if (const int ret = read_top_level(id, size, t.pos, true); ret < 0)
            return ret;
    }
    return 0;
}

// Runs in a fixed order: EBML header, segment, header elements up to the first cluster, streams,
// elements placed after the clusters, and the reorder delay. It ends with the input at the first
// cluster, except that on a pipe the measuring may already have read ahead into the queue.
int Demuxer::read_header()
{
    pb = s->pb;
    int ret = read_ebml_header();
    if (ret >= 0)
        ret = find_segment();
    if (ret < 0)
        return ret;
    bool streams_made = false;
    for (;;) {
        const int64_t pos = io_tell(pb);
        if (segment_end >= 0 && pos >= segment_end)
            break;
        uint32_t id;
        uint64_t size;
        int hl;
        ret = zm::ebml::read_header(pb, &id, &size, &hl);
        // A file without clusters opens normally; reading it then gives no packets.
        if (ret == ERR_EOF)
            break;
        if (ret < 0)
            return ret;
        if (id == ID_CLUSTER) {
            // The position of the cluster's header, which read_packet will want to read for
            // itself.
            first_cluster = pos;
            break;
        }
        // Streams are made just before the first element that may need them, such as Cues or Tags.
        // SeekHead, Info and Tracks must not trigger this, since they supply what the streams are
        // made from.
        if (!streams_made && id != ID_SEEKHEAD && id != ID_INFO && id != ID_TRACKS &&
            !tracks.empty()) {
            if ((ret = create_streams()) < 0)
                return ret;
            streams_made = true;
        }
        ret = read_top_level(id, size, pos, true);
        // An element cut off by the end of the file ends the header, and what was read so far is
        // used.
        if (ret == ERR_EOF)
            break;
        if (ret < 0)
            return ret;
    }
    // The usual place when nothing but SeekHead, Info and Tracks stands before the first cluster.
    if (!streams_made && (ret = create_streams()) < 0)
        return ret;
    if (encrypted_tracks && !s->nb_streams) {
        log_message(s, LOG_ERROR, "Every track of this file is encrypted\n");
        return -ENOTSUP;
    }
    if (tracks.empty())
        log_message(s, LOG_WARNING, "No tracks in this Matroska file\n");
    if ((ret = read_indexed_elements()) < 0)
        return ret;
    if (first_cluster >= 0 && pb->seekable) {
        if (io_seek(pb, first_cluster, IO_SEEK_SET) < 0)
            return -EIO;
        // Must match the position just sought to, or read_packet would take the seek for one from
        // outside.
        expected_pos = first_cluster;
        if ((ret = estimate_reorder_delay()) < 0)
            return ret;
    }
    // On a pipe this stays false for now; estimate_reorder_delay sets it once it has measured.
    delay_known = pb->seekable;
    const int64_t start = first_cluster >= 0 ? first_cluster : io_tell(pb);
    // Goes back after the measuring and the indexed elements. On a pipe only the cluster's own
    // header was read past, but io_seek has to manage that step back there too, or opening fails.
    if (io_tell(pb) != start && io_seek(pb, start, IO_SEEK_SET) < 0)
        return -EIO;
    expected_pos = start;
    zm::detail::format_internal(s)->header_end_pos = start;
    // Comes last on a pipe, because the packets it reads stay queued and nothing may move the
    // input after that.
    if (!pb->seekable && (ret = estimate_reorder_delay()) < 0)
        return ret;
    return 0;
}

void Demuxer::clear_queue()
{
    // Starts at queue_next, as the packets before it were already freed when they were handed out.
    for (size_t i = queue_next; i < queue.size(); i++)
        packet_free(&queue[i]);
    queue.clear();
    queue_next = 0;
}

// Undoes the track's encodings on one frame. A header stripping that comes last is left to
// the caller as `*prefix`, so that the usual case copies the frame only once.
int undo_encodings(const Track &t, const uint8_t **data, size_t *size, std::vector<uint8_t> *plain,
                   const std::vector<uint8_t> **prefix)
{
    // Static, so that *prefix points at a valid empty vector when there is nothing to put in
    // front, even after the return.
    static const std::vector<uint8_t> kNone;
    *prefix = &kNone;
    for (size_t i = 0; i < t.decodings.size(); i++) {
        const FrameDecoding &d = t.decodings[i];
        // The last step, if it only puts bytes back, is left to queue_frame, which writes prefix
        // and frame straight into the packet.
        if (!d.zlib && i + 1 == t.decodings.size()) {
            *prefix = &d.strip;
            break;
        }
        std::vector<uint8_t> next;
        if (d.zlib) {
            if (const int ret = inflate_block(*data, *size, &next); ret < 0)
                return ret;
        } else {
            // Checked before the buffer grows, so a stripped header cannot push a frame over the
            // block limit.
            if (*size + d.strip.size() > static_cast<size_t>(kMaxBlock))
                return ERR_INVALIDDATA;
            next.reserve(d.strip.size() + *size);
            next.assign(d.strip.begin(), d.strip.end());
            next.insert(next.end(), *data, *data + *size);
        }
        // *data may still point into the old `plain`, so the new bytes are built apart and swapped
        // in once they are complete. The old ones are released at the end of this round, after
        // *data was moved on.
        plain->swap(next);
        *data = plain->data();
        *size = plain->size();
    }
    return 0;
}

int Demuxer::queue_frame(Track &t, const uint8_t *data, size_t size, int64_t pts,
                         int64_t duration, bool key)
{
    // Must outlive the copy below, as `data` may point into it after the decoding.
    std::vector<uint8_t> plain;
    const std::vector<uint8_t> *prefix;
    if (const int ret = undo_encodings(t, &data, &size, &plain, &prefix); ret < 0) {
        log_message(s, LOG_WARNING, "A frame of track %llu does not decompress; skipped\n",
                    static_cast<unsigned long long>(t.number));
        // One bad frame is dropped and the rest of its block goes on; only a lack of memory is
        // passed up.
        return ret == -ENOMEM ? ret : 0;
    }
    // Frame plus restored header bytes. The limit also makes the cast to int below hold.
    const size_t total = size + prefix->size();
    if (total > static_cast<size_t>(kMaxBlock))
        return ERR_INVALIDDATA;
    Packet *pkt = packet_alloc();
    if (!pkt)
        return -ENOMEM;
    int ret = zm::detail::demux_packet_new(s, pkt, static_cast<int>(total));
    if (ret < 0) {
        packet_free(&pkt);
        return ret;
    }
    if (!prefix->empty())
        std::memcpy(pkt->data, prefix->data(), prefix->size());
    if (size)
        std::memcpy(pkt->data + prefix->size(), data, size);
    complete_frame(t, pkt, pts, duration, key);
    // From here the queue owns the packet.
    queue.push_back(pkt);
    return 0;
}

void Demuxer::complete_frame(Track &t, Packet *pkt, int64_t pts, int64_t duration, bool key)
{
    pkt->stream_index = t.stream_index;
    pkt->pts = pts;
    // This call changes the track's reorder window, so it must happen once per frame and in stored
    // order.
    pkt->dts = decoding_time(t, pts);
    pkt->duration = duration > 0 ? duration : 0;
    // The cluster's position rather than the block's, which is also what the index entries hold.
    pkt->pos = cluster_pos;
    if (key)
        pkt->flags |= PKT_FLAG_KEY;
    // Without Cues the clusters read so far are the index: one entry per track and cluster.
    if (key && !have_cues && pts != NOPTS && t.indexed_cluster != cluster_pos) {
        // Remembering the cluster limits the index to the first timed key frame of the track in
        // it.
        t.indexed_cluster = cluster_pos;
        index_add(s->streams[t.stream_index], cluster_pos, pts, 0, 0, INDEX_FLAG_KEYFRAME);
    }
}

// A SimpleBlock of one frame is read straight into its packet; other blocks go through the
// block buffer and the lacing parser.
int Demuxer::read_simple_block(uint64_t size, int64_t pos)
{
    // Room for the longest track number, two bytes of relative time and one of flags.
    uint8_t head[zm::ebml::MAX_SIZE_LENGTH + 3];
    const int first = io_read_byte(pb);
    if (pb->at_eof)
        return ERR_EOF;
    head[0] = static_cast<uint8_t>(first);
    const int n = head[0] ? std::countl_zero(head[0]) + 1 : 0;
    const uint64_t hl = static_cast<uint64_t>(n) + 3;
    // A zero first byte has no length, and a block shorter than its own header cannot hold a
    // frame.
    if (!n || size < hl) {
        log_message(s, LOG_WARNING, "Invalid block at %lld skipped\n", static_cast<long long>(pos));
        return skip(size - 1);
    }
    if (io_read(pb, head + 1, static_cast<int>(hl - 1)) != static_cast<int>(hl - 1))
        return ERR_EOF;
    uint64_t number;
    zm::ebml::read_size(head, hl, &number);
    Track *t = track_by_number(number);
    const uint8_t flags = head[n + 2];
    // The short way is open only when the bytes can go into the packet unchanged: a known track
    // with a stream that is wanted, no content encoding and no lacing.
    const bool direct = t && t->stream_index >= 0 && !t->unsupported_encoding &&
                        t->decodings.empty() && !((flags >> 1) & 3) &&
                        s->streams[t->stream_index]->discard < DISCARD_ALL;
    if (!direct) {
        std::vector<uint8_t> &buf = scratch;
        int ret = load(size - hl, buf);
        if (ret < 0)
            return ret;
        // The header already taken from the stream is put back in front, so that read_block can
        // parse the block from its start.
        buf.insert(buf.begin(), head, head + hl);
        ret = read_block(buf.data(), buf.size(), true, false, 0);
        if (ret == ERR_INVALIDDATA)
            log_message(s, LOG_WARNING, "Invalid block at %lld skipped\n",
                        static_cast<long long>(pos));
        // The whole block has been consumed by now, so a bad one can be passed over and reading
        // continues right behind it.
        return ret == ERR_INVALIDDATA ? 0 : ret;
    }
    const int64_t payload = static_cast<int64_t>(size - hl);
    const int64_t total = io_size(pb);
    // Refused before a packet of that size is allocated.
    if (total > 0 && payload > total - io_tell(pb))
        return ERR_EOF;
    Packet *pkt = packet_alloc();
    if (!pkt)
        return -ENOMEM;
    int ret;
    if (timestamps_only) { // measuring the reorder delay of a file that is read again after
        ret = io_skip(pb, payload) < 0 ? ERR_EOF : 0;
    } else {
        ret = zm::detail::demux_packet_new(s, pkt, static_cast<int>(payload));
        if (ret >= 0 && io_read(pb, pkt->data, static_cast<int>(payload)) != payload)
            ret = pb->error < 0 ? pb->error : ERR_EOF;
    }
    if (ret < 0) {
        packet_free(&pkt);
        return ret;
    }
    // Big-endian and signed: FF F6 is -10, a frame shown 10 ticks before the cluster's time.
    const auto rel = static_cast<int16_t>(head[n] << 8 | head[n + 1]);
    int64_t frame_ticks = 0;
    // Nanoseconds to ticks: 40000000 ns at a scale of 1000000 are 40.
    if (t->default_duration)
        frame_ticks = rescale(static_cast<int64_t>(std::min<uint64_t>(t->default_duration,
                                                                       INT64_MAX / 4)),
                              1, static_cast<int64_t>(timecode_scale));
    // Keeps the last known value when this block gives none.
    if (frame_ticks > 0)
        t->frame_ticks = frame_ticks;
    // The top flag bit marks a key frame in a SimpleBlock. The packet joins the queue only after
    // its times are set.
    complete_frame(*t, pkt, cluster_time + rel, frame_ticks, flags & 0x80);
    queue.push_back(pkt);
    return 0;
}

// Splits one block into frames and queues each. `size` covers the track number, two time bytes,
// the flags and the payload. For a simple block `key` is taken from the flags, otherwise the
// caller has worked it out. Frames queued before a failure stay queued.
int Demuxer::read_block(const uint8_t *p, size_t size, bool simple, bool key, int64_t duration)
{
    uint64_t number;
    const int n = zm::ebml::read_size(p, size, &number);
    if (!n || size < static_cast<size_t>(n) + 3)
        return ERR_INVALIDDATA;
    Track *t = track_by_number(number);
    // Not an error: blocks of tracks without a stream, or of discarded streams, are dropped
    // quietly.
    if (!t || t->stream_index < 0 || t->unsupported_encoding ||
        s->streams[t->stream_index]->discard >= DISCARD_ALL)
        return 0;
    const auto rel = static_cast<int16_t>(p[n] << 8 | p[n + 1]);
    const uint8_t flags = p[n + 2];
    p += n + 3;
    size -= n + 3;
    if (simple)
        key = flags & 0x80;
    // 0 is no lacing, 1 Xiph, 2 fixed size and 3 EBML.
    const int lacing = (flags >> 1) & 3;
    size_t sizes[kMaxLaces];
    int count = 1;
    if (lacing) {
        if (!size)
            return ERR_INVALIDDATA;
        // The byte holds the count minus one. The size of the last frame is not stored in the Xiph
        // and EBML forms; it is what the others leave over.
        count = p[0] + 1;
        p++;
        size--;
        size_t used = 0;
        if (lacing == 1) { // Xiph: each size a run of 255s and a last byte
            for (int i = 0; i < count - 1; i++) {
                // The bytes FF 2D add up to 255 + 45 = 300. A size of exactly 255 is written FF
                // 00, since a run has to end in a byte below 255.
                size_t v = 0;
                for (;;) {
                    if (!size)
                        return ERR_INVALIDDATA;
                    const uint8_t b = *p++;
                    size--;
                    v += b;
                    if (b != 255)
                        break;
                }
                sizes[i] = v;
                used += v;
            }
        } else if (lacing == 3) { // EBML: a first size, then signed differences
            uint64_t first;
            int m = zm::ebml::read_size(p, size, &first);
            // An unknown or oversized first size is refused before it takes part in any sum.
            if (!m || first == zm::ebml::UNKNOWN_SIZE || first > size)
                return ERR_INVALIDDATA;
            p += m;
            size -= m;
            int64_t prev = static_cast<int64_t>(first);
            sizes[0] = first;
            used = first;
            for (int i = 1; i < count - 1; i++) {
                // Each size is the one before plus a signed difference: 800 followed by 500 stores
                // -300, which as a two-byte vint is 8191 - 300 = 7891, written 5E D3.
                int64_t diff;
                m = zm::ebml::read_signed(p, size, &diff);
                if (!m)
                    return ERR_INVALIDDATA;
                p += m;
                size -= m;
                prev += diff;
                // Checked on each step, so neither a negative size nor a runaway sum gets into the
                // array.
                if (prev < 0 || static_cast<uint64_t>(prev) > size)
                    return ERR_INVALIDDATA;
                sizes[i] = static_cast<size_t>(prev);
                used += sizes[i];
                if (used > size)
                    return ERR_INVALIDDATA;
            }
        } else { // fixed: equal parts
            // Four frames in 400 bytes are 100 each; a remainder means the block is damaged.
            if (size % count)
                return ERR_INVALIDDATA;
            for (int i = 0; i < count - 1; i++)
                sizes[i] = size / count;
            used = size / count * (count - 1);
        }
        // The sizes must fit into what is left after the lace header, otherwise the subtraction
        // for the last frame would wrap.
        if (used > size)
            return ERR_INVALIDDATA;
        sizes[count - 1] = size - used;
    } else {
        sizes[0] = size;
    }
    const int64_t ticks_per_ns_den = static_cast<int64_t>(timecode_scale);
    int64_t frame_ticks = t->default_duration
                              ? rescale(static_cast<int64_t>(std::min<uint64_t>(
                                            t->default_duration, INT64_MAX / 4)),
                                        1, ticks_per_ns_den)
                              : 0;
    // BlockDuration covers the whole block, so 60 ticks over 3 laces make 20 per frame, and this
    // takes precedence over the track's default duration.
    if (duration > 0 && count > 1)
        frame_ticks = duration / count;
    if (frame_ticks > 0)
        t->frame_ticks = frame_ticks;
    const int64_t pts = cluster_time + rel;
    for (int i = 0; i < count; i++) {
        const int64_t d = count == 1 && duration > 0 ? duration : frame_ticks;
        // Only the first frame has a stored time. The others follow at the frame distance, so 100
        // with 20 ticks gives 100, 120 and 140, or they get NOPTS when the distance is unknown.
        const int64_t ts = i == 0 ? pts : frame_ticks ? pts + i * frame_ticks : NOPTS;
        int ret = queue_frame(*t, p, sizes[i], ts, d, key);
        if (ret < 0)
            return ret;
        // Frames lie back to back, and the sizes add up to the payload, so this ends exactly at
        // its end.
        p += sizes[i];
    }
    return 0;
}

// Collects the children first and reads the block afterwards, since duration, references and
// padding may stand on either side of it.
int Demuxer::read_block_group(const Element &group)
{
    Span span{group.data, group.data + group.size};
    Element e, block{};
    uint64_t duration = 0;
    int64_t padding = 0;
    bool have_block = false, referenced = false;
    int ret;
    while ((ret = zm::ebml::next(span, &e)) > 0) {
        if (e.id == ID_BLOCK) {
            block = e;
            have_block = true;
        } else if (e.id == ID_BLOCK_DURATION) {
            zm::ebml::as_uint(e, &duration);
        } else if (e.id == ID_REFERENCE_BLOCK) {
            // A block that refers to another one is not a key frame; without a reference it counts
            // as one.
            referenced = true;
        } else if (e.id == ID_DISCARD_PADDING) {
            zm::ebml::as_sint(e, &padding);
        }
    }
    if (ret < 0 || !have_block)
        return ERR_INVALIDDATA;
    const int64_t d = duration < static_cast<uint64_t>(INT64_MAX / 4) ? static_cast<int64_t>(duration) : 0;
    // Marks where this block's frames begin in the queue, and shows afterwards whether it queued
    // any at all.
    const size_t queued = queue.size();
    ret = read_block(block.data, block.size, false, !referenced, d);
    if (ret < 0 || !padding || queue.size() == queued)
        return ret;
    // Padding at the end belongs to the block's last frame, at the start to its first.
    return mark_discard_padding(padding > 0 ? queue.back() : queue[queued], padding);
}

// DiscardPadding as "Skip Samples": positive values drop samples at the end, negative ones at
// the start.
int Demuxer::mark_discard_padding(Packet *pkt, int64_t padding_ns)
{
    const CodecParameters *par = s->streams[pkt->stream_index]->codecpar;
    if (par->codec_type != MEDIA_TYPE_AUDIO || par->sample_rate <= 0)
        return 0;
    // The most negative value has no positive counterpart, and std::abs of it would be undefined.
    const int64_t magnitude = padding_ns == INT64_MIN ? INT64_MAX : std::abs(padding_ns);
    // 13500000 ns at 48000 Hz are 648 samples. The padding is capped at an hour before the
    // conversion, and the result at what the 32-bit field can hold.
    const int64_t samples =
        std::min<int64_t>(rescale(std::min(magnitude, kNanosecond * 3600), par->sample_rate,
                                  kNanosecond),
                          UINT32_MAX);
    if (samples <= 0)
        return 0;
    uint8_t *sd = packet_new_side_data(pkt, PKT_DATA_SKIP_SAMPLES, SKIP_SAMPLES_SIZE);
    if (!sd)
        return -ENOMEM;
    const auto n = static_cast<uint32_t>(samples);
    // The first number counts samples dropped at the start, the second those dropped at the end.
    skip_samples_write(sd, padding_ns > 0 ? SkipSamples{0, n, 0, 0} : SkipSamples{n, 0, 0, 0});
    return 0;
}

// Damage between clusters: the next cluster id, looked for byte by byte.
int Demuxer::resync(int64_t from)
{
    // Starts one byte further on, so that each attempt makes progress and the same damaged header
    // is not met again.
    if (io_seek(pb, from + 1, IO_SEEK_SET) < 0)
        return ERR_EOF;
    uint32_t window = 0;
    for (int64_t i = 0; i < kMaxResync; i++) {
        const int b = io_read_byte(pb);
        if (pb->at_eof)
            return ERR_EOF;
        // Holds the last four bytes read; older ones are shifted out at the top, so the id is
        // found at any alignment.
        window = window << 8 | static_cast<uint32_t>(b);
        if (window == ID_CLUSTER) {
            // The match is complete only after its last byte, so the cluster began four bytes
            // earlier. Going back there lets read_packet read the header in the usual way.
            const int64_t pos = io_tell(pb) - 4;
            log_message(s, LOG_WARNING, "Resynced at the cluster at %lld\n",
                        static_cast<long long>(pos));
            in_cluster = false;
            return io_seek(pb, pos, IO_SEEK_SET) < 0 ? -EIO : 0;
        }
    }
    // No cluster within kMaxResync bytes: the damage is passed up as an error.
    return ERR_INVALIDDATA;
}

// Each round of the loop either hands out a queued packet or consumes one element of the stream.
// Blocks do not return directly: they fill the queue, and the next round delivers from it. That
// way a lace, a single frame and a block that yields nothing take the same path.
int Demuxer::read_packet(Packet *pkt)
{
    // The core moved the stream (a generic seek): the block state no longer applies.
    if (io_tell(pb) != expected_pos) {
        // The reorder window goes as well, because times from the old place would give wrong
        // decoding times at the new one.
        clear_queue();
        reset_reorder();
        in_cluster = false;
    }
    for (;;) {
        if (queue_next < queue.size()) {
            packet_move_ref(pkt, queue[queue_next]);
            packet_free(&queue[queue_next]);
            // Emptying the queue at its end keeps the vector from growing over the whole file.
            if (++queue_next == queue.size())
                clear_queue();
            expected_pos = io_tell(pb);
            return 0;
        }
        const int64_t pos = io_tell(pb);
        // Applies to clusters of known size. One of unknown size is ended by the next top-level id
        // further down.
        if (in_cluster && cluster_end >= 0 && pos >= cluster_end)
            in_cluster = false;
        if (segment_end >= 0 && pos >= segment_end)
            return ERR_EOF;
        uint32_t id;
        uint64_t size;
        int hl;
        int ret = zm::ebml::read_header(pb, &id, &size, &hl);
        // Bytes that form no element header cannot be skipped by size, so the next cluster is
        // searched for from here.
        if (ret == ERR_INVALIDDATA) {
            if ((ret = resync(pos)) < 0)
                return ret;
            continue;
        }
        if (ret < 0)
            return ret;
        if (id == ID_CLUSTER) {
            in_cluster = true;
            cluster_pos = pos;
            // Reset so that a cluster without a timecode does not inherit the time of the one
            // before.
            cluster_time = 0;
            // -1 stands for an unknown size, as live files write it.
            cluster_end = size == zm::ebml::UNKNOWN_SIZE || size > INT64_MAX / 2
                              ? -1
                              : io_tell(pb) + static_cast<int64_t>(size);
            continue;
        }
        // Outside a cluster any id is treated as top-level, so blocks are not read without a
        // cluster time.
        if (is_top_level(id) || !in_cluster) {
            in_cluster = false;
            if (id == ID_EBML || id == ID_SEGMENT) {
                // Chained segments: the next one's blocks follow its own header.
                if (id == ID_EBML && (ret = skip(size)) < 0)
                    return ret;
                // The Segment header alone is consumed, and the loop goes on with the elements
                // inside it.
                continue;
            }
            // Without a size there is no way past the element except to look for the next cluster.
            if (size == zm::ebml::UNKNOWN_SIZE) {
                if ((ret = resync(pos)) < 0)
                    return ret;
                continue;
            }
            if ((ret = read_top_level(id, size, pos, false)) < 0)
                return ret;
            continue;
        }
        if (id == ID_CLUSTER_TIMECODE) {
            if ((ret = load(size, scratch)) < 0)
                return ret;
            uint64_t v = 0;
            // Wraps the loaded bytes as an element so that as_uint can decode them.
            Element e{id, scratch.data(), scratch.size()};
            if (zm::ebml::as_uint(e, &v) && v < static_cast<uint64_t>(INT64_MAX / 4))
                cluster_time = static_cast<int64_t>(v);
            continue;
        }
        // Other children of a cluster carry nothing used here.
        if (id != ID_SIMPLE_BLOCK && id != ID_BLOCK_GROUP) {
            if ((ret = skip(size)) < 0)
                return ret;
            continue;
        }
        // Either the block's size or the cluster's is wrong, so neither can be followed and the
        // search starts over.
        if (cluster_end >= 0 && size > static_cast<uint64_t>(cluster_end - io_tell(pb))) {
            log_message(s, LOG_WARNING, "Block at %lld overruns its cluster\n",
                        static_cast<long long>(pos));
            in_cluster = false;
            if ((ret = resync(pos)) < 0)
                return ret;
            continue;
        }
        // Too large to load, but its size is plausible within the cluster, so it is skipped and
        // reading goes on behind it.
        if (size > static_cast<uint64_t>(kMaxBlock)) {
            if ((ret = skip(size)) < 0)
                return ret;
            continue;
        }
        if (id == ID_SIMPLE_BLOCK) {
            if ((ret = read_simple_block(size, pos)) < 0)
                return ret;
            continue;
        }
        if ((ret = load(size, scratch)) < 0)
            return ret;
        // The elements point into scratch. queue_frame copies each frame into its packet, so the
        // buffer may be reused in the next round.
        ret = read_block_group(Element{id, scratch.data(), scratch.size()});
        if (ret == ERR_INVALIDDATA)
            log_message(s, LOG_WARNING, "Invalid block at %lld skipped\n",
                        static_cast<long long>(pos));
        else if (ret < 0)
            return ret;
    }
}

// Whether decoding order may differ from presentation order. Video with an unknown codec is
// assumed to reorder, which costs a measurement but does not claim wrong decoding times.
bool reorders(const Stream *st)
{
    const CodecDescriptor *desc = codec_descriptor_get(st->codecpar->codec_id);
    return st->codecpar->codec_type == MEDIA_TYPE_VIDEO &&
           (!desc || (desc->props & CODEC_PROP_REORDER));
}

// Matroska stores presentation times only. The reordering depth of video that may reorder is
// measured on its first frames (the most later frames any frame precedes in presentation), so
// that decoding times can be derived from presentation times.
// A seekable input is read again from the first cluster afterwards; on a pipe the packets read
// here are kept and handed out first, their decoding times filled in.
int Demuxer::estimate_reorder_delay()
{
    // Measuring stops when each reordering stream has this many frames, or after kPackets packets
    // if one of them is sparse.
    constexpr size_t kFrames = 64;
    constexpr int kPackets = 1024;
    std::vector<std::vector<int64_t>> pts(s->nb_streams);
    bool any = false;
    for (unsigned i = 0; i < s->nb_streams; i++)
        any = any || reorders(s->streams[i]);
    // Without such a stream, decoding_time passes presentation times through and no delay is
    // needed.
    if (!any || first_cluster < 0)
        return 0;
    const bool keep = !pb->seekable;
    // The payload is skipped only where the file will be read again; on a pipe the packets have to
    // be complete.
    timestamps_only = !keep;
    std::vector<Packet *> held;
    for (int n = 0; n < kPackets; n++) {
        Packet *pkt = packet_alloc();
        // The end of the input or an error ends the measuring, and the frames seen so far decide.
        if (!pkt || read_packet(pkt) < 0) {
            packet_free(&pkt);
            break;
        }
        const int si = pkt->stream_index;
        if (reorders(s->streams[si]) && pkt->pts != NOPTS && pts[si].size() < kFrames)
            pts[si].push_back(pkt->pts);
        if (keep)
            held.push_back(pkt);
        else
            packet_free(&pkt);
        bool enough = true;
        for (unsigned i = 0; i < s->nb_streams; i++)
            enough = enough && (!reorders(s->streams[i]) || pts[i].size() >= kFrames);
        if (enough)
            break;
    }
    for (unsigned i = 0; i < s->nb_streams; i++) {
        int delay = 0;
        const std::vector<int64_t> &p = pts[i];
        for (size_t a = 0; a < p.size(); a++) {
            // Counts the frames stored later but shown earlier. Stored times 0, 80, 40, 160, 120
            // give 1, because only 40 comes after 80 in the file and before it on screen.
            int later_earlier = 0;
            for (size_t b = a + 1; b < p.size(); b++)
                later_earlier += p[b] < p[a];
            delay = std::max(delay, later_earlier);
        }
        // Capped at 16, the limit decoding_time applies too.
        if (reorders(s->streams[i]))
            s->streams[i]->codecpar->video_delay = std::min(delay, 16);
    }
    reset_reorder();
    timestamps_only = false;
    if (!keep) {
        // These packets will be read again with their payload; the caller seeks back to the first
        // cluster.
        clear_queue();
        in_cluster = false;
        return 0;
    }
    // Frames of a block not handed out yet follow the ones read.
    for (size_t i = queue_next; i < queue.size(); i++)
        held.push_back(queue[i]);
    // Reading stopped in the middle of delivering, so the held packets go first and the
    // undelivered ones behind them, which keeps the stored order.
    queue = std::move(held);
    queue_next = 0;
    // Must be set before the loop below, as decoding_time gives NOPTS without it.
    delay_known = true;
    // A read that failed may have moved the input without updating this, and read_packet would
    // then throw the held packets away.
    expected_pos = io_tell(pb);
    // In queue order, since each call moves the track's reorder window on by one frame.
    for (Packet *p : queue)
        for (Track &t : tracks)
            if (t.stream_index == p->stream_index && reorders(s->streams[t.stream_index]))
                p->dts = decoding_time(t, p->pts);
    return 0;
}

// With D frames of delay, a frame's decoding time is the smallest of the last D + 1
// presentation times; before D frames were seen the missing ones are guessed a frame apart.
int64_t Demuxer::decoding_time(Track &t, int64_t pts)
{
    const Stream *st = s->streams[t.stream_index];
    if (!reorders(st))
        return pts;
    if (!delay_known || pts == NOPTS)
        return NOPTS;
    const int delay = std::clamp(st->codecpar->video_delay, 0, 16);
    if (!delay)
        return pts;
    // A sorted window of delay + 1 times. Its smallest, at the front, was the previous answer and
    // is the one to be replaced.
    std::vector<int64_t> &r = t.reorder;
    if (r.empty())
        r.assign(delay + 1, NOPTS);
    r[0] = pts;
    const int64_t step = t.frame_ticks > 0 ? t.frame_ticks : 1;
    // Fills the window on the first frame. With a time of 0, a delay of 2 and a step of 40 the
    // places become -80 and -40, so the first decoding time is -80 and the next can be -40.
    for (int i = 1; i <= delay && r[i] == NOPTS; i++)
        r[i] = pts + (i - delay - 1) * step;
    // One pass is enough: all but the new first value are in order, and it moves up until the next
    // one is not smaller.
    for (int i = 0; i < delay && r[i] > r[i + 1]; i++)
        std::swap(r[i], r[i + 1]);
    return r[0];
}

void Demuxer::reset_reorder()
{
    // Needed after each jump. An emptied window is filled afresh from the first frame at the new
    // place.
    for (Track &t : tracks)
        t.reorder.clear();
}

// Reads on from the last indexed cluster until a key frame of the stream passes `timestamp`.
int Demuxer::scan_to(Stream *st, int64_t timestamp)
{
    const int n = index_entry_count(st);
    // The index already reaches far enough, so nothing is read.
    if (n && index_entry(st, n - 1)->timestamp >= timestamp)
        return 0;
    // The last indexed cluster is read once more, as the index holds no position for the one after
    // it.
    const int64_t from = n ? index_entry(st, n - 1)->pos : first_cluster;
    if (from < 0 || io_seek(pb, from, IO_SEEK_SET) < 0)
        return -1;
    clear_queue();
    in_cluster = false;
    expected_pos = from;
    Packet *pkt = packet_alloc();
    if (!pkt)
        return -ENOMEM;
    int ret;
    while ((ret = read_packet(pkt)) >= 0) {
        // Only a key frame of the wanted stream beyond the target ends the scan, so an entry on
        // the far side of the timestamp has been seen as well.
        const bool past = pkt->stream_index == st->index && (pkt->flags & PKT_FLAG_KEY) &&
                          pkt->pts != NOPTS && pkt->pts > timestamp;
        packet_unref(pkt);
        if (past)
            break;
    }
    packet_free(&pkt);
    // Reaching the end of the file is fine, and the seek then works with the entries there are;
    // only a lack of memory is passed on.
    return ret == -ENOMEM ? ret : 0;
}

// Moves to the cluster of the chosen index entry, so reading resumes at that cluster's start and
// may first return frames from before the timestamp. The caller has checked stream_index.
int Demuxer::seek(int stream_index, int64_t timestamp, int flags)
{
    Stream *st = s->streams[stream_index];
    if (!have_cues && pb->seekable) {
        if (const int ret = scan_to(st, timestamp); ret < 0)
            return ret;
    }
    const int idx = index_lookup(st, timestamp, flags);
    // No entry fits the request; the lookup itself leaves position and queue untouched.
    if (idx < 0)
        return -1;
    const IndexEntry *e = index_entry(st, idx);
    if (io_seek(pb, e->pos, IO_SEEK_SET) < 0)
        return -EIO;
    // All of this belongs to the old position. With expected_pos set as well, the next read_packet
    // takes the new place as its own.
    clear_queue();
    reset_reorder();
    in_cluster = false;
    expected_pos = e->pos;
    return 0;
}

// Holds an owning raw pointer to the C++ state. It is set by matroska_read_header and deleted by
// matroska_read_close.
struct MatroskaDemuxPrivate {
    Demuxer *impl;
};

// Null before the header was read and after closing, which is why the read and seek callbacks test
// the result.
Demuxer *impl_of(FormatContext *s)
{
    return static_cast<MatroskaDemuxPrivate *>(s->priv_data)->impl;
}

int matroska_probe(const ProbeData *pd)
{
    const uint8_t *b = pd->buf;
    // The four bytes of the EBML id, with which each such file begins.
    if (pd->buf_size < 4 || b[0] != 0x1A || b[1] != 0x45 || b[2] != 0xDF || b[3] != 0xA3)
        return 0;
    uint64_t size;
    const int n = zm::ebml::read_size(b + 4, pd->buf_size - 4, &size);
    // The id matched but the header's extent is unusable, so the type cannot be looked for and the
    // lower score is given.
    if (!n || size == zm::ebml::UNKNOWN_SIZE || size > kMaxEbmlHeader)
        return SCORE_EXTENSION_MATCH;
    // The probe buffer may end before the header does; the search stays within both.
    const size_t end = std::min<size_t>(4 + n + size, pd->buf_size);
    for (const char *doc : {"matroska", "webm"}) {
        const size_t len = std::strlen(doc);
        // A plain search for the type's name instead of parsing, which also works when the header
        // is cut off by the buffer.
        for (size_t i = 4 + n; i + len <= end; i++)
            if (!std::memcmp(b + i, doc, len))
                return SCORE_CERTAIN;
    }
    // An EBML file, but not one of ours for all we can see.
    return SCORE_EXTENSION_MATCH;
}

int matroska_read_header(FormatContext *s)
{
    auto *priv = static_cast<MatroskaDemuxPrivate *>(s->priv_data);
    priv->impl = new (std::nothrow) Demuxer;
    if (!priv->impl)
        return -ENOMEM;
    priv->impl->s = s;
    // When this fails, impl stays set and its memory is released by matroska_read_close.
    return priv->impl->read_header();
}

int matroska_read_packet(FormatContext *s, Packet *pkt)
{
    Demuxer *d = impl_of(s);
    return d ? d->read_packet(pkt) : -EINVAL;
}

int matroska_read_seek(FormatContext *s, int stream_index, int64_t timestamp, int flags)
{
    Demuxer *d = impl_of(s);
    // Checked here because Demuxer::seek indexes the streams without a test of its own.
    if (!d || stream_index < 0 || static_cast<unsigned>(stream_index) >= s->nb_streams)
        return -1;
    return d->seek(stream_index, timestamp, flags);
}

int matroska_read_close(FormatContext *s)
{
    auto *priv = static_cast<MatroskaDemuxPrivate *>(s->priv_data);
    // The destructor frees packets that are still queued. Clearing the pointer makes a second
    // close harmless.
    delete priv->impl;
    priv->impl = nullptr;
    return 0;
}

} // namespace

// The entry points the core calls. priv_data_size must match the struct that impl_of casts
// priv_data to.
const InputFormat matroska_demuxer = {
    .name = "matroska,webm",
    .long_name = "Matroska / WebM",
    .flags = FORMAT_NO_BINARY_SEEK,
    .extensions = "mkv,mk3d,mka,mks,webm",
    .mime_type = "audio/webm,audio/x-matroska,video/webm,video/x-matroska",
    .priv_data_size = sizeof(MatroskaDemuxPrivate),
    .internal_flags = FORMAT_INTERNAL_CLOSE_ON_FAIL,
    .read_probe = matroska_probe,
    .read_header = matroska_read_header,
    .read_packet = matroska_read_packet,
    .read_close = matroska_read_close,
    .read_seek = matroska_read_seek,
};
