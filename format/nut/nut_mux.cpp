// NUT writer: headers, frames coded through the frame-code table, syncpoints with back pointers,
// repeated headers and the index.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "format/format_context.h"
#include "format/mux/mux.h"
#include "format/nut/nut.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/opt/opt.h"
#include "util/pixfmt/color_props.h"
#include "util/timestamp.h"

namespace zm::nut {

namespace {
// Ticks per second every non-audio stream is refined to.
constexpr int64_t kMinTicksPerSecond = 48000;
// Doubling in refine_time_base stops once the denominator reaches this value, so a doubled
// denominator ends below twice the limit, 1 << 25, and still fits the int it is narrowed to.
constexpr int64_t kMaxRefinedDen = 1 << 24;
// Written to the main header as max_distance. write_packet opens a new syncpoint before a frame
// would carry the stream this many bytes past the last one, and twice this value is the frame size
// above which a frame header needs a checksum.
constexpr int64_t kWrittenMaxDistance = 32767;
// Frames are kept at least this far from the next syncpoint distance limit.
constexpr int64_t kSyncpointMargin = 30;
// Together with kHeaderRepeatStep this gives the file position at which the next header set is
// due: 1 << (20 + 3 * sets written). With one set written that is 1 << 23 bytes (8 MiB), with two
// 1 << 26 (64 MiB), so repeats grow rarer as the file grows.
constexpr int kHeaderRepeatShift = 20;
constexpr int kHeaderRepeatStep = 3;
constexpr int kHeaderSetsInFile = 3;

// Entry 0 is the empty header, meaning that nothing is elided. The position in this table is the
// header index used in the frame codes and in the file, so kElisionLengths and the constants below
// must change together with it.
constexpr uint8_t kElisionHeaders[][4] = {
    {},           {0x00, 0x00, 0x01}, {0x00, 0x00, 0x01, 0xB6}, {0xFF, 0xFA}, {0xFF, 0xFB},
    {0xFF, 0xFC}, {0xFF, 0xFD},
};
// Lengths are kept apart because the rows above are zero-padded to four bytes, and zero is also a
// real header byte.
constexpr uint8_t kElisionLengths[] = {0, 3, 4, 2, 2, 2, 2};
constexpr int kHeaderStartCode = 1, kHeaderMpeg4Frame = 2, kHeaderMp3 = 4, kHeaderMp2 = 6;

// time_base_index compares numerator and denominator literally, so equal time bases must be
// brought to lowest terms before they are looked up or stored.
Rational reduced(Rational q)
{
    int num, den;
    rational_reduce(&num, &den, q.num, q.den, INT32_MAX);
    return {num, den};
}

// Refines a time base to at least 48000 ticks per second.
Rational refine_time_base(Rational tb)
{
    // Both loops divide the tick by a whole number, so every time in the old base stays exact in
    // the new one. 1/25 doubles eleven times to 1/51200. 1001/30000 first loses its factors 7, 11
    // and 13, giving 1/30000, and then doubles once to 1/60000.
    int64_t num = tb.num, den = tb.den;
    for (int j : {2, 3, 5, 7, 9, 11, 13})
        while (den < kMinTicksPerSecond * num && num % j == 0)
            num /= j;
    while (den < kMinTicksPerSecond * num && den < kMaxRefinedDen)
        den *= 2;
    return reduced({static_cast<int>(num), static_cast<int>(den)});
}

int is_mpeg1_audio_rate(int rate)
{
    return rate == 32000 || rate == 44100 || rate == 48000;
}

// The elision header a frame of this codec and size is expected to start with.
int expected_header(const CodecParameters *par, int64_t frame_size, bool key)
{
    // Frames above this size are never elided. best_header, choose_frame_code and write_packet
    // apply the same limit, and all of them must agree on it or the wrong number of leading bytes
    // would be dropped.
    if (frame_size > NUT_MAX_ELIDED_FRAME)
        return 0;
    switch (par->codec_id) {
    // This is only a prediction stored in a frame code. choose_frame_code compares the real bytes
    // and asks for an explicit header index when the guess is wrong, so a bad guess costs space
    // but not data.
    case CODEC_ID_MPEG4: return key ? kHeaderStartCode : kHeaderMpeg4Frame;
    case CODEC_ID_MPEG1VIDEO:
    case CODEC_ID_MPEG2VIDEO:
    case CODEC_ID_H264: return kHeaderStartCode;
    case CODEC_ID_MP2: return is_mpeg1_audio_rate(par->sample_rate) ? kHeaderMp2 : 0;
    case CODEC_ID_MP3: return is_mpeg1_audio_rate(par->sample_rate) ? kHeaderMp3 : 0;
    default: return 0;
    }
}

int stream_class(int media_type)
{
    switch (media_type) {
    case MEDIA_TYPE_AUDIO: return NUT_CLASS_AUDIO;
    case MEDIA_TYPE_SUBTITLE: return NUT_CLASS_SUBTITLE;
    case MEDIA_TYPE_DATA: return NUT_CLASS_DATA;
    default: return NUT_CLASS_VIDEO;
    }
}

using Items = std::vector<std::pair<std::string, std::string>>;

void add_metadata(Items &items, const Dictionary *m)
{
    // Passing the previous entry back in continues the walk, and a null dictionary entry ends it.
    // Keys go through key_to_file, while values are stored unchanged.
    for (const DictionaryEntry *e = dict_iterate(m, nullptr); e; e = dict_iterate(m, e))
        items.emplace_back(key_to_file(e->key), e->value);
}

// The stream header has no room for the chroma siting and the colour range of raw pictures
// (y4m's C420mpeg2 and XCOLORRANGE), so they travel as info items the reader takes back.
void add_picture_properties(Items &items, const CodecParameters *par)
{
    // An unspecified value, or one without a name, adds no item, so a stream with nothing to say
    // can end up with no info packet at all.
    if (par->chroma_location != CHROMA_LOC_UNSPECIFIED)
        if (const char *name = chroma_location_name(par->chroma_location))
            items.emplace_back(NUT_INFO_CHROMA_LOCATION, name);
    if (par->color_range != COLOR_RANGE_UNSPECIFIED)
        if (const char *name = color_range_name(par->color_range))
            items.emplace_back(NUT_INFO_COLOR_RANGE, name);
}
} // namespace

// Undoes the short form of a timestamp. A value of range or more is the full pts plus range. A
// smaller one holds only the low bits and resolves to the one matching pts in a window of range
// values around last_pts. With a shift of 7 and last_pts 1000 the window is 937 to 1064, and coded
// 10 gives 1034.
int64_t coded_pts_to_pts(uint64_t coded, int msb_pts_shift, int64_t last_pts)
{
    const uint64_t range = uint64_t{1} << msb_pts_shift;
    if (coded >= range)
        return static_cast<int64_t>(coded - range);
    // Unsigned arithmetic lets the window start below zero for a small last_pts without signed
    // overflow; the mask and the final addition still come out right modulo 2^64.
    const uint64_t delta = static_cast<uint64_t>(last_pts) - ((range - 1) >> 1);
    return static_cast<int64_t>(((coded - delta) & (range - 1)) + delta);
}

Muxer::Muxer() = default;
Muxer::~Muxer() = default;

// Returns the position that is written to the file as the time base id, or -1 when the base is not
// in the table yet. The linear search is enough because the table holds only distinct bases.
int Muxer::time_base_index(Rational tb) const
{
    for (size_t i = 0; i < tables_.time_base.size(); i++)
        if (tables_.time_base[i].num == tb.num && tables_.time_base[i].den == tb.den)
            return static_cast<int>(i);
    return -1;
}

// Picks a time base per stream, fills the shared table without duplicates and derives the
// timestamp coding limits. It runs before build_frame_codes, which turns frame durations into
// ticks of these bases, and before ts_limit_ is computed from the table size.
int Muxer::choose_time_bases()
{
    for (size_t i = 0; i < streams.size(); i++) {
        OutputStream &os = streams[i];
        const CodecParameters *par = os.par;
        Rational tb;
        if (par->codec_type == MEDIA_TYPE_AUDIO && par->sample_rate > 0)
            tb = {1, par->sample_rate};
        else if (os.time_base.num > 0 && os.time_base.den > 0)
            tb = refine_time_base(reduced(os.time_base));
        else
            return -EINVAL;
        // The chosen base is also stored in the public stream entry, from where nut_write_header
        // hands it back to the caller. Packets must arrive in this base, not in the one originally
        // asked for.
        os.time_base = tb;
        StreamCoding &c = state_[i].coding;
        c.time_base = tb;
        if (time_base_index(tb) < 0)
            tables_.time_base.push_back(tb);
        c.time_base_id = time_base_index(tb);
        // Ticks of a millisecond or longer need few low bits, so 7 are kept, and finer ones get
        // 14. For 1/48000 the test is 1000 >= 48000, which fails, so 14 bits are used, a window of
        // 16384 ticks.
        c.msb_pts_shift = 1000LL * tb.num >= tb.den ? 7 : 14;
        // One second in ticks, but at least one tick when a tick is longer than a second. A pts
        // jump beyond this makes choose_frame_code demand a checksum.
        c.max_pts_distance = std::max(tb.den, tb.num) / tb.num;
        c.decode_delay = par->video_delay;
    }
    for (OutputChapter &ch : chapters) {
        if (ch.time_base.num <= 0 || ch.time_base.den <= 0)
            return -EINVAL;
        // Reducing the fraction does not change its value, so the chapter's start and end remain
        // valid as they are.
        ch.time_base = reduced(ch.time_base);
        if (time_base_index(ch.time_base) < 0)
            tables_.time_base.push_back(ch.time_base);
    }
    return 0;
}

// Fills the 256 entries that let a single byte stand for a frame's stream, flags, part of its size
// and its pts step. The usable codes are split evenly between the streams, and each slice holds a
// few general codes followed by groups that fold the low part of the size into the code.
void Muxer::build_frame_codes()
{
    FrameCode *ft = tables_.frame_code;
    // Everything starts out invalid, so codes that no stream claims are skipped by the search in
    // choose_frame_code.
    for (int i = 0; i < 256; i++)
        ft[i] = FrameCode{FLAG_INVALID, 0, 1, 0, 0, 0, 0};
    const int n = static_cast<int>(streams.size());
    // The catch-all entry: with FLAG_CODED the frame spells out its own flags, and a size
    // multiplier of 1 accepts every size. It keeps the search from failing for a frame no other
    // code fits, for example when a stream's slice is too small.
    ft[1] = FrameCode{FLAG_CODED, 0, 1, 0, 1, 0, 0};
    int start = 2;
    // With more than two streams the slices get thin, so one shared code with an explicit stream
    // id takes over rare cases, and audio streams drop their own non-key code below.
    const bool escape = n > 2;
    if (escape) {
        ft[2] = FrameCode{FLAG_STREAM_ID | FLAG_SIZE_MSB | FLAG_CODED_PTS, 0, 1, 0, 0, 0, 0};
        start = 3;
    }
    // Filling ends at code 253 because the entries from NUT_STARTCODE_BYTE upwards move up by one
    // at the end. The last one then lands on 254 and 255 stays invalid.
    constexpr int kEnd = 254;
    const int range = kEnd - start;
    for (int i = 0; i < n; i++) {
        const CodecParameters *par = streams[i].par;
        const Rational tb = state_[i].coding.time_base;
        const bool audio = par->codec_type == MEDIA_TYPE_AUDIO;
        // Computing both bounds from the same formula leaves neither gaps nor overlaps. Two
        // streams share codes 2 to 253 as 2 to 127 and 128 to 253.
        const int slice_end = start + range * (i + 1) / n;
        int c = start + range * i / n;
        // Entries that no longer fit are dropped instead of spilling into the next stream's slice,
        // so the order of the calls below is also their priority.
        auto put = [&](FrameCode fc) {
            if (c < slice_end)
                ft[c++] = fc;
        };
        // Duration of one frame in ticks, the unit of the pts predictions. It stays 1 when the
        // duration is unknown or not a whole number of ticks. 25 frames per second in a 1/51200
        // base gives 51200 / 25 = 2048.
        int64_t frame_size = 1;
        if (audio) {
            frame_size = par->frame_size > 0                ? par->frame_size
                         : par->codec_id == CODEC_ID_VORBIS ? 64
                                                            : 1;
        } else {
            const Rational fr = streams[i].avg_frame_rate;
            if (fr.num > 0 && fr.den > 0) {
                const int64_t num = static_cast<int64_t>(tb.den) * fr.den;
                const int64_t den = static_cast<int64_t>(tb.num) * fr.num;
                if (den > 0 && num % den == 0 && num / den > 0)
                    frame_size = num / den;
            }
        }
        // One code per key state with explicit size and pts, to serve as the stream's own
        // fallback. Both states are needed because an entry without FLAG_CODED must match the
        // frame's key flag exactly.
        for (int key = 0; key < 2; key++) {
            if (audio && escape && !key)
                continue;
            const int64_t hdr = audio ? expected_header(par, 0, key) : 0;
            put({FLAG_KEY * key | FLAG_SIZE_MSB | FLAG_CODED_PTS, i, 1, 0, 0, 0, hdr});
        }
        if (audio) {
            // Expected size of a constant bit rate frame, from the block size if there is one and
            // otherwise from the bit rate. 1152 samples at 44100 Hz and 128000 bit/s give 417.96,
            // cut to 417. The product is formed in 128 bits so that it cannot overflow.
            int64_t frame_bytes = par->block_align;
            if (frame_bytes <= 0 && par->sample_rate > 0)
                frame_bytes = static_cast<int64_t>(static_cast<__int128>(frame_size) *
                                                   par->bit_rate / (8LL * par->sample_rate));
            frame_bytes = std::clamp<int64_t>(frame_bytes, 0, INT32_MAX / 2);
            // Four codes that need neither size nor pts in the frame: the size is frame_bytes or
            // one more, and the step is zero or one frame. The multiplier frame_bytes + 2 exceeds
            // both sizes, so with 417 a frame of 417 or 418 bytes leaves a quotient of 0 and no
            // size field. Two sizes are offered because rounding makes such frames alternate.
            for (int64_t pts_delta : {int64_t{0}, frame_size})
                for (int pred = 0; pred < 2; pred++)
                    put({FLAG_KEY, i, frame_bytes + 2, frame_bytes + pred, pts_delta, 0,
                         expected_header(par, frame_bytes + pred, true)});
        } else {
            // A key frame one frame duration after the previous one, with only its size written
            // out.
            put({FLAG_KEY | FLAG_SIZE_MSB, i, 1, 0, frame_size, 0, 0});
        }
        // Predicted pts steps, in frames. Streams with reordering move backwards as well as
        // forwards between consecutive packets, so they get negative steps too; the others are
        // expected to advance.
        static constexpr int64_t kReorderPreds[] = {-2, -1, 1, 3, 4};
        static constexpr int64_t kVorbisPreds[] = {2, 9, 16};
        static constexpr int64_t kPlainPreds[] = {1};
        std::span<const int64_t> preds = kPlainPreds;
        if (par->video_delay > 0)
            preds = kReorderPreds;
        else if (par->codec_id == CODEC_ID_VORBIS)
            preds = kVorbisPreds;
        // The rest of the slice is divided among the predictions. Within a group of n codes the
        // code itself carries size % n and the frame carries size / n. In a group of 123 codes a
        // 1000-byte frame picks offset 16 and stores 8, which takes one byte where 1000 would take
        // two.
        const int first = c;
        const int left = std::max(slice_end - first, 0);
        const int count = static_cast<int>(preds.size());
        for (int p = 0; p < count; p++) {
            const int g0 = first + left * p / count;
            const int g1 = first + left * (p + 1) / count;
            for (int j = g0; j < g1; j++)
                ft[j] = FrameCode{FLAG_SIZE_MSB | (audio ? FLAG_KEY : 0),
                                  i,
                                  g1 - g0,
                                  j - g0,
                                  preds[p] * frame_size,
                                  0,
                                  audio ? expected_header(par, 0, true) : 0};
        }
    }
    // The first byte of a start code must never be a frame code, or a reader could not tell a
    // packet from a frame. The entries from that value on shift up by one to free it, and this has
    // to come after all slices are filled.
    std::move_backward(ft + NUT_STARTCODE_BYTE, ft + 255, ft + 256);
    ft[0].flags = FLAG_INVALID;
    ft[NUT_STARTCODE_BYTE] = FrameCode{FLAG_INVALID, 0, 1, 0, 0, 0, 0};
    ft[255] = FrameCode{FLAG_INVALID, 0, 1, 0, 0, 0, 0};
}

// Checks the setup, builds every table and writes the first header set. The steps depend on each
// other: tags and time bases come first, then the frame codes, and the headers last because they
// serialise all of it. Allocation failures are returned as -ENOMEM.
int Muxer::write_header()
{
    try {
        if (streams.empty() || streams.size() > NUT_MAX_STREAMS)
            return -EINVAL;
        tables_.version = NUT_STABLE_VERSION;
        // Any other syncpoint mode raises the file version, since the flags field that announces
        // it exists only in headers above the stable version.
        if (syncpoints != SYNCPOINTS_DEFAULT) {
            if (!experimental_allowed) {
                log_message(log_ctx, LOG_ERROR,
                            "The additional syncpoint modes require version %d, that is currently "
                            "not finalized, please set -f_strict experimental in order to enable "
                            "it.\n",
                            NUT_MAX_VERSION);
                return ERR_EXPERIMENTAL;
            }
            tables_.version = NUT_MAX_VERSION;
            tables_.minor_version = 1;
        }
        tables_.flags = syncpoints;
        tables_.stream_count = static_cast<int>(streams.size());
        state_.assign(streams.size(), State{});
        for (size_t i = 0; i < streams.size(); i++) {
            if (!streams[i].par)
                return -EINVAL;
            // The stream header identifies the codec by this tag alone, so a codec without one is
            // refused here, before any byte is written.
            state_[i].tag = codec_tag_for(streams[i].par->codec_id, streams[i].par->codec_tag);
            if (!state_[i].tag) {
                log_message(log_ctx, LOG_ERROR, "No codec tag defined for stream %d\n",
                            static_cast<int>(i));
                return -EINVAL;
            }
        }
        int ret = choose_time_bases();
        if (ret < 0)
            return ret;
        // A timestamp is written as value * table size + time base id. Dividing by the table size
        // keeps that product within range: with three bases the limit is INT64_MAX / 12, and times
        // three this is INT64_MAX / 4. The table cannot be empty here, as every stream has added
        // or found its base.
        ts_limit_ = INT64_MAX / 4 / static_cast<int64_t>(tables_.time_base.size());
        tables_.max_distance = kWrittenMaxDistance;
        tables_.header_count = static_cast<int>(std::size(kElisionLengths));
        for (int i = 0; i < tables_.header_count; i++) {
            tables_.header_len[i] = kElisionLengths[i];
            std::copy_n(kElisionHeaders[i], kElisionLengths[i], tables_.header[i]);
        }
        build_frame_codes();
        io_write(pb, reinterpret_cast<const uint8_t *>(NUT_ID_STRING), NUT_ID_STRING_SIZE);
        ret = write_headers();
        if (ret < 0)
            return ret;
        io_flush(pb);
        return pb->error < 0 ? pb->error : 0;
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
}

// Writes the settings shared by all streams. The field order is the file format, and the minor
// version and the flags are present only above the stable version, so readers depend on both
// conditions matching the version written first.
void Muxer::write_main_header()
{
    ByteWriter w;
    w.put_v(static_cast<uint64_t>(tables_.version));
    if (tables_.version > NUT_STABLE_VERSION)
        w.put_v(static_cast<uint64_t>(tables_.minor_version));
    w.put_v(static_cast<uint64_t>(tables_.stream_count));
    w.put_v(static_cast<uint64_t>(tables_.max_distance));
    w.put_v(tables_.time_base.size());
    for (Rational tb : tables_.time_base) {
        w.put_v(static_cast<uint64_t>(tb.num));
        w.put_v(static_cast<uint64_t>(tb.den));
    }
    write_frame_codes(w, tables_.frame_code);
    // Header 0 is the implied empty one, so the count is one less and the list starts at index 1.
    w.put_v(static_cast<uint64_t>(tables_.header_count - 1));
    for (int i = 1; i < tables_.header_count; i++) {
        w.put_v(tables_.header_len[i]);
        w.put_bytes(tables_.header[i], tables_.header_len[i]);
    }
    if (tables_.version > NUT_STABLE_VERSION)
        w.put_v(static_cast<uint64_t>(tables_.flags));
    put_packet(pb, NUT_MAIN_STARTCODE, w);
}

void Muxer::write_stream_header(int i)
{
    const CodecParameters *par = streams[i].par;
    const StreamCoding &c = state_[i].coding;
    ByteWriter w;
    w.put_v(static_cast<uint64_t>(i));
    w.put_v(static_cast<uint64_t>(stream_class(par->codec_type)));
    // The tag's length in bytes, followed by the tag with its lowest byte first.
    w.put_v(4);
    for (int b = 0; b < 4; b++)
        w.put_byte(static_cast<int>((state_[i].tag >> (8 * b)) & 0xFF));
    w.put_v(static_cast<uint64_t>(c.time_base_id));
    w.put_v(static_cast<uint64_t>(c.msb_pts_shift));
    w.put_v(static_cast<uint64_t>(c.max_pts_distance));
    // The v coding is unsigned, so negative values here and below are raised to zero; cast
    // directly they would become huge numbers.
    w.put_v(static_cast<uint64_t>(std::max(c.decode_delay, 0)));
    // The stream flags, of which none are set.
    w.put_v(0);
    const int extra = par->extradata ? std::max(par->extradata_size, 0) : 0;
    w.put_v(static_cast<uint64_t>(extra));
    if (extra)
        w.put_bytes(par->extradata, static_cast<size_t>(extra));
    if (par->codec_type == MEDIA_TYPE_VIDEO) {
        w.put_v(static_cast<uint64_t>(std::max(par->width, 0)));
        w.put_v(static_cast<uint64_t>(std::max(par->height, 0)));
        Rational sar = streams[i].sample_aspect_ratio;
        // An aspect ratio with either part missing is written as 0/0, the format's way of saying
        // unknown.
        if (sar.num <= 0 || sar.den <= 0)
            sar = {0, 0};
        w.put_v(static_cast<uint64_t>(sar.num));
        w.put_v(static_cast<uint64_t>(sar.den));
        // The colour space type, with 0 for unknown; a known range travels as an info item
        // instead.
        w.put_v(0);
    } else if (par->codec_type == MEDIA_TYPE_AUDIO) {
        w.put_v(static_cast<uint64_t>(std::max(par->sample_rate, 0)));
        // The sample rate is stored as a fraction, and this is its denominator.
        w.put_v(1);
        w.put_v(static_cast<uint64_t>(std::max(par->ch_layout.nb_channels, 0)));
    }
    put_packet(pb, NUT_STREAM_STARTCODE, w);
}

// Writes one info packet. A stream id of 0 addresses the whole file and i + 1 addresses stream i;
// a chapter id of 0 means that the items belong to no chapter.
void Muxer::write_info(int stream_id_plus1, int64_t chapter_id, int64_t start, int tb_id,
                       int64_t length, const Items &items)
{
    ByteWriter w;
    w.put_v(static_cast<uint64_t>(stream_id_plus1));
    w.put_s(chapter_id);
    w.put_t(start, tb_id, static_cast<int>(tables_.time_base.size()));
    w.put_v(static_cast<uint64_t>(length));
    w.put_v(items.size());
    for (const auto &[name, value] : items) {
        w.put_str(name);
        // A value type of -1 announces a UTF-8 string, the only kind of value written here.
        w.put_s(-1);
        w.put_str(value);
    }
    put_packet(pb, NUT_INFO_STARTCODE, w);
}

// Writes one complete header set: main header, stream headers, file info, stream info and
// chapters. It runs at the start, again as the file grows, and from the trailer, so it must depend
// only on state that stays the same between calls.
int Muxer::write_headers()
{
    write_main_header();
    for (size_t i = 0; i < streams.size(); i++)
        write_stream_header(static_cast<int>(i));
    Items items;
    add_metadata(items, metadata);
    write_info(0, 0, 0, 0, 0, items);
    for (size_t i = 0; i < streams.size(); i++) {
        const OutputStream &os = streams[i];
        items.clear();
        add_metadata(items, os.metadata);
        for (const auto &[name, bit] : named_dispositions())
            if (os.disposition & bit)
                items.emplace_back("Disposition", name);
        if (os.par->codec_type == MEDIA_TYPE_VIDEO) {
            Rational fr = os.r_frame_rate.num > 0 && os.r_frame_rate.den > 0 ? os.r_frame_rate
                                                                             : os.avg_frame_rate;
            if (fr.num > 0 && fr.den > 0) {
                // Two ints of up to 11 characters, a slash and the terminator take 24 bytes at
                // most.
                char text[32];
                snprintf(text, sizeof text, "%d/%d", fr.num, fr.den);
                items.emplace_back("r_frame_rate", text);
            }
            add_picture_properties(items, os.par);
        }
        if (!items.empty())
            write_info(static_cast<int>(i) + 1, 0, 0, 0, 0, items);
    }
    for (size_t i = 0; i < chapters.size(); i++) {
        const OutputChapter &ch = chapters[i];
        // Start and length are written unsigned, so a negative start or an end before the start is
        // refused.
        if (ch.start < 0 || ch.end < ch.start)
            return -EINVAL;
        items.clear();
        add_metadata(items, ch.metadata);
        write_info(0, static_cast<int64_t>(i) + 1, ch.start, time_base_index(ch.time_base),
                   ch.end - ch.start, items);
    }
    // Frames after a repeated header set must start from a fresh syncpoint, so that a reader which
    // begins at these headers can decode timestamps at once.
    need_syncpoint_ = true;
    header_sets_++;
    return 0;
}

// Writes a point where reading can begin. It resets every stream's last_pts to the packet's dts,
// and points back to a position from which all streams have had a key frame. Because of the reset,
// write_packet must call it before it codes the frame's own pts.
int Muxer::write_syncpoint(const Packet *pkt)
{
    const int si = pkt->stream_index;
    const StreamCoding &c = state_[si].coding;
    if (pkt->dts == NOPTS || pkt->dts < 0) {
        log_message(log_ctx, LOG_ERROR, "Negative dts not supported stream %d, dts %" PRId64 "\n",
                    si, pkt->dts);
        return -EINVAL;
    }
    // Taken before anything is written, since back pointers and the index refer to the first byte
    // of the syncpoint.
    const int64_t pos = io_tell(pb);
    int64_t smallest = INT64_MAX;
    for (State &st : state_) {
        // The reader derives the same last_pts from the timestamp in the syncpoint, so the
        // rounding direction is part of the format. Any other rounding would shift predicted
        // timestamps in the other streams.
        const int64_t dts = rescale_q_rnd(pkt->dts, c.time_base, st.coding.time_base, ROUND_DOWN);
        st.coding.last_pts = dts;
        // The last key frame at or before this time, mostly the last one recorded.
        auto it =
            !st.index.empty() && st.index.back().ts <= dts
                ? st.index.end()
                : std::upper_bound(st.index.begin(), st.index.end(), dts,
                                   [](int64_t t, const KeyFrameEntry &e) { return t < e.ts; });
        // A stream with no key frame up to this time does not take part in the back pointer.
        if (it == st.index.begin())
            continue;
        --it;
        smallest = std::min(smallest, it->pos);
        // Without an index the entries before the found one are no longer needed. They are erased
        // only once they make up more than half of the list, so the cost of moving the rest is
        // spread over many syncpoints.
        if (!write_index) {
            const auto found = it - st.index.begin();
            if (found > static_cast<ptrdiff_t>(st.index.size() / 2))
                st.index.erase(st.index.begin(), st.index.begin() + found);
        }
    }
    ByteWriter &w = syncpoint_body_;
    w.bytes.clear();
    w.put_t(pkt->dts, c.time_base_id, static_cast<int>(tables_.time_base.size()));
    // The distance is stored in units of 16 bytes and rounded down. A syncpoint at 5000 whose
    // earliest needed one is at 1000 stores 4000 / 16 = 250. Zero is written when no stream has a
    // key frame yet.
    w.put_v(smallest == INT64_MAX ? 0 : static_cast<uint64_t>((pos - smallest) / 16));
    // The wall clock counts microseconds, which is what TIME_BASE_Q expresses, and is converted to
    // the packet's time base. Without a clock function zero is written.
    if (tables_.flags & NUT_BROADCAST) {
        const int64_t now = wallclock ? wallclock() : 0;
        w.put_t(rescale_q(now, TIME_BASE_Q, c.time_base), c.time_base_id,
                static_cast<int>(tables_.time_base.size()));
    }
    put_packet(pb, NUT_SYNCPOINT_STARTCODE, w);
    last_syncpoint_pos_ = pos;
    // Each stream gets one empty slot per syncpoint, so keyframe_pts stays as long as
    // syncpoint_pos_. write_index_packet indexes both with the same number.
    if (write_index) {
        syncpoint_pos_.push_back(pos);
        for (State &st : state_)
            st.keyframe_pts.push_back(NOPTS);
    }
    need_syncpoint_ = false;
    return 0;
}

namespace {
// Elision headers are a few bytes long: a plain loop beats a call to memcmp.
bool starts_with(const uint8_t *data, int64_t size, const uint8_t *prefix, int length)
{
    // Checked first so that a short or empty packet is never read past its end.
    if (size < length)
        return false;
    for (int k = 0; k < length; k++)
        if (data[k] != prefix[k])
            return false;
    return true;
}
} // namespace

// Returns the longest header the frame starts with, or 0 if none does. Only a strictly longer one
// replaces the current best. Data starting 00 00 01 B6 matches headers 1 and 2, and index 2 wins
// with 4 bytes against 3.
int Muxer::best_header(const uint8_t *data, int64_t size, uint32_t matches) const
{
    int best = 0;
    if (size > NUT_MAX_ELIDED_FRAME)
        return 0;
    const bool known = tables_.header_count <= 32;
    for (int i = 1; i < tables_.header_count; i++)
        if (tables_.header_len[i] > tables_.header_len[best] &&
            (known ? (matches >> i & 1)
                   : starts_with(data, size, tables_.header[i], tables_.header_len[i])))
            best = i;
    return best;
}

// Bit i is set when the data starts with header i; bit 0 stays clear. The mask has 32 bits, so it
// may be used only while header_count is at most 32, which the callers check.
uint32_t Muxer::header_matches(const uint8_t *data, int64_t size) const
{
    uint32_t matches = 0;
    for (int i = 1; i < tables_.header_count; i++)
        if (starts_with(data, size, tables_.header[i], tables_.header_len[i]))
            matches |= uint32_t{1} << i;
    return matches;
}

// Tries every frame code and returns the one that gives the smallest frame header, counting elided
// bytes as savings. For each code it works out which fields the frame would have to spell out,
// rejects codes that cannot announce them, and prices the rest. Returns -1 if nothing fits, and
// then flags_out is left untouched.
int Muxer::choose_frame_code(const FrameRequest &f, int64_t *flags_out) const
{
    const int stream = f.stream;
    const int64_t size = f.size, pts = f.pts, coded_pts = f.coded_pts;
    const int best_idx = f.best_header_idx;
    const StreamCoding &c = state_[stream].coding;
    const int64_t delta = pts - c.last_pts;
    int best_code = -1;
    int64_t best_score = INT64_MAX;
    for (int i = 0; i < 256; i++) {
        const FrameCode &fc = tables_.frame_code[i];
        if (fc.flags & FLAG_INVALID)
            continue;
        // The remainder is implied by the code, so a code with another remainder cannot express
        // this size at all.
        if (fc.size_mul <= 0 || size % fc.size_mul != fc.size_lsb)
            continue;
        // Above the elision limit the reader ignores the code's header, so it must count as the
        // empty one.
        const int64_t own_idx = size > NUT_MAX_ELIDED_FRAME ? 0 : fc.header_idx;
        const int own_len = own_idx < tables_.header_count ? tables_.header_len[own_idx] : 0;
        int64_t needed = f.key_flags;
        if (fc.stream_id != stream)
            needed |= FLAG_STREAM_ID;
        if (size / fc.size_mul != 0)
            needed |= FLAG_SIZE_MSB;
        if (delta != fc.pts_delta)
            needed |= FLAG_CODED_PTS;
        // Frames over 65534 bytes (2 * 32767) and pts jumps of more than a second must be
        // protected, because a damaged value of that kind would mislead a reader badly.
        if (size > 2 * tables_.max_distance || std::abs(delta) > c.max_pts_distance)
            needed |= FLAG_CHECKSUM;
        if (f.with_side_data)
            needed |= FLAG_SM_DATA;
        // The code's own header does not match the data, so the frame must name another one,
        // possibly the empty one.
        if (own_idx >= tables_.header_count || f.data_size < own_len ||
            !std::equal(tables_.header[own_idx], tables_.header[own_idx] + own_len, f.data))
            needed |= FLAG_HEADER_IDX;
        int64_t flags;
        if (fc.flags & FLAG_CODED) {
            // Naming a header costs one byte, so it pays only when the best header is more than
            // one byte longer than the code's own.
            if (tables_.header_len[best_idx] > own_len + 1)
                needed |= FLAG_HEADER_IDX;
            flags = needed | FLAG_CODED;
        } else {
            // A code without FLAG_CODED fixes the flags. It may carry fields that are not needed,
            // but it must cover all that are, and its key flag has to be equal, since a wrong one
            // would mislabel the frame.
            if ((needed & ~fc.flags) || ((needed ^ fc.flags) & FLAG_KEY))
                continue;
            flags = fc.flags;
        }
        int64_t cost = 0;
        if (flags & FLAG_CODED)
            cost += 1;
        if (flags & FLAG_STREAM_ID)
            cost += v_length(static_cast<uint64_t>(stream));
        if (flags & FLAG_SIZE_MSB)
            cost += v_length(static_cast<uint64_t>(size / fc.size_mul));
        if (flags & FLAG_CODED_PTS)
            cost += v_length(static_cast<uint64_t>(coded_pts));
        if (flags & FLAG_CHECKSUM)
            cost += 4;
        // One byte for the index, less the bytes the named header saves.
        if (flags & FLAG_HEADER_IDX)
            cost += 1 - tables_.header_len[best_idx];
        else
            cost -= own_len;
        // Bytes count four times and the two tie-breakers at most two, so they decide only between
        // equal sizes, in favour of explicit pts and checksum. Three bytes score 12 with both and
        // 14 with neither, while four bytes score at least 16. On a full tie the lowest code
        // stays.
        const int64_t score = 4 * cost + !(flags & FLAG_CODED_PTS) + !(flags & FLAG_CHECKSUM);
        if (score < best_score) {
            best_score = score;
            best_code = i;
            *flags_out = flags;
        }
    }
    return best_code;
}

// Remembers recent search results per stream, since neighbouring frames often have equal inputs.
// The key must contain everything choose_frame_code depends on that changes between frames; a new
// input there has to be added here as well. The tables themselves do not change once the header is
// written.
int Muxer::memoized_frame_code(const FrameRequest &f, int64_t *flags_out)
{
    // The search reads the packet's bytes only through which elision headers they start with.
    if (tables_.header_count > 32)
        return choose_frame_code(f, flags_out);
    const uint32_t matches = f.header_matches;
    State &st = state_[f.stream];
    const int64_t delta = f.pts - st.coding.last_pts;
    // The search uses the coded pts only for its length, so comparing lengths gives more hits than
    // comparing values.
    const int coded_pts_length = v_length(static_cast<uint64_t>(f.coded_pts));
    for (const FrameCodeMemo &m : st.memo) {
        if (m.valid && m.size == f.size && m.delta == delta && m.key_flags == f.key_flags &&
            m.with_side_data == f.with_side_data && m.best_header_idx == f.best_header_idx &&
            m.coded_pts_length == coded_pts_length && m.header_matches == matches) {
            *flags_out = m.flags;
            return m.code;
        }
    }
    const int code = choose_frame_code(f, flags_out);
    FrameCodeMemo &m = st.memo[st.memo_next];
    // The entries form a ring in which the oldest is overwritten. A failed search is stored as not
    // valid and so is never returned.
    st.memo_next = (st.memo_next + 1) % static_cast<int>(std::size(st.memo));
    m = FrameCodeMemo{code >= 0,         f.size,           delta,   f.key_flags, f.with_side_data,
                      f.best_header_idx, coded_pts_length, matches, code,        *flags_out};
    return code;
}

// Writes one frame, preceded by repeated headers and a syncpoint when these are due. The order
// matters: new headers request a syncpoint, a syncpoint resets last_pts, and the pts coding and
// the choice of frame code both depend on last_pts.
int Muxer::write_packet(const Packet *pkt)
{
    try {
        const int si = pkt->stream_index;
        if (si < 0 || static_cast<size_t>(si) >= state_.size() || pkt->size < 0)
            return -EINVAL;
        if (pkt->pts < 0) {
            log_message(log_ctx, LOG_ERROR,
                        "Negative pts not supported stream %d, pts %" PRId64 "\n", si, pkt->pts);
            if (pkt->pts == NOPTS)
                log_message(log_ctx, LOG_ERROR, "Try to enable the genpts flag\n");
            return -EINVAL;
        }
        // Timestamps are coded together with their time base index.
        if (pkt->pts > ts_limit_ || (pkt->dts != NOPTS && pkt->dts > ts_limit_))
            return -EINVAL;
        State &st = state_[si];
        StreamCoding &c = st.coding;
        ByteWriter side;
        // Side data exists only above the stable version; in a stable file the packet is written
        // without it.
        const bool with_side_data =
            tables_.version > NUT_STABLE_VERSION && pkt->side_data_elems > 0;
        if (with_side_data)
            build_side_data(pkt, side);
        // The coded size covers side data and payload, including the leading bytes that are elided
        // from the file.
        const int64_t size = pkt->size + static_cast<int64_t>(side.bytes.size());
        const int64_t key = (pkt->flags & PKT_FLAG_KEY) ? FLAG_KEY : 0;
        const bool pipe = tables_.flags & NUT_PIPE;

        const int repeat_shift = kHeaderRepeatShift + kHeaderRepeatStep * header_sets_;
        // The shift grows with each header set, so it is bounded to keep the 64-bit shift defined.
        if (repeat_shift < 63 && io_tell(pb) >= (int64_t{1} << repeat_shift)) {
            const int ret = write_headers();
            if (ret < 0)
                return ret;
        }
        // A syncpoint is wanted at a key frame that follows a non-key frame of the same stream,
        // and whenever this frame would come too close to the distance limit. A stream made only
        // of key frames therefore does not get one per frame.
        const bool wants_sync =
            (key && !(c.last_flags & FLAG_KEY)) ||
            io_tell(pb) + size + kSyncpointMargin >= last_syncpoint_pos_ + tables_.max_distance;
        // In pipe mode only the very first frame gets a syncpoint, whatever else asks for one.
        if ((!any_frame_ || need_syncpoint_ || wants_sync) && !(pipe && any_frame_)) {
            const int ret = write_syncpoint(pkt);
            if (ret < 0)
                return ret;
        }
        const int64_t pts = pkt->pts;
        const uint64_t range = uint64_t{1} << c.msb_pts_shift;
        // Tries the low bits alone and decodes them as a reader would. If that does not give pts
        // back, pts + range is stored. With 14 bits, last_pts 0 and pts 20000, the low bits are
        // 3616 and decode to 3616, so 20000 + 16384 = 36384 is written.
        int64_t coded_pts = static_cast<int64_t>(static_cast<uint64_t>(pts) & (range - 1));
        if (coded_pts_to_pts(static_cast<uint64_t>(coded_pts), c.msb_pts_shift, c.last_pts) != pts)
            coded_pts = pts + static_cast<int64_t>(range);
        const uint32_t matches =
            tables_.header_count <= 32 ? header_matches(pkt->data, pkt->size) : 0;
        const int best_idx =
            size > NUT_MAX_ELIDED_FRAME ? 0 : best_header(pkt->data, pkt->size, matches);
        int64_t flags = 0;
        const FrameRequest request{si,  pkt->data,      pkt->size, size,      pts,
                                   key, with_side_data, best_idx,  coded_pts, matches};
        const int code = memoized_frame_code(request, &flags);
        if (code < 0) {
            log_message(log_ctx, LOG_ERROR, "Assertion %s failed at %s:%d\n", "frame_code != -1",
                        __FILE__, __LINE__);
            return ERR_BUG;
        }
        const FrameCode &fc = tables_.frame_code[code];
        ByteWriter &h = frame_header_;
        h.bytes.clear();
        h.put_byte(code);
        // Only the difference from the code's own flags is stored, and the reader applies the same
        // XOR to get the real ones. The fields that follow must keep this order, as each one's
        // presence is known only from the flags.
        if (fc.flags & FLAG_CODED)
            h.put_v(static_cast<uint64_t>((fc.flags ^ flags) & ~FLAG_CODED));
        if (flags & FLAG_STREAM_ID)
            h.put_v(static_cast<uint64_t>(si));
        if (flags & FLAG_CODED_PTS)
            h.put_v(static_cast<uint64_t>(coded_pts));
        if (flags & FLAG_SIZE_MSB)
            h.put_v(static_cast<uint64_t>(size / fc.size_mul));
        int header_idx = size > NUT_MAX_ELIDED_FRAME ? 0 : static_cast<int>(fc.header_idx);
        if (flags & FLAG_HEADER_IDX) {
            h.put_v(static_cast<uint64_t>(best_idx));
            header_idx = best_idx;
        }
        // Covers all header bytes so far, so it must be the last field added.
        if (flags & FLAG_CHECKSUM)
            h.put_u32be(crc(h.bytes.data(), h.bytes.size()));
        io_write(pb, h.bytes.data(), static_cast<int>(h.bytes.size()));
        io_write(pb, side.bytes.data(), static_cast<int>(side.bytes.size()));
        // The reader puts these bytes back from the header table. They are known to match, because
        // a mismatch would have forced FLAG_HEADER_IDX and with it best_idx.
        const int elided = tables_.header_len[header_idx];
        io_write(pb, pkt->data + elided, pkt->size - elided);

        c.last_flags = flags;
        c.last_pts = pts;
        any_frame_ = true;
        if (key && !pipe) {
            // Key frames are recorded with the syncpoint before them, because reading can start
            // there and not at the frame itself.
            KeyFrameEntry e{last_syncpoint_pos_, pts};
            // Key frames mostly come in pts order: the end is the place to look first.
            auto it =
                !st.index.empty() && st.index.back().ts < pts
                    ? st.index.end()
                    : std::lower_bound(st.index.begin(), st.index.end(), pts,
                                       [](const KeyFrameEntry &k, int64_t t) { return k.ts < t; });
            // The list stays sorted by pts without duplicates, which the binary search in
            // write_syncpoint needs. A repeated pts takes over the newer position.
            if (it != st.index.end() && it->ts == pts)
                *it = e;
            else
                st.index.insert(it, e);
            // Only the first key frame after a syncpoint fills the slot; later ones find it taken.
            if (write_index && !st.keyframe_pts.empty() && st.keyframe_pts.back() == NOPTS)
                st.keyframe_pts.back() = pts;
        }
        // Streams have different time bases, so the latest pts is kept together with its stream
        // and compared across bases. The index packet starts with it.
        if (max_pts_stream_ < 0 ||
            compare_ts(max_pts_, state_[max_pts_stream_].coding.time_base, pts, c.time_base) < 0) {
            max_pts_ = pts;
            max_pts_stream_ = si;
        }
        return pb->error < 0 ? pb->error : 0;
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
}

// Writes the positions of the syncpoints, then for each stream the key frame pts that belong to
// them, packed as runs. It relies on every keyframe_pts being as long as syncpoint_pos_.
int Muxer::write_index_packet()
{
    ByteWriter w;
    const int tb_count = static_cast<int>(tables_.time_base.size());
    const int max_stream = std::max(max_pts_stream_, 0);
    w.put_t(max_pts_, state_[max_stream].coding.time_base_id, tb_count);
    const size_t count = syncpoint_pos_.size();
    w.put_v(count);
    int64_t last = 0;
    for (int64_t pos : syncpoint_pos_) {
        // Positions are stored in units of 16 bytes as differences. Syncpoints at 100 and 5000
        // become 6 and 312 - 6 = 306.
        w.put_v(static_cast<uint64_t>((pos >> 4) - last));
        last = pos >> 4;
    }
    for (State &st : state_) {
        // Slot 0 stands for the frames before the first syncpoint, slot j for syncpoint j - 1.
        std::vector<int64_t> slot(count + 1, NOPTS);
        int64_t last_pts = -1;
        for (size_t j = 0; j < count; j++) {
            const int64_t pts = st.keyframe_pts[j];
            if (pts == NOPTS)
                continue;
            // Differences are written unsigned, so a pts that does not rise above the last one
            // kept is left out of the index.
            if (pts <= last_pts) {
                log_message(log_ctx, LOG_WARNING, "Multiple keyframes with same PTS\n");
                continue;
            }
            slot[j + 1] = pts;
            last_pts = pts;
        }
        last_pts = -1;
        for (size_t j = 0; j < count;) {
            const bool flag = slot[j] != NOPTS;
            size_t run = 1;
            while (j + run <= count && (slot[j + run] != NOPTS) == flag)
                run++;
            // The run's length, then one slot of the opposite flag. A run that reaches the end
            // leaves its last slot for that opposite flag: the last syncpoint is not listed.
            if (j + run > count)
                run--;
            // The low bit marks a run, the next holds the flag and the rest the length. If slot 0
            // is empty and slot 1 holds pts 0, the run is 1 and the value 1 + 0 + 4 = 5, followed
            // by the difference 0 - (-1) = 1.
            w.put_v(1 + 2 * static_cast<uint64_t>(flag) + 4 * static_cast<uint64_t>(run));
            const size_t stop = std::min(j + run + 1, count);
            for (size_t k = j; k < stop; k++)
                if (slot[k] != NOPTS) {
                    w.put_v(static_cast<uint64_t>(slot[k] - last_pts));
                    last_pts = slot[k];
                }
            j += run + 1;
        }
    }
    // The 8 counts the length field itself. As it closes the payload, a reader can find it near
    // the end of the file and step back to the start of the index.
    const int64_t payload = static_cast<int64_t>(w.bytes.size()) + 8;
    w.put_u64be(static_cast<uint64_t>(packet_length(payload)));
    put_packet(pb, NUT_INDEX_STARTCODE, w);
    return 0;
}

int Muxer::write_trailer()
{
    try {
        // Short files are padded to three header sets so that losing one does not lose the file.
        // This comes before the index, which has to be the last packet to be found from the end.
        while (header_sets_ < kHeaderSetsInFile) {
            const int ret = write_headers();
            if (ret < 0)
                return ret;
        }
        if (write_index && !syncpoint_pos_.empty() && !(tables_.flags & NUT_PIPE))
            write_index_packet();
        io_flush(pb);
        return pb->error < 0 ? pb->error : 0;
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
}

} // namespace zm::nut

// ---- the "nut" muxer ----

namespace {

using zm::nut::Muxer;

// The options below write syncpoints and write_index through their offsets. impl is created by
// nut_write_header, owned here and released by nut_deinit.
struct NutMuxPrivate {
    const Class *av_class;
    int syncpoints;
    int write_index;
    Muxer *impl;
};

constexpr int E = OPTION_ENCODING;

// The named constants belong to the first option through the shared unit string, so that string
// must be the same in all of them.
const Option nut_mux_options[] = {
    {.name = "syncpoints",
     .help = "NUT syncpoint behaviour",
     .offset = offsetof(NutMuxPrivate, syncpoints),
     .type = OPT_TYPE_FLAGS,
     .default_value = {.i64 = 0},
     .min = INT_MIN,
     .max = INT_MAX,
     .flags = E,
     .unit = "syncpoints"},
    {.name = "default",
     .help = "",
     .type = OPT_TYPE_CONST,
     .default_value = {.i64 = zm::nut::SYNCPOINTS_DEFAULT},
     .min = INT_MIN,
     .max = INT_MAX,
     .flags = E,
     .unit = "syncpoints"},
    {.name = "none",
     .help = "Disable syncpoints, low overhead and unseekable",
     .type = OPT_TYPE_CONST,
     .default_value = {.i64 = zm::nut::SYNCPOINTS_NONE},
     .min = INT_MIN,
     .max = INT_MAX,
     .flags = E,
     .unit = "syncpoints"},
    {.name = "timestamped",
     .help = "Extend syncpoints with a wallclock timestamp",
     .type = OPT_TYPE_CONST,
     .default_value = {.i64 = zm::nut::SYNCPOINTS_TIMESTAMPED},
     .min = INT_MIN,
     .max = INT_MAX,
     .flags = E,
     .unit = "syncpoints"},
    {.name = "write_index",
     .help = "Write index",
     .offset = offsetof(NutMuxPrivate, write_index),
     .type = OPT_TYPE_BOOL,
     .default_value = {.i64 = 1},
     .min = 0,
     .max = 1,
     .flags = E},
    {},
};

const Class nut_mux_class = {
    .name = "nutenc",
    .options = nut_mux_options,
    .default_category = CLASS_CATEGORY_MUXER,
};

// Microseconds since the system clock's epoch, the unit write_syncpoint expects.
int64_t wallclock_now()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Copies the context's streams, chapters and settings into a new Muxer and writes the headers.
// After a failure the object stays in priv, where nut_deinit frees it.
int nut_write_header(FormatContext *s)
{
    auto *priv = static_cast<NutMuxPrivate *>(s->priv_data);
    priv->impl = new (std::nothrow) Muxer;
    if (!priv->impl)
        return -ENOMEM;
    Muxer &m = *priv->impl;
    m.log_ctx = s;
    m.pb = s->pb;
    m.syncpoints = priv->syncpoints;
    m.write_index = priv->write_index != 0;
    m.experimental_allowed = s->strict_std_compliance <= COMPLIANCE_EXPERIMENTAL;
    m.wallclock = wallclock_now;
    m.bitexact = s->flags & FMT_FLAG_BITEXACT;
    int ret = standardize_creation_time(s);
    if (ret < 0)
        return ret;
    m.metadata = s->metadata;
    // Growing the vectors can throw, and the exception is turned into an error code before it
    // reaches the caller.
    try {
        for (unsigned i = 0; i < s->nb_streams; i++) {
            const Stream *st = s->streams[i];
            zm::nut::OutputStream os;
            os.par = st->codecpar;
            os.time_base = st->time_base;
            os.avg_frame_rate = st->avg_frame_rate;
            os.r_frame_rate = st->r_frame_rate;
            os.sample_aspect_ratio = st->sample_aspect_ratio;
            os.metadata = st->metadata;
            os.disposition = st->disposition;
            m.streams.push_back(os);
        }
        for (unsigned i = 0; i < s->chapter_count; i++) {
            const Chapter *ch = s->chapters[i];
            m.chapters.push_back({ch->time_base, ch->start, ch->end, ch->metadata});
        }
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
    ret = m.write_header();
    if (ret < 0)
        return ret;
    for (unsigned i = 0; i < s->nb_streams; i++) {
        // Callers must time their packets in the bases chosen by choose_time_bases, so these
        // replace the ones the streams came with. This can be done only after write_header has
        // succeeded.
        s->streams[i]->time_base = m.streams[i].time_base;
        s->streams[i]->wrap_bits = 64;
    }
    // write_packet rejects negative timestamps, so the automatic setting is turned into shifting
    // them to zero or above. An explicit choice by the user is kept.
    if (s->avoid_negative_ts == AVOID_NEG_TS_AUTO)
        s->avoid_negative_ts = AVOID_NEG_TS_MAKE_NON_NEGATIVE;
    return 0;
}

int nut_write_packet(FormatContext *s, Packet *pkt)
{
    Muxer *m = static_cast<NutMuxPrivate *>(s->priv_data)->impl;
    // impl is null if nut_write_header did not get as far as creating it.
    return m ? m->write_packet(pkt) : -EINVAL;
}

int nut_write_trailer(FormatContext *s)
{
    Muxer *m = static_cast<NutMuxPrivate *>(s->priv_data)->impl;
    return m ? m->write_trailer() : -EINVAL;
}

void nut_deinit(FormatContext *s)
{
    auto *priv = static_cast<NutMuxPrivate *>(s->priv_data);
    delete priv->impl;
    // Cleared so that a second call deletes a null pointer, which does nothing.
    priv->impl = nullptr;
}

} // namespace

// A const object at namespace scope has internal linkage by default; extern makes this one visible
// to other source files.
extern const OutputFormat nut_muxer = {
    .name = "nut",
    .long_name = "NUT",
    .mime_type = "video/x-nut",
    .extensions = "nut",
    .audio_codec = CODEC_ID_MP2,
    .video_codec = CODEC_ID_MPEG4,
    .subtitle_codec = CODEC_ID_TEXT,
    .flags = FORMAT_GLOBAL_HEADER | FORMAT_VARIABLE_RATE,
    .codec_tag = nut_codec_tags,
    .priv_class = &nut_mux_class,
    .priv_data_size = sizeof(NutMuxPrivate),
    .write_header = nut_write_header,
    .write_packet = nut_write_packet,
    .write_trailer = nut_write_trailer,
    .deinit = nut_deinit,
};
