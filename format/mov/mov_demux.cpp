// The "mov,mp4,m4a,3gp,3g2,mj2" demuxer. The moov box is read whole (bounded by the file) and its
// sample tables turned into one list of samples per track; fragments (moof) add to the lists,
// all at open on seekable inputs, one at a time on pipes. Packets leave in decoding-time order
// on seekable inputs and in file order on pipes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "format/containers.h"
#include "format/format_internal.h"
#include "format/io/io_context.h"
#include "format/mov/mov_box.h"
#include "format/mov/mov_codecs.h"
#include "format/mov/mov_fragment_index.h"
#include "format/mov/mov_meta.h"
#include "format/raw/raw_framing.h"
#include "util/audio/channel_layout.h"
#include "util/dict.h"
#include "util/display_matrix.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/rational.h"
#include "util/timestamp.h"

namespace {

using namespace zm::mov;

// Limits handed to load() as the largest body it may read. A moov above 256 MiB fails the open,
// while a moof above 16 MiB ends the scan as if the file stopped there.
constexpr int64_t kMaxMoov = 256 << 20;
constexpr int64_t kMaxMoof = 16 << 20;
// Samples one file may describe, whatever its tables claim.
constexpr size_t kMaxSamples = size_t{1} << 26;
// A trak past this count fails the open. track_by_id() and next_track() walk the list from the
// start on each call, so the cap bounds their cost too.
constexpr int kMaxTracks = 1024;
// PCM chunks are cut into packets of at most this many bytes.
constexpr int64_t kPcmPacketBytes = 64 << 10;

// One packet to come: a single sample of the tables or of a trun, or a run of PCM frames. Times
// are in the track's time scale and do not include Track::shift, which is added when they are
// used.
struct Sample {
    // Absolute position in the file, not relative to a chunk or fragment.
    int64_t pos;
    uint32_t size;
    uint32_t duration;
    int64_t dts;
    // Added to the decoding time to give the presentation time; it can be negative.
    int32_t cts;
    bool key;
    uint16_t description = 0; // of the track's sample descriptions, from 0
};

// A sample description after the first: what its samples need to be decoded.
struct Description {
    // Compared with the track's codec_id by usable_description(); samples of a description with
    // another codec are skipped.
    int codec_id;
    std::vector<uint8_t> extradata;
};

// Kept as stored: chunks and descriptions count from 1, and an entry holds until the chunk before
// the next entry's first_chunk.
struct StscEntry {
    uint32_t first_chunk, samples, description;
};

// What one trak box says, its run-length tables as stored, and the flat sample list that
// build_samples() and parse_traf() make from them. A Track must not be copied, since both copies
// would free the same metadata.
struct Track {
    uint32_t id = 0;
    // Set from hdlr. parse_entry() chooses the sample entry layout by it, so hdlr has to come
    // before minf; with 0 the entry would be read as a text one.
    uint32_t handler = 0;
    uint32_t timescale = 0;
    uint64_t duration = 0;
    std::string language;
    uint32_t entry = 0;
    int codec_id = 0;
    int width = 0, height = 0;
    int channels = 0, sample_rate = 0, bits = 0;
    uint32_t lpcm_flags = 0;
    std::vector<uint8_t> extradata;
    // A numerator of 0 means that no pasp box gave a ratio.
    Rational sar{0, 1};
    bool enabled = true;
    Dictionary *metadata = nullptr;
    std::vector<Description> descriptions; // [0] is the stream's own
    uint16_t current_description = 0;      // of the last packet
    bool warned_description = false;
    uint32_t chapter_ref = 0;  // tref 'chap': the track holding this one's chapters
    int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}; // tkhd display matrix
    uint32_t crop[4] = {}; // from clap: top, bottom, left, right
    bool chapter_list = false; // a text track of chapter titles, not a stream

    // Runs of (sample count, step) for decoding times and, below, of (sample count, offset) for
    // presentation times.
    std::vector<std::pair<uint32_t, uint32_t>> stts;
    std::vector<std::pair<uint32_t, int32_t>> ctts;
    // Numbers of the sync samples, counting from 1 and expected to rise, as build_samples() goes
    // through them once.
    std::vector<uint32_t> stss;
    // Tells an empty stss from a missing one: without the box all samples are key, with an empty
    // one none is.
    bool has_stss = false;
    std::vector<StscEntry> stsc;
    // When not 0, all samples have this size and `sizes` stays empty.
    uint32_t sample_size = 0;
    uint32_t sample_count = 0;
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> chunks;
    int64_t empty_edit = 0; // movie time scale
    // Where the first media edit starts, in the track's time scale, unlike the two edit values
    // around it.
    int64_t media_start = 0;
    int64_t edit_duration = -1; // of the media edit, movie time scale; -1: to the end

    // Fragment defaults (trex).
    uint32_t def_duration = 0, def_size = 0, def_flags = 0;
    // Decoding time of the next trun sample. It runs on from one fragment to the next unless a
    // tfdt or the fragment index sets it.
    int64_t next_fragment_dts = 0;

    std::vector<Sample> samples;
    // drop_fragment_samples() cuts the list back to this length, so it has to be taken before the
    // first moof adds samples.
    size_t moov_samples = 0; // the first samples, from the sample tables
    std::vector<std::pair<int64_t, int64_t>> tfra; // fragment index: time, moof position
    // Index of the next sample to deliver; equal to samples.size() once the loaded ones have run
    // out.
    size_t cursor = 0;
    // Stays -1 for tracks that get no stream: unknown handlers, unusable time scales and chapter
    // lists.
    int stream_index = -1;
    // For example, an empty edit of 500 at movie scale 1000 and a media start of 1024 at track
    // scale 48000 give 24000 - 1024 = 22976.
    int64_t shift = 0; // added to every decoding time: edit lists
    // Above 0 marks PCM, which build_samples() cuts into packets of whole frames. create_stream()
    // sets it, so that call has to come first.
    int block_align = 0;

    ~Track() { dict_free(&metadata); }
};

// State of one open input. read_header() fills the tracks; after that read_packet() moves their
// cursors on and seek() replaces them, either of which may load further fragments.
class Demuxer {
public:
    FormatContext *s = nullptr;
    IOContext *pb = nullptr;
    uint32_t movie_timescale = 1000;
    uint64_t movie_duration = 0;
    std::vector<Track *> tracks;
    bool have_moov = false;
    bool scanned = false; // every top-level box seen
    // Position of the next top-level box header to read. The scan returns to it by itself, so
    // other code may move the read position between scans on seekable inputs.
    int64_t scan_pos = 0;
    // Stays -1 on pipes; the checks against the file's end are then left out.
    int64_t file_size = -1;
    // Stands in for the file size in too_many() when that is not known.
    size_t moov_size = 0;
    // Seekable fragmented files with a usable mfra: fragments are read as packets are asked
    // for, and a seek jumps to the indexed fragment.
    bool lazy = false;
    // Set while read_header() scans. Together with `lazy` it stops that scan at the first moof
    // instead of reading it.
    bool header_scan = false;
    // Position of the first moof after the moov, or -1. Index entries that point before it are
    // refused, and rescans start from it.
    int64_t first_fragment_pos = -1;
    int64_t lazy_end = 0; // the end of the last fragment, for the duration

    ~Demuxer()
    {
        // parse_moov() allocates these with new and this list is their owner.
        for (Track *t : tracks)
            delete t;
    }
    int read_header();
    int read_packet(Packet *pkt);
    void trim_audio_edit(const Track &t, Stream *st);
    int seek(int stream_index, int64_t timestamp, int flags);

private:
    int load(int64_t size, int64_t limit, std::vector<uint8_t> &buf);
    int scan_top_level(bool until_samples);
    int parse_moov(Reader r);
    int parse_trak(Reader r, Track &t);
    int parse_mdia(Reader r, Track &t);
    int parse_stbl(Reader r, Track &t);
    int parse_stsd(Reader r, Track &t);
    void parse_entry(Reader r, Track &t);
    void parse_visual(Reader r, Track &t);
    void parse_sound(Reader r, Track &t);
    int parse_elst(Reader r, Track &t);
    int parse_moof(Reader r, int64_t moof_pos);
    int use_fragment_index(const std::vector<zm::mov::FragmentEntry> &index);
    int load_fragment_at(int64_t pos);
    int rescan_fragments();
    void drop_fragment_samples();
    bool track_ran_out() const;
    int seek_fragment(const Track &ref, int64_t timestamp, int flags);
    void place_cursors(Track &ref, int64_t timestamp, int flags);
    int parse_traf(Reader r, int64_t moof_pos);
    int build_samples(Track &t);
    int create_stream(Track &t);
    void mark_chapter_tracks();
    int read_chapter_track(const Track &t);
    Track *track_by_id(uint32_t id);
    Track *next_track();
    bool usable_description(Track &t, uint16_t description);
    int mark_description_change(Track &t, uint16_t description, Packet *pkt);
    bool too_many(size_t more) const;
    int advance_to(int64_t pos);
};

// Moves to `pos`: by seeking, or on a pipe by reading forward.
int Demuxer::advance_to(int64_t pos)
{
    // The position is asked of the IO context, since chapter reads, index reads and earlier
    // packets all move it.
    const int64_t here = io_tell(pb);
    if (pos == here)
        return 0;
    if (pb->seekable)
        return io_seek(pb, pos, IO_SEEK_SET) < 0 ? -EIO : 0;
    // A pipe cannot go back, so samples stored before data that has already passed make the read
    // fail.
    if (pos < here) {
        log_message(s, LOG_ERROR, "Sample at %lld lies behind the read position of an "
                    "unseekable input\n", static_cast<long long>(pos));
        return ERR_INVALIDDATA;
    }
    // The gap is read and thrown away in pieces: 10000 bytes take reads of 4096, 4096 and 1808.
    uint8_t junk[4096];
    for (int64_t left = pos - here; left > 0;) {
        const int n = io_read(pb, junk, static_cast<int>(std::min<int64_t>(left, sizeof junk)));
        // A read of nothing counts as the end of the file, while other errors keep their own code.
        if (n <= 0)
            return n < 0 && n != ERR_EOF ? n : ERR_EOF;
        left -= n;
    }
    return 0;
}

Track *Demuxer::track_by_id(uint32_t id)
{
    for (Track *t : tracks)
        if (t->id == id)
            return t;
    return nullptr;
}

// Called before a list grows, with the number about to be added. It allows about one sample per
// byte of file, so a 1000-byte file may describe 1016. With no file size, a moov of 100000 bytes
// allows 1048576 + 1600000 samples.
bool Demuxer::too_many(size_t more) const
{
    size_t total = more;
    for (const Track *t : tracks)
        total += t->samples.size();
    // Without a known file size, the claim is held to what the tables' own size makes plausible.
    const size_t limit = file_size > 0 ? static_cast<size_t>(file_size) + 16
                                       : (size_t{1} << 20) + 16 * moov_size;
    return total > std::min(kMaxSamples, limit);
}

// Reads `size` bytes from the current position into `buf`. A negative size, the mark of a box that
// runs to the end of the file, is refused, so a caller that accepts such boxes must work out the
// length first. After a failure `buf` may hold part of the data.
int Demuxer::load(int64_t size, int64_t limit, std::vector<uint8_t> &buf)
{
    if (size < 0 || size > limit)
        return ERR_INVALIDDATA;
    // With a known file size a false length is caught before anything is allocated.
    if (file_size > 0 && size > file_size - io_tell(pb))
        return ERR_EOF;
    buf.clear();
    // The buffer grows by 1 MiB per read. On a pipe a box that claims far more than it holds then
    // costs little more memory than the data that arrived.
    constexpr int64_t kStep = 1 << 20;
    for (int64_t done = 0; done < size;) {
        const int64_t n = std::min(kStep, size - done);
        buf.resize(done + n);
        // A short read reports the IO context's own error if it has one, else the end of the file.
        if (io_read(pb, buf.data() + done, static_cast<int>(n)) != n)
            return pb->error < 0 ? pb->error : ERR_EOF;
        done += n;
    }
    return 0;
}

// Unpacks three 5-bit letters, the first in the highest bits, each stored less 0x60. 0x15C7 holds
// 5, 14 and 7, which gives "eng".
std::string language_from_mdhd(uint16_t code)
{
    // Values below 0x400 are QuickTime's Macintosh language numbers rather than packed letters,
    // and 0x7FFF means unspecified. Both give an empty string, for which no language tag is set.
    if (code < 0x400 || code == 0x7FFF)
        return "";
    std::string l;
    for (int i = 2; i >= 0; i--)
        l += static_cast<char>(((code >> (5 * i)) & 0x1F) + 0x60);
    return l;
}

// The clean aperture (a centred size and the offset of its centre, as fractions) as whole rows
// and columns to crop; apertures that do not fit the picture are ignored.
void read_clean_aperture(Reader r, Track &t)
{
    // In box order: width, height, horizontal offset and vertical offset of the centre.
    double v[4];
    for (double &x : v) {
        const int32_t num = static_cast<int32_t>(r.u32()), den = static_cast<int32_t>(r.u32());
        if (den <= 0)
            return;
        x = double(num) / den;
    }
    // The picture size has to be known by now; parse_visual() reads it ahead of the child boxes.
    if (!r.ok() || !t.width || !t.height)
        return;
    // For a 1920x1088 picture with a 1920x1080 aperture and a vertical offset of -4, top is 4 - 4
    // = 0 and bottom is 1088 - 1080 - 0 = 8.
    const double left = (t.width - v[0]) / 2 + v[2], top = (t.height - v[1]) / 2 + v[3];
    const double right = t.width - v[0] - left, bottom = t.height - v[1] - top;
    // The range check comes before rounding, so that the conversions to uint32_t below cannot
    // receive a negative or oversized value.
    for (double x : {left, right, top, bottom})
        if (!(x >= 0 && x < 65536))
            return;
    const uint32_t crop[4] = {uint32_t(std::lround(top)), uint32_t(std::lround(bottom)),
                              uint32_t(std::lround(left)), uint32_t(std::lround(right))};
    // Strictly less, so at least one row and one column remain after cropping.
    if (uint64_t{crop[0]} + crop[1] < uint64_t(t.height) &&
        uint64_t{crop[2]} + crop[3] < uint64_t(t.width))
        memcpy(t.crop, crop, sizeof crop);
}

// `r` starts just after the entry's box header. The fixed fields take 78 bytes (24, then 4 for the
// size, then 50), and the child boxes follow.
void Demuxer::parse_visual(Reader r, Track &t)
{
    // Reserved bytes, the data reference index and predefined fields.
    r.skip(6 + 2 + 16);
    t.width = r.u16();
    t.height = r.u16();
    // Resolutions, a reserved word, the frame count, the 32-byte compressor name, the depth and a
    // predefined field.
    r.skip(4 + 4 + 4 + 2 + 32 + 2 + 2);
    Box b;
    // A damaged child box ends the loop without an error; what was read up to it is kept.
    while (next_box(r, &b) > 0) {
        switch (b.type) {
        case fourcc("avcC"):
        case fourcc("hvcC"):
        case fourcc("av1C"):
        case fourcc("vpcC"):
            // The box body is the extradata unchanged, its version bytes included.
            t.extradata.assign(b.body.data(), b.body.data() + b.body.left());
            break;
        case fourcc("clap"): read_clean_aperture(b.body, t); break;
        case fourcc("pasp"): {
            const uint32_t h = b.body.u32(), v = b.body.u32();
            // Rational holds ints, so terms above INT32_MAX are ignored, as are zero ones.
            if (b.body.ok() && h && v && h <= INT32_MAX && v <= INT32_MAX)
                t.sar = Rational{static_cast<int>(h), static_cast<int>(v)};
            break;
        }
        case fourcc("esds"): {
            // mp4v stands for any MPEG-4 visual object type, MJPEG among them.
            int ot = 0;
            // An object type with no known codec leaves the codec that the sample entry's own code
            // gave.
            if (parse_esds(b.body, &ot, &t.extradata) && codec_from_object_type(ot))
                t.codec_id = codec_from_object_type(ot);
            break;
        }
        default: break;
        }
    }
}

// In the flags, bit 0 is float, bit 1 big-endian and bit 2 signed. Signedness is looked at for 8
// bits alone; wider integers are taken as signed.
int lpcm_codec(uint32_t flags, int bits)
{
    const bool is_float = flags & 1, big = flags & 2;
    // A float of any depth other than 64 is taken as 32 bits.
    if (is_float)
        return bits == 64 ? (big ? CODEC_ID_PCM_F64BE : CODEC_ID_PCM_F64LE)
                          : (big ? CODEC_ID_PCM_F32BE : CODEC_ID_PCM_F32LE);
    switch (bits) {
    case 8: return (flags & 4) ? CODEC_ID_PCM_S8 : CODEC_ID_PCM_U8;
    case 16: return big ? CODEC_ID_PCM_S16BE : CODEC_ID_PCM_S16LE;
    case 24: return big ? CODEC_ID_PCM_S24BE : CODEC_ID_PCM_S24LE;
    case 32: return big ? CODEC_ID_PCM_S32BE : CODEC_ID_PCM_S32LE;
    // A depth such as 20 ends up here; create_stream() then warns of an unknown sample entry but
    // still makes the stream.
    default: return CODEC_ID_NONE;
    }
}

// Reads the version 0 fields first, then skips what version 1 adds or replaces the values with
// those of version 2. The child boxes start at a different offset for each version, so the version
// has to be dealt with before them.
void Demuxer::parse_sound(Reader r, Track &t)
{
    r.skip(6 + 2);
    const uint16_t version = r.u16();
    r.skip(2 + 4);
    t.channels = r.u16();
    t.bits = r.u16();
    r.skip(4);
    // The rate is 16.16 fixed point: 0xBB800000 gives 48000.
    t.sample_rate = static_cast<int>(r.u32() >> 16);
    if (version == 1) {
        // Version 1 adds four 32-bit counts of samples and bytes per packet, frame and sample;
        // none is used here.
        r.skip(16);
    } else if (version == 2) {
        r.skip(4);
        // Version 2 stores the rate as a 64-bit float. Its bits are read as an integer in file
        // byte order and then copied over a double.
        const uint64_t bits = r.u64();
        double rate;
        std::memcpy(&rate, &bits, sizeof rate);
        // The comparisons are also false for NaN, so an unusable rate becomes 0, at which
        // trim_audio_edit() does nothing.
        t.sample_rate = rate >= 1 && rate < INT32_MAX ? static_cast<int>(std::lround(rate)) : 0;
        // The cap is applied before the cast, so a huge 32-bit claim cannot turn into a negative
        // count.
        t.channels = static_cast<int>(std::min<uint32_t>(r.u32(), 64));
        r.skip(4);
        t.bits = static_cast<int>(std::min<uint32_t>(r.u32(), 64));
        t.lpcm_flags = r.u32();
        r.skip(8);
    }
    Box b;
    Reader children = r;
    while (next_box(children, &b) > 0) {
        switch (b.type) {
        case fourcc("esds"): {
            int ot = 0;
            if (parse_esds(b.body, &ot, &t.extradata) && codec_from_object_type(ot))
                t.codec_id = codec_from_object_type(ot);
            break;
        }
        case fourcc("wave"): { // QuickTime wraps the esds
            Box w;
            Reader wr = b.body;
            while (next_box(wr, &w) > 0)
                if (w.type == fourcc("esds")) {
                    int ot = 0;
                    if (parse_esds(w.body, &ot, &t.extradata) && codec_from_object_type(ot))
                        t.codec_id = codec_from_object_type(ot);
                }
            break;
        }
        case fourcc("dOps"): t.extradata = opus_head_from_dops(b.body); break;
        case fourcc("dfLa"):
            // Steps over the version and flags, which streaminfo_from_dfla() expects to be gone.
            b.body.skip(4);
            t.extradata = streaminfo_from_dfla(b.body);
            break;
        default: break;
        }
    }
    // These corrections come after the child boxes so that they have the last word. Only a version
    // 2 entry sets lpcm_flags, so an lpcm entry of another version is read as little-endian
    // integers, unsigned at 8 bits.
    if (t.entry == fourcc("lpcm"))
        t.codec_id = lpcm_codec(t.lpcm_flags, t.bits);
    else if (t.entry == fourcc("twos") && t.bits == 8)
        t.codec_id = CODEC_ID_PCM_S8;
    else if (t.entry == fourcc("Opus") || t.codec_id == CODEC_ID_OPUS)
        t.sample_rate = 48000; // Opus entries carry the rate of the input, not of the stream
}

// The first description defines the stream. The later ones are kept as a codec id and extradata,
// for samples that refer to them by index.
int Demuxer::parse_stsd(Reader r, Track &t)
{
    r.skip(4);
    const uint32_t count = r.u32();
    Box entry;
    // A track without a single sample entry fails the open, not just the track.
    if (!count || next_box(r, &entry) <= 0)
        return ERR_INVALIDDATA;
    t.entry = entry.type;
    t.codec_id = codec_from_entry(entry.type);
    parse_entry(entry.body, t);
    t.descriptions.push_back({t.codec_id, t.extradata});
    // Later descriptions matter only for the samples that name them; each is bounded by the box.
    for (uint32_t i = 1; i < count && i <= UINT16_MAX && next_box(r, &entry) > 0; i++) {
        // A scratch track takes the later entry's fields, so its size, channels and so on do not
        // overwrite those of the first. It needs the handler, by which parse_entry() picks the
        // layout. Stopping at UINT16_MAX keeps the indexes within Sample::description.
        Track other;
        other.handler = t.handler;
        other.codec_id = codec_from_entry(entry.type);
        parse_entry(entry.body, other);
        t.descriptions.push_back({other.codec_id, std::move(other.extradata)});
    }
    return 0;
}

void Demuxer::parse_entry(Reader r, Track &t)
{
    if (t.handler == fourcc("vide"))
        parse_visual(r, t);
    else if (t.handler == fourcc("soun"))
        parse_sound(r, t);
    else if (r.left() > 8) // text entries: what follows the reserved bytes and index
        t.extradata.assign(r.data() + 8, r.data() + r.left());
}

// A table of `count` entries of `entry_size` bytes must fit the box.
bool table_fits(const Reader &r, uint32_t count, size_t entry_size)
{
    // The product is taken in 64 bits; in 32, 0x40000000 entries of 4 bytes would come out as 0
    // and seem to fit.
    return static_cast<uint64_t>(count) * entry_size <= r.left();
}

// Stores the sample tables as they are, in whatever order the boxes come. build_samples() combines
// them later, once all are present.
int Demuxer::parse_stbl(Reader r, Track &t)
{
    Box b;
    int ret;
    while ((ret = next_box(r, &b)) > 0) {
        Reader &x = b.body;
        if (b.type == fourcc("stsd")) {
            if ((ret = parse_stsd(x, t)) < 0)
                return ret;
            continue;
        }
        // The boxes let through all open with a version and flags, which the reads below depend
        // on.
        if (b.type != fourcc("stsz") && b.type != fourcc("stz2") && b.type != fourcc("stts") &&
            b.type != fourcc("ctts") && b.type != fourcc("stss") && b.type != fourcc("stsc") &&
            b.type != fourcc("stco") && b.type != fourcc("co64"))
            continue;
        const uint8_t version = x.u8();
        x.skip(3);
        if (b.type == fourcc("stsz")) {
            t.sample_size = x.u32();
            t.sample_count = x.u32();
            // Stored sizes must fit the box before memory is taken for them. With a constant size
            // the count has no bytes behind it, and is held in check later by too_many().
            if (!t.sample_size) {
                if (!table_fits(x, t.sample_count, 4))
                    return ERR_INVALIDDATA;
                t.sizes.resize(t.sample_count);
                for (uint32_t &v : t.sizes)
                    v = x.u32();
            }
            continue;
        }
        if (b.type == fourcc("stz2")) {
            x.skip(3);
            const uint8_t field = x.u8();
            t.sample_count = x.u32();
            // Compared in bits, as 4-bit sizes share bytes: three of them need 12 bits and fit in
            // 2 bytes.
            if ((field != 4 && field != 8 && field != 16) ||
                static_cast<uint64_t>(t.sample_count) * field > uint64_t{x.left()} * 8)
                return ERR_INVALIDDATA;
            t.sizes.resize(t.sample_count);
            // With 4-bit fields an even sample reads a new byte and takes its high half; the odd
            // one after it takes the low half of that same byte through data()[-1]. The byte 0x5A
            // gives the sizes 5 and 10.
            for (uint32_t i = 0; i < t.sample_count; i++) {
                if (field == 16)
                    t.sizes[i] = x.u16();
                else if (field == 8)
                    t.sizes[i] = x.u8();
                else
                    t.sizes[i] = (i & 1) ? (x.data()[-1] & 0xF) : ((x.u8() >> 4) & 0xF);
            }
            continue;
        }
        const uint32_t count = x.u32();
        // Bytes per entry: three 32-bit fields for stsc, one 64-bit position for co64, one 32-bit
        // value for stss and stco, and two 32-bit fields for stts and ctts.
        const size_t entry = b.type == fourcc("stsc")                                   ? 12
                             : b.type == fourcc("co64")                                 ? 8
                             : b.type == fourcc("stss") || b.type == fourcc("stco") ? 4
                                                                                        : 8;
        if (!table_fits(x, count, entry))
            return ERR_INVALIDDATA;
        for (uint32_t i = 0; i < count; i++) {
            switch (b.type) {
            case fourcc("stts"): {
                // Read into variables first, because C++ does not fix the order in which call
                // arguments are evaluated.
                const uint32_t n = x.u32(), d = x.u32();
                t.stts.emplace_back(n, d);
                break;
            }
            case fourcc("ctts"): {
                const uint32_t n = x.u32(), o = x.u32();
                // Version 0 offsets are unsigned and are capped to fit the signed field; in
                // version 1 the same bits are a signed number.
                t.ctts.emplace_back(n, version ? static_cast<int32_t>(o)
                                               : static_cast<int32_t>(std::min<uint32_t>(o, INT32_MAX)));
                break;
            }
            case fourcc("stss"): t.stss.push_back(x.u32()); break;
            case fourcc("stsc"): {
                const uint32_t f = x.u32(), n = x.u32(), d = x.u32();
                t.stsc.push_back({f, n, d});
                break;
            }
            case fourcc("stco"): t.chunks.push_back(x.u32()); break;
            case fourcc("co64"): t.chunks.push_back(x.u64()); break;
            default: break;
            }
        }
        if (b.type == fourcc("stss"))
            t.has_stss = true;
    }
    // Not simply 0: a child box that next_box() could not read makes the whole track fail.
    return ret;
}

int Demuxer::parse_mdia(Reader r, Track &t)
{
    Box b;
    int ret;
    while ((ret = next_box(r, &b)) > 0) {
        Reader &x = b.body;
        if (b.type == fourcc("mdhd")) {
            const uint8_t version = x.u8();
            // Creation and modification times, of 8 bytes each in version 1 and 4 in version 0.
            x.skip(3 + (version == 1 ? 16 : 8));
            t.timescale = x.u32();
            t.duration = version == 1 ? x.u64() : x.u32();
            t.language = language_from_mdhd(x.u16());
        } else if (b.type == fourcc("hdlr")) {
            // Version and flags, then a predefined field.
            x.skip(8);
            t.handler = x.u32();
        } else if (b.type == fourcc("minf")) {
            Box m;
            // The loop shares `ret` with the outer one, so an error that ends it has to be checked
            // before the outer loop overwrites it.
            while ((ret = next_box(x, &m)) > 0)
                if (m.type == fourcc("stbl") && (ret = parse_stbl(m.body, t)) < 0)
                    return ret;
            if (ret < 0)
                return ret;
        }
    }
    return ret;
}

// Applies the empty edits at the start and the first media edit after them, which together become
// a delay, a start and a length. Anything later is logged and left out.
int Demuxer::parse_elst(Reader r, Track &t)
{
    const uint8_t version = r.u8();
    r.skip(3);
    const uint32_t count = r.u32();
    // Per entry a duration and a media time of 8 or 4 bytes each, and a 4-byte rate.
    if (!table_fits(r, count, version == 1 ? 20 : 12))
        return ERR_INVALIDDATA;
    bool media_seen = false;
    for (uint32_t i = 0; i < count; i++) {
        const uint64_t duration = version == 1 ? r.u64() : r.u32();
        // The cast through int32_t extends the sign, so 0xFFFFFFFF of version 0 becomes the -1
        // that marks an empty edit.
        const int64_t media_time = version == 1 ? static_cast<int64_t>(r.u64())
                                                : static_cast<int32_t>(r.u32());
        r.skip(4);
        if (media_time == -1 && !media_seen) {
            // Several empty edits add up. The cap on each keeps the sum within 64 bits for as many
            // entries as a moov of limited size can hold.
            t.empty_edit += static_cast<int64_t>(std::min<uint64_t>(duration, INT32_MAX));
        } else if (!media_seen) {
            // Negative media times other than a leading -1 count as a start at 0.
            t.media_start = std::max<int64_t>(0, media_time);
            // A duration of 0 or a very large one leaves -1, so nothing is cut at the end.
            if (duration > 0 && duration < static_cast<uint64_t>(INT32_MAX))
                t.edit_duration = static_cast<int64_t>(duration);
            media_seen = true;
        } else {
            log_message(s, LOG_VERBOSE, "Edit list of track %u has more edits than are applied\n",
                        t.id);
            break;
        }
    }
    return 0;
}

int Demuxer::parse_trak(Reader r, Track &t)
{
    Box b;
    int ret;
    while ((ret = next_box(r, &b)) > 0) {
        Reader &x = b.body;
        if (b.type == fourcc("tkhd")) {
            const uint8_t version = x.u8();
            const uint32_t flags = x.u24();
            t.enabled = flags & 1;
            // The creation and modification times come before the id, and their width depends on
            // the version.
            x.skip(version == 1 ? 16 : 8);
            t.id = x.u32();
            // Reserved, duration, reserved, layer, group, volume, reserved; then the matrix.
            x.skip(4 + (version == 1 ? 8 : 4) + 16);
            // Read into a copy first, so a tkhd that is cut short leaves the identity matrix in
            // place.
            int32_t m[9];
            for (int32_t &v : m)
                v = static_cast<int32_t>(x.u32());
            if (x.ok())
                memcpy(t.matrix, m, sizeof m);
        } else if (b.type == fourcc("mdia")) {
            if ((ret = parse_mdia(x, t)) < 0)
                return ret;
        } else if (b.type == fourcc("edts")) {
            Box e;
            // A damaged child of edts or tref is passed over, while one directly in the trak makes
            // parse_trak() fail.
            while (next_box(x, &e) > 0)
                if (e.type == fourcc("elst") && (ret = parse_elst(e.body, t)) < 0)
                    return ret;
        } else if (b.type == fourcc("udta")) {
            // The stream does not exist yet, so the tags wait in the track until create_stream()
            // sets them on it.
            if ((ret = read_udta(nullptr, x, &t.metadata)) < 0)
                return ret;
        } else if (b.type == fourcc("tref")) {
            Box e;
            while (next_box(x, &e) > 0)
                if (e.type == fourcc("chap") && e.body.left() >= 4)
                    t.chapter_ref = e.body.u32();
        }
    }
    return ret;
}

int Demuxer::parse_moov(Reader r)
{
    Box b;
    int ret;
    while ((ret = next_box(r, &b)) > 0) {
        Reader &x = b.body;
        if (b.type == fourcc("mvhd")) {
            const uint8_t version = x.u8();
            x.skip(3 + (version == 1 ? 16 : 8));
            movie_timescale = x.u32();
            movie_duration = version == 1 ? x.u64() : x.u32();
        } else if (b.type == fourcc("trak")) {
            // Reached before the allocation, so a file made of countless empty trak boxes is
            // stopped here.
            if (tracks.size() >= kMaxTracks)
                return ERR_INVALIDDATA;
            auto *t = new (std::nothrow) Track;
            if (!t)
                return -ENOMEM;
            // Put in the list before it is parsed, so that ~Demuxer() frees it even when
            // parse_trak() fails.
            tracks.push_back(t);
            if ((ret = parse_trak(x, *t)) < 0)
                return ret;
        } else if (b.type == fourcc("udta")) {
            if ((ret = read_udta(s, x, &s->metadata)) < 0)
                return ret;
        } else if (b.type == fourcc("meta")) {
            // A meta box directly in moov reads like one inside udta.
            Writer w;
            // next_box() has already taken the header off, so the box is written again with one
            // for read_udta() to find as a child.
            const size_t at = w.begin(fourcc("meta"));
            w.append(x.data(), x.left());
            w.end(at);
            Reader wrapped(w.bytes.data(), w.bytes.size());
            if ((ret = read_udta(s, wrapped, &s->metadata)) < 0)
                return ret;
        } else if (b.type == fourcc("mvex")) {
            Box e;
            while (next_box(x, &e) > 0) {
                if (e.type != fourcc("trex"))
                    continue;
                e.body.skip(4);
                // The track has to be known already: a trex that comes before its trak is passed
                // over.
                Track *t = track_by_id(e.body.u32());
                if (!t)
                    continue;
                // Skips the default sample description index.
                e.body.skip(4);
                t->def_duration = e.body.u32();
                t->def_size = e.body.u32();
                t->def_flags = e.body.u32();
            }
        }
    }
    // It is the divisor when movie times are rescaled, so 0 cannot be left in place.
    if (!movie_timescale)
        movie_timescale = 1000;
    return ret;
}

// Samples from the tables: chunk positions from stco, samples per chunk from stsc, sizes from
// stsz, decoding times from stts, offsets from ctts, sync samples from stss.
int Demuxer::build_samples(Track &t)
{
    // Follows from create_stream(). Chapter lists go without that call, so their block_align is 0
    // and they are read sample by sample.
    const bool pcm = t.block_align > 0;
    uint32_t total = t.sample_count;
    // PCM frames must fit the file, and make no more packets than its bytes allow.
    if (pcm && file_size > 0)
        total = static_cast<uint32_t>(std::min<int64_t>(total, file_size / t.block_align));
    // Keeps `index` within `sizes` when sizes are stored one by one.
    if (!t.sample_size && t.sizes.size() < total)
        total = static_cast<uint32_t>(t.sizes.size());
    // For PCM this estimates packets rather than frames. With 4-byte frames a packet holds 16384,
    // so 100 chunks with 1000000 frames count as 100 + 61 = 161.
    if (too_many(pcm ? t.chunks.size() + total / std::max(1, int(kPcmPacketBytes / t.block_align))
                     : total)) {
        log_message(s, LOG_ERROR, "Track %u describes more samples than the file holds\n", t.id);
        return ERR_INVALIDDATA;
    }
    // The places in stts, ctts and stss carry over from chunk to chunk, because their runs do not
    // line up with chunks.
    size_t stts_i = 0, ctts_i = 0, stss_i = 0;
    uint32_t stts_left = t.stts.empty() ? 0 : t.stts[0].first;
    uint32_t ctts_left = t.ctts.empty() ? 0 : t.ctts[0].first;
    // The step used when there is no stts at all; otherwise the last step read is repeated after
    // the table runs out.
    uint32_t last_delta = 1;
    int64_t dts = 0;
    // Decoding-time step of the next sample.
    auto next_delta = [&]() -> uint32_t {
        // A loop rather than a single step, as runs with a count of 0 may follow each other.
        while (stts_left == 0 && stts_i + 1 < t.stts.size())
            stts_left = t.stts[++stts_i].first;
        if (stts_left) {
            stts_left--;
            last_delta = t.stts[stts_i].second;
        }
        return last_delta;
    };
    // The sum of the next `n` steps, a run at a time.
    auto advance = [&](uint32_t n) -> int64_t {
        // With the runs (3, 10) and (5, 20), advancing by 4 gives 3 * 10 + 1 * 20 = 50 and leaves
        // 4 in the second run. Going by runs keeps large PCM chunks cheap.
        int64_t sum = 0;
        while (n) {
            while (stts_left == 0 && stts_i + 1 < t.stts.size())
                stts_left = t.stts[++stts_i].first;
            // Past the end of the table the remaining steps all repeat the last one.
            if (!stts_left)
                return sum + int64_t{n} * last_delta;
            const uint32_t take = std::min(n, stts_left);
            last_delta = t.stts[stts_i].second;
            sum += int64_t{take} * last_delta;
            stts_left -= take;
            n -= take;
        }
        return sum;
    };
    auto next_cts = [&]() -> int32_t {
        while (ctts_left == 0 && ctts_i + 1 < t.ctts.size())
            ctts_left = t.ctts[++ctts_i].first;
        // Samples past the end of ctts have no offset, unlike steps, where the last one is
        // repeated.
        if (!ctts_left)
            return 0;
        ctts_left--;
        return t.ctts[ctts_i].second;
    };
    uint32_t index = 0; // samples taken
    for (size_t e = 0; e < t.stsc.size() && index < total; e++) {
        const StscEntry &entry = t.stsc[e];
        const uint64_t first = entry.first_chunk;
        // With first chunks 1 and 4 and 10 chunks in all, the entries cover chunks 1 to 3 and 4 to
        // 10.
        const uint64_t last = e + 1 < t.stsc.size() ? uint64_t{t.stsc[e + 1].first_chunk} - 1
                                                    : t.chunks.size();
        // Guards the chunks[c - 1] lookup below. An entry with the same first chunk as the next
        // one has first == last + 1; it covers nothing and passes without a warning.
        if (first == 0 || last > t.chunks.size() || first > last + 1 || !entry.samples) {
            if (first == 0 || first > last + 1)
                log_message(s, LOG_WARNING, "Invalid sample-to-chunk entry in track %u\n", t.id);
            continue;
        }
        // Stored from 1, used from 0. A number outside the stsd entries falls back to the first
        // description.
        const auto description = static_cast<uint16_t>(
            entry.description >= 1 && entry.description <= t.descriptions.size()
                ? entry.description - 1
                : 0);
        for (uint64_t c = first; c <= last && index < total; c++) {
            int64_t pos = static_cast<int64_t>(t.chunks[c - 1]);
            if (pcm) {
                // A chunk of PCM frames becomes packets of whole frames.
                const uint32_t frames = std::min<uint32_t>(entry.samples, total - index);
                uint32_t done = 0;
                while (done < frames) {
                    // At least one frame per packet, so the loop moves on for any frame size. A
                    // chunk of 40000 frames of 4 bytes becomes packets of 16384, 16384 and 7232
                    // frames.
                    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(
                        frames - done, std::max<int64_t>(1, kPcmPacketBytes / t.block_align)));
                    const int64_t bytes = int64_t{n} * t.block_align;
                    t.samples.push_back(
                        {pos, static_cast<uint32_t>(bytes), n, dts, 0, true, description});
                    dts += advance(n);
                    pos += bytes;
                    done += n;
                }
                index += frames;
                continue;
            }
            // Samples of a chunk lie back to back, so each position is the one before plus its
            // size.
            for (uint32_t k = 0; k < entry.samples && index < total; k++, index++) {
                const uint32_t size = t.sample_size ? t.sample_size : t.sizes[index];
                bool key = !t.has_stss;
                // `index` counts from 0 and stss from 1, hence the + 1. The place in stss only
                // moves forward, which makes the whole walk linear.
                while (stss_i < t.stss.size() && t.stss[stss_i] < index + 1)
                    stss_i++;
                if (stss_i < t.stss.size() && t.stss[stss_i] == index + 1)
                    key = true;
                // next_delta() and next_cts() use up table entries, so both have to be called
                // exactly once for each sample.
                const uint32_t delta = next_delta();
                t.samples.push_back({pos, size, delta, dts, next_cts(), key, description});
                dts += delta;
                pos += size;
            }
        }
    }
    return 0;
}

// Adds the samples of one track's fragment. The tfhd has to come first, since it names the track;
// tfdt and trun boxes ahead of it are ignored.
int Demuxer::parse_traf(Reader r, int64_t moof_pos)
{
    Box b;
    Track *t = nullptr;
    // Without an explicit base in tfhd, data offsets count from the first byte of the moof box
    // header.
    int64_t base = moof_pos;
    uint32_t def_duration = 0, def_size = 0, def_flags = 0;
    uint16_t description = 0;
    int ret;
    while ((ret = next_box(r, &b)) > 0) {
        Reader &x = b.body;
        if (b.type == fourcc("tfhd")) {
            x.skip(1);
            const uint32_t flags = x.u24();
            t = track_by_id(x.u32());
            // Fragments of tracks that the moov does not list are left out, which is not an error.
            if (!t)
                return 0;
            // Defaults come from trex, and tfhd may replace them one by one. Its optional fields
            // are packed in flag order, so the reads below must stay in this order, including
            // those whose flag is the only reason to read.
            def_duration = t->def_duration;
            def_size = t->def_size;
            def_flags = t->def_flags;
            // The cap leaves room for the offsets and sizes added later.
            if (flags & 0x1)
                base = static_cast<int64_t>(std::min<uint64_t>(x.u64(), INT64_MAX / 2));
            if (flags & 0x2) {
                const uint32_t d = x.u32();
                description = static_cast<uint16_t>(d >= 1 && d <= t->descriptions.size() ? d - 1 : 0);
            }
            if (flags & 0x8)
                def_duration = x.u32();
            if (flags & 0x10)
                def_size = x.u32();
            if (flags & 0x20)
                def_flags = x.u32();
        } else if (b.type == fourcc("tfdt") && t) {
            const uint8_t version = x.u8();
            x.skip(3);
            const uint64_t d = version == 1 ? x.u64() : x.u32();
            // Replaces the running time. A fragment without a tfdt goes on from where the previous
            // one ended.
            t->next_fragment_dts = static_cast<int64_t>(std::min<uint64_t>(d, INT64_MAX / 4));
        } else if (b.type == fourcc("trun") && t && t->stream_index >= 0) {
            x.skip(1);
            const uint32_t flags = x.u24();
            const uint32_t count = x.u32();
            int64_t pos = base;
            // The data offset is signed: data may lie before the base.
            if (flags & 0x1)
                pos += static_cast<int32_t>(x.u32());
            // Flags given for the first sample alone; they win over both the default and a
            // per-sample value.
            uint32_t first_flags = def_flags;
            const bool has_first = flags & 0x4;
            if (has_first)
                first_flags = x.u32();
            // Bytes per sample: 4 for each of duration, size, flags and offset that is present.
            // Flags 0x305 have bits 8 and 9 set, so 8 bytes.
            const size_t per = 4 * (((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) +
                                    ((flags >> 11) & 1));
            // When `per` is 0 the samples take no bytes in the box and the count could be
            // anything; too_many() is then the limit that stops it.
            if ((per && !table_fits(x, count, per)) || too_many(count) || !x.ok())
                return ERR_INVALIDDATA;
            for (uint32_t i = 0; i < count; i++) {
                const uint32_t duration = (flags & 0x100) ? x.u32() : def_duration;
                const uint32_t size = (flags & 0x200) ? x.u32() : def_size;
                uint32_t sflags = (flags & 0x400) ? x.u32() : def_flags;
                if (i == 0 && has_first)
                    sflags = first_flags;
                const int32_t cts = (flags & 0x800) ? static_cast<int32_t>(x.u32()) : 0;
                // 0x10000 is the non-sync flag, so samples without any flags count as key.
                const bool key = !(sflags & 0x10000);
                t->samples.push_back(
                    {pos, size, duration, t->next_fragment_dts, cts, key, description});
                t->next_fragment_dts += duration;
                pos += size;
            }
        }
    }
    return ret;
}

// `moof_pos` is the position of the box header, not of the body in `r`. Samples added before a
// damaged traf stay in the lists.
int Demuxer::parse_moof(Reader r, int64_t moof_pos)
{
    Box b;
    int ret;
    while ((ret = next_box(r, &b)) > 0)
        if (b.type == fourcc("traf") && (ret = parse_traf(b.body, moof_pos)) < 0)
            return ret;
    return ret;
}

// Takes the mfra entries of the streams' tracks, and reads the last indexed fragment for the
// duration. An index that does not lead to fragments is dropped and every fragment scanned.
int Demuxer::use_fragment_index(const std::vector<zm::mov::FragmentEntry> &index)
{
    // Entries for tracks without a stream are dropped, as they would lead seeks by times no stream
    // uses.
    for (const zm::mov::FragmentEntry &e : index)
        if (Track *t = track_by_id(e.track_id); t && t->stream_index >= 0)
            t->tfra.emplace_back(e.time, e.moof_pos);
    int64_t last = -1;
    bool before_fragments = false;
    for (const Track *t : tracks)
        if (!t->tfra.empty()) {
            last = std::max(last, t->tfra.back().second);
            // An entry that points before the first moof the scan found cannot belong to this
            // file's fragments.
            before_fragments |= t->tfra.front().second < first_fragment_pos;
        }
    if (first_fragment_pos < 0 || last < 0) {
        lazy = false;
        return 0;
    }
    int ret = before_fragments ? ERR_INVALIDDATA : 0;
    if (!ret) {
        // Seeds the decoding time from the index, which matters for a fragment without a tfdt. If
        // there is one, parse_traf() overwrites this.
        for (Track *t : tracks)
            for (const auto &[time, pos] : t->tfra)
                if (pos == last)
                    t->next_fragment_dts = time;
        ret = load_fragment_at(last);
    }
    // Running out of memory is the one error passed on; the others mean a bad index, and the file
    // can still be scanned.
    if (ret == -ENOMEM)
        return ret;
    if (ret < 0) {
        log_message(s, LOG_WARNING, "The fragment index (mfra) does not match the file; "
                    "fragments are scanned\n");
        return rescan_fragments();
    }
    for (const Track *t : tracks) {
        if (t->stream_index < 0 || t->samples.size() <= t->moov_samples)
            continue;
        // The last fragment's final sample gives the end of the track without reading the
        // fragments in between.
        const Sample &end = t->samples.back();
        lazy_end = std::max(lazy_end, rescale(end.dts + t->shift + end.duration, TIME_BASE,
                                              t->timescale));
    }
    // The trial read is undone, so that packets start with the first fragment and not the last.
    drop_fragment_samples();
    scan_pos = first_fragment_pos;
    scanned = false;
    return 0;
}

// Reads the fragment of the moof at `pos`, which the index gave: it must lie among the
// fragments and be a moof.
int Demuxer::load_fragment_at(int64_t pos)
{
    // Index positions come from the file, so they are checked against the known fragment range
    // before the seek.
    if (pos < first_fragment_pos || (file_size > 0 && pos >= file_size) ||
        io_seek(pb, pos, IO_SEEK_SET) < 0)
        return ERR_INVALIDDATA;
    uint32_t type;
    int64_t size;
    int hl;
    if (read_box_header(pb, &type, &size, &hl) < 0 || type != fourcc("moof") || size < 0)
        return ERR_INVALIDDATA;
    std::vector<uint8_t> buf;
    int ret = load(size, kMaxMoof, buf);
    if (ret < 0)
        return ret == -ENOMEM ? ret : ERR_INVALIDDATA;
    if ((ret = parse_moof(Reader(buf.data(), buf.size()), pos)) < 0)
        return ret;
    // Scanning goes on right behind this moof, so the fragments after it load in file order. An
    // earlier scan may already have reached the end, hence the reset of `scanned`.
    scan_pos = pos + hl + size;
    scanned = false;
    return 0;
}

// Back to the sample tables' samples, the fragments to be read again.
void Demuxer::drop_fragment_samples()
{
    for (Track *t : tracks) {
        // resize() keeps the sample tables' samples at the front; the fragments' ones were all
        // added after them.
        t->samples.resize(t->moov_samples);
        t->cursor = std::min(t->cursor, t->samples.size());
        t->next_fragment_dts = 0;
    }
}

// Without a usable index: every fragment is read now, as for files without one.
int Demuxer::rescan_fragments()
{
    // Clearing this sends later seeks to place_cursors(), which also keeps seek_fragment() from
    // coming back here.
    lazy = false;
    drop_fragment_samples();
    // Packets start over from the first sample unless the caller places the cursors afterwards, as
    // a seek does.
    for (Track *t : tracks)
        t->cursor = 0;
    scan_pos = first_fragment_pos;
    scanned = false;
    return scan_top_level(false);
}

// A stream being read whose loaded samples are all delivered.
bool Demuxer::track_ran_out() const
{
    // Discarded streams are left out; their cursors stand still, and an empty one would make
    // read_packet() load all remaining fragments.
    for (const Track *t : tracks)
        if (t->stream_index >= 0 && t->cursor >= t->samples.size() &&
            s->streams[t->stream_index]->discard < DISCARD_ALL)
            return true;
    return false;
}

// A turned or mirrored track's tkhd matrix becomes the stream's display matrix; the identity
// (or a translation only) shows the picture as it is.
int export_display_matrix(const Track &t, CodecParameters *par)
{
    // Row by row, with 0x10000 as 1.0. Elements 0, 1, 3 and 4 turn and scale; 6 and 7 are the
    // translation, which is not looked at.
    const int32_t *m = t.matrix;
    if (m[0] == 0x10000 && m[1] == 0 && m[3] == 0 && m[4] == 0x10000)
        return 0;
    return zm::detail::add_display_matrix(par, m);
}

// Makes the stream of a track and sets the track's stream_index, shift and block_align, on which
// build_samples() and the packet code depend. Returning 0 with stream_index still -1 means the
// track is skipped.
int Demuxer::create_stream(Track &t)
{
    int type;
    if (t.handler == fourcc("vide"))
        type = MEDIA_TYPE_VIDEO;
    else if (t.handler == fourcc("soun"))
        type = MEDIA_TYPE_AUDIO;
    else if (t.handler == fourcc("sbtl") || t.handler == fourcc("text") ||
             t.handler == fourcc("subt"))
        type = MEDIA_TYPE_SUBTITLE;
    else
        return 0;
    // The time scale becomes the denominator of an int Rational and a divisor, so both 0 and
    // values above INT32_MAX are unusable.
    if (!t.timescale || t.timescale > INT32_MAX) {
        log_message(s, LOG_WARNING, "Track %u has no valid time scale; skipped\n", t.id);
        return 0;
    }
    Stream *st = new_stream(s);
    if (!st)
        return -ENOMEM;
    t.stream_index = st->index;
    // The mask keeps the id from turning negative in an int.
    st->id = static_cast<int>(t.id & INT32_MAX);
    st->time_base = Rational{1, static_cast<int>(t.timescale)};
    st->duration = t.duration < INT64_MAX / 2 ? static_cast<int64_t>(t.duration) : NOPTS;
    CodecParameters *par = st->codecpar;
    par->codec_type = type;
    par->codec_id = t.codec_id;
    // 'avc1', read from the file as 0x61766331, becomes 0x31637661.
    par->codec_tag = __builtin_bswap32(t.entry); // codec tags are kept lowest byte first
    if (t.codec_id == CODEC_ID_NONE)
        log_message(s, LOG_WARNING, "Unknown sample entry '%s' in track %u\n",
                    fourcc_text(t.entry).c_str(), t.id);
    if (!t.extradata.empty() &&
        zm::detail::copy_extradata(&par->extradata, &par->extradata_size, t.extradata.data(),
                                   static_cast<int>(t.extradata.size())) < 0)
        return -ENOMEM;
    if (type == MEDIA_TYPE_VIDEO) {
        par->width = t.width;
        par->height = t.height;
        // Square pixels are not exported, so the ratio then keeps its unset value.
        if (t.sar.num > 0 && t.sar.num != t.sar.den)
            st->sample_aspect_ratio = par->sample_aspect_ratio = t.sar;
        if (int ret = export_display_matrix(t, par); ret < 0)
            return ret;
        if ((t.crop[0] | t.crop[1] | t.crop[2] | t.crop[3]) &&
            zm::detail::add_frame_cropping(par, t.crop) < 0)
            return -ENOMEM;
    } else if (type == MEDIA_TYPE_AUDIO) {
        par->sample_rate = t.sample_rate;
        // A count of 0 gets a one-channel layout.
        layout_default(&par->ch_layout, std::clamp(t.channels, 1, 64));
        par->bits_per_coded_sample = t.bits;
        // Two channels of 16-bit PCM give 4.
        t.block_align = pcm_block_align(par->codec_id, par->ch_layout.nb_channels);
        par->block_align = t.block_align;
        // The pre-skip of an OpusHead header, low byte first: 0x38 0x01 is 312.
        if (t.codec_id == CODEC_ID_OPUS && t.extradata.size() >= 12)
            par->initial_padding = t.extradata[10] | t.extradata[11] << 8;
    }
    if (!t.language.empty() && t.language != "und")
        dict_set(&st->metadata, "language", t.language.c_str(), 0);
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(t.metadata, e));)
        dict_set(&st->metadata, e->key, e->value, 0);
    if (!t.enabled)
        st->disposition &= ~DISPOSITION_DEFAULT;
    // Edit lists: an empty edit delays the track, a media start cuts its beginning.
    t.shift = rescale(t.empty_edit, t.timescale, movie_timescale) - t.media_start;
    // After the shift is set, since the discard position is worked out from it.
    if (type == MEDIA_TYPE_AUDIO)
        trim_audio_edit(t, st);
    return 0;
}

// An audio edit that starts past the priming or ends before the padding trims them through the
// stream's skip and discard counts. Opus skips its pre-skip itself, from its header.
void Demuxer::trim_audio_edit(const Track &t, Stream *st)
{
    zm::detail::StreamInternal *sti = zm::detail::stream_internal(st);
    const int rate = st->codecpar->sample_rate;
    // A media time from the file far past any real track would overflow the sums below.
    if (rate <= 0 || t.media_start > INT32_MAX)
        return;
    // With a media start of 1024 the shift puts the first sample at -1024; skipping 1024 samples
    // makes the output begin at 0, or at the end of an empty edit.
    if (t.media_start > 0 && st->codecpar->codec_id != CODEC_ID_OPUS)
        sti->skip_samples = rescale(t.media_start, rate, t.timescale);
    if (t.edit_duration >= 0) {
        // The edit's end in media time; adding the shift moves it to stream time. At rate and
        // scale 48000, a start of 1024 and 10000 ms give 481024, less 1024 is 480000.
        const int64_t end = t.media_start + rescale(t.edit_duration, t.timescale, movie_timescale);
        sti->first_discard_sample = rescale(end + t.shift, rate, t.timescale);
        // Everything from the first discarded sample on is dropped, however long the track goes
        // on.
        sti->last_discard_sample = INT64_MAX;
    }
}

// Text tracks that another track names in its tref 'chap' hold chapter titles.
void Demuxer::mark_chapter_tracks()
{
    // Has to run before create_stream(), since the mark is what keeps a title track from becoming
    // a stream. A track that names itself, or one of another kind such as video, is not marked.
    for (const Track *t : tracks) {
        Track *list = t->chapter_ref ? track_by_id(t->chapter_ref) : nullptr;
        if (list && list != t &&
            (list->handler == fourcc("text") || list->handler == fourcc("sbtl")))
            list->chapter_list = true;
    }
}

// Each sample is a chapter: a 16-bit length and the title, shown until the next one. Read on
// seekable inputs only, and only when the file has no Nero chapters.
int Demuxer::read_chapter_track(const Track &t)
{
    // A chapter_count above 0 here means the moov's user data has already given chapters, and
    // those win.
    if (!pb->seekable || s->chapter_count || !t.timescale || t.timescale > INT32_MAX)
        return 0;
    constexpr size_t kMaxChapters = 4096;
    const Rational tb = {1, static_cast<int>(t.timescale)};
    // Room for the length and 1024 bytes of title; longer titles are cut.
    uint8_t buf[2 + 1024];
    for (size_t i = 0; i < t.samples.size() && i < kMaxChapters; i++) {
        const Sample &smp = t.samples[i];
        const int want = static_cast<int>(std::min<uint32_t>(smp.size, sizeof buf));
        // The read position is left wherever the last title ended; scan_top_level() goes back to
        // scan_pos before its next box.
        if (want < 2 || io_seek(pb, smp.pos, IO_SEEK_SET) < 0 || io_read(pb, buf, want) != want) {
            log_message(s, LOG_WARNING, "Chapter %zu of track %u cannot be read\n", i, t.id);
            break;
        }
        // The stored length is held to the bytes actually read. A 12-byte sample with length 5
        // gives a 5-byte title, and what follows it is ignored.
        const size_t len = std::min<size_t>(size_t{buf[0]} << 8 | buf[1], size_t(want - 2));
        const std::string title(reinterpret_cast<const char *>(buf + 2), len);
        const int64_t start = smp.dts + t.shift;
        // The next sample's start rather than this one's duration, so no gaps arise; the duration
        // serves for the last one alone.
        const int64_t end = i + 1 < t.samples.size() ? t.samples[i + 1].dts + t.shift
                                                     : start + smp.duration;
        if (!new_chapter(s, static_cast<int64_t>(i), tb, start, end, title.c_str()))
            return -ENOMEM;
    }
    return 0;
}

// Boxes at the top of the file: all of them (seekable inputs), or up to the next samples.
int Demuxer::scan_top_level(bool until_samples)
{
    // Serves the open as well as later reads. With `until_samples` it returns after one mdat,
    // which on fragmented files means one fragment at a time. Truncated or damaged input ends the
    // scan with `scanned` set and 0, so what was loaded can still be played.
    std::vector<uint8_t> buf;
    for (;;) {
        if (int ret = advance_to(scan_pos); ret < 0)
            return ret;
        uint32_t type;
        int64_t size;
        int hl;
        int ret = read_box_header(pb, &type, &size, &hl);
        if (ret == ERR_EOF) {
            scanned = true;
            return 0;
        }
        if (ret < 0) {
            log_message(s, LOG_WARNING, "Damaged box at %lld; the file is read up to it\n",
                        static_cast<long long>(scan_pos));
            scanned = true;
            return 0;
        }
        const int64_t body = scan_pos + hl;
        // A negative size marks a box that runs to the end of the file.
        const int64_t end = size < 0 ? (file_size > 0 ? file_size : INT64_MAX) : body + size;
        // A second moov is stepped over, as the tracks are built once.
        if (type == fourcc("moov") && !have_moov) {
            // On a pipe a moov without a size gives a negative length here, which load() refuses.
            if ((ret = load(size < 0 ? file_size - body : size, kMaxMoov, buf)) < 0) {
                log_message(s, LOG_ERROR, "The moov box is cut short or too large\n");
                return ret == -ENOMEM ? ret : ERR_INVALIDDATA;
            }
            // Set ahead of build_samples(), whose sample limit on pipes depends on it.
            moov_size = buf.size();
            if ((ret = parse_moov(Reader(buf.data(), buf.size()))) < 0)
                return ret;
            mark_chapter_tracks();
            // create_stream() comes first for each track because it decides whether the track is
            // PCM. Chapter lists get samples but no stream.
            for (Track *t : tracks)
                if ((!t->chapter_list && (ret = create_stream(*t)) < 0) ||
                    ((t->stream_index >= 0 || t->chapter_list) && (ret = build_samples(*t)) < 0))
                    return ret;
            for (Track *t : tracks)
                t->moov_samples = t->samples.size();
            for (const Track *t : tracks)
                if (t->chapter_list && (ret = read_chapter_track(*t)) < 0)
                    return ret;
            have_moov = true;
        } else if (type == fourcc("moof") && have_moov) {
            if (first_fragment_pos < 0)
                first_fragment_pos = scan_pos;
            // scan_pos still points at this moof, so the first packet read picks it up.
            if (header_scan && lazy)
                return 0; // read as packets are asked for
            if ((ret = load(size, kMaxMoof, buf)) < 0) {
                log_message(s, LOG_WARNING, "Fragment at %lld cut short\n",
                            static_cast<long long>(scan_pos));
                scanned = true;
                return ret == -ENOMEM ? ret : 0;
            }
            // A damaged fragment is only logged; the samples read before the damage stay and the
            // scan moves on to the next box.
            if ((ret = parse_moof(Reader(buf.data(), buf.size()), scan_pos)) < 0)
                log_message(s, LOG_WARNING, "Damaged fragment at %lld\n",
                            static_cast<long long>(scan_pos));
        } else if (type == fourcc("ftyp") && size >= 8 && size < 4096) {
            if ((ret = load(size, 4096, buf)) < 0) {
                scanned = true;
                return ret == -ENOMEM ? ret : 0;
            }
            Reader f(buf.data(), buf.size());
            const uint32_t major = f.u32();
            dict_set(&s->metadata, "major_brand", fourcc_text(major).c_str(), 0);
            dict_set(&s->metadata, "minor_version", std::to_string(f.u32()).c_str(), 0);
            std::string compatible;
            while (f.left() >= 4)
                compatible += fourcc_text(f.u32());
            dict_set(&s->metadata, "compatible_brands", compatible.c_str(), 0);
        } else if (type == fourcc("mdat") && !have_moov && !pb->seekable) {
            log_message(s, LOG_ERROR, "moov atom not found before the media data of an "
                        "unseekable input\n");
            return ERR_INVALIDDATA;
        }
        // Nothing can follow a box that runs to the end of the file.
        if (size < 0 || end >= INT64_MAX / 2) {
            scanned = true;
            return 0;
        }
        // Set before the return below, so that the next scan resumes behind this mdat while its
        // samples are read from the present position.
        scan_pos = end;
        if (file_size > 0 && scan_pos > file_size) {
            scanned = true;
            return 0;
        }
        // On a pipe the samples of a media data box are read as they pass.
        if (until_samples && have_moov && type == fourcc("mdat"))
            return 0;
    }
}

int Demuxer::read_header()
{
    pb = s->pb;
    file_size = pb->seekable ? io_size(pb) : -1;
    scan_pos = io_tell(pb);
    std::vector<zm::mov::FragmentEntry> index;
    // The index lies apart from the moov, so it can be fetched only where seeking is possible.
    if (pb->seekable && file_size > 0) {
        if (const int found = zm::mov::read_fragment_index(s, pb, file_size, &index); found < 0)
            return found;
    }
    // Decided before the scan, which acts on it when it meets the first moof.
    lazy = !index.empty();
    header_scan = true;
    int ret = scan_top_level(!pb->seekable);
    header_scan = false;
    if (ret < 0)
        return ret;
    if (!have_moov) {
        log_message(s, LOG_ERROR, "moov atom not found\n");
        return ERR_INVALIDDATA;
    }
    if (lazy && (ret = use_fragment_index(index)) < 0)
        return ret;
    for (Track *t : tracks) {
        if (t->stream_index < 0)
            continue;
        Stream *st = s->streams[t->stream_index];
        if (lazy)
            continue; // the fragments not read yet hold the rest of the samples
        st->nb_frames = static_cast<int64_t>(t->samples.size());
        // Samples times time scale over duration: 250 * 12800 / 128000 gives 25 frames per second.
        if (st->codecpar->codec_type == MEDIA_TYPE_VIDEO && t->duration && !t->samples.empty())
            rational_reduce(&st->avg_frame_rate.num, &st->avg_frame_rate.den,
                            static_cast<int64_t>(t->samples.size()) * t->timescale,
                            static_cast<int64_t>(std::min<uint64_t>(t->duration, INT64_MAX / 2)),
                            INT32_MAX);
    }
    if (movie_duration && movie_duration < INT64_MAX / 2) {
        s->duration = rescale(static_cast<int64_t>(movie_duration), TIME_BASE, movie_timescale);
    } else {
        // Fragmented files leave the movie duration unset: the samples tell it.
        int64_t end = 0;
        // The latest end over all streams, each brought to TIME_BASE first because time scales
        // differ between tracks.
        for (const Track *t : tracks) {
            if (t->stream_index < 0 || t->samples.empty())
                continue;
            const Sample &last = t->samples.back();
            end = std::max(end, rescale(last.dts + t->shift + last.duration, TIME_BASE,
                                        t->timescale));
        }
        if (lazy)
            end = lazy_end;
        // An input whose fragments are not all read has no known end, so the duration stays unset.
        if (end > 0 && (scanned || lazy))
            s->duration = end;
    }
    if (pb->seekable && !tracks.empty())
        io_seek(pb, scan_pos, IO_SEEK_SET);
    return 0;
}

// The track whose next sample comes first: by decoding time on seekable inputs, else by
// position, since a pipe only goes forward.
Track *Demuxer::next_track()
{
    // Discarded streams and those whose loaded samples are used up do not take part. A null result
    // means nothing is loaded, not that the file has ended.
    Track *best = nullptr;
    for (Track *t : tracks) {
        if (t->stream_index < 0 || t->cursor >= t->samples.size() ||
            s->streams[t->stream_index]->discard >= DISCARD_ALL)
            continue;
        if (!best) {
            best = t;
            continue;
        }
        const Sample &a = t->samples[t->cursor], &b = best->samples[best->cursor];
        if (!pb->seekable) {
            if (a.pos < b.pos)
                best = t;
            continue;
        }
        // Compared with the edit shift and across time scales, which is the order in which the
        // packets' dts values appear.
        const int c = compare_ts(a.dts + t->shift, Rational{1, static_cast<int>(t->timescale)},
                                 b.dts + best->shift,
                                 Rational{1, static_cast<int>(best->timescale)});
        // At equal times the sample that lies earlier in the file goes first, which saves seeking
        // back.
        if (c < 0 || (c == 0 && a.pos < b.pos))
            best = t;
    }
    return best;
}

int Demuxer::read_packet(Packet *pkt)
{
    // Loads fragments when needed, picks the next sample of a usable description, moves to its
    // data and fills the packet.
    Track *t = nullptr;
    const Sample *next = nullptr;
    while (!next) {
        // Fragments come one by one: the next is read before a track runs dry, so that
        // packets keep their decoding-time order across tracks.
        while (lazy && !scanned && track_ran_out())
            if (const int ret = scan_top_level(true); ret < 0)
                return ret;
        t = next_track();
        // Covers pipes too, where more boxes are scanned once all loaded samples are delivered.
        while (!t && !scanned) {
            if (const int ret = scan_top_level(true); ret < 0)
                return ret;
            t = next_track();
        }
        if (!t)
            return ERR_EOF;
        // The cursor moves on before the data is read, so a sample that fails is not tried again.
        // `next` points into a vector that a scan may reallocate, so no scan may come between here
        // and its last use.
        next = &t->samples[t->cursor++];
        if (!usable_description(*t, next->description))
            next = nullptr;
    }
    const Sample &smp = *next;
    if (int ret = advance_to(smp.pos); ret < 0)
        return ret;
    // Ends the reading at the first sample the file no longer holds in full. Pipes find this out
    // by the short read below.
    if (file_size > 0 && smp.pos + smp.size > file_size) {
        log_message(s, LOG_WARNING, "Sample at %lld runs past the end of the file\n",
                    static_cast<long long>(smp.pos));
        return ERR_EOF;
    }
    int ret = zm::detail::demux_packet_new(s, pkt, static_cast<int>(smp.size));
    if (ret < 0)
        return ret;
    const int got = io_read(pb, pkt->data, static_cast<int>(smp.size));
    // A partly filled packet is dropped, not delivered.
    if (got != static_cast<int>(smp.size)) {
        packet_unref(pkt);
        return got < 0 && got != ERR_EOF ? got : ERR_EOF;
    }
    if ((ret = mark_description_change(*t, smp.description, pkt)) < 0) {
        packet_unref(pkt);
        return ret;
    }
    pkt->stream_index = t->stream_index;
    pkt->pos = smp.pos;
    pkt->dts = smp.dts + t->shift;
    // The shift is already in dts, so it must not be added again here.
    pkt->pts = pkt->dts + smp.cts;
    pkt->duration = smp.duration;
    if (smp.key)
        pkt->flags |= PKT_FLAG_KEY;
    return 0;
}

// Samples of a description of another codec than the stream's cannot be decoded as it: they
// are skipped, with one warning per track.
bool Demuxer::usable_description(Track &t, uint16_t description)
{
    // An index without a description passes as usable; mark_description_change() likewise ignores
    // it.
    if (description >= t.descriptions.size() ||
        t.descriptions[description].codec_id == t.codec_id)
        return true;
    if (!t.warned_description)
        log_message(s, LOG_WARNING, "Track %u has samples of sample description %u, of another "
                    "codec than its first; they are skipped\n", t.id, description + 1u);
    t.warned_description = true;
    return false;
}

// A packet of another description than the one before carries its codec configuration.
int Demuxer::mark_description_change(Track &t, uint16_t description, Packet *pkt)
{
    // Measured against the last packet delivered, not the sample before in the list, so it also
    // holds after a seek.
    if (description == t.current_description || description >= t.descriptions.size())
        return 0;
    const std::vector<uint8_t> &before = t.descriptions[t.current_description].extradata;
    const std::vector<uint8_t> &now = t.descriptions[description].extradata;
    // Recorded even when nothing is attached below, so the next comparison starts from the right
    // description.
    t.current_description = description;
    // An empty or unchanged configuration gives the decoder nothing new, so no side data is
    // attached.
    if (now.empty() || now == before)
        return 0;
    uint8_t *sd = packet_new_side_data(pkt, PKT_DATA_NEW_EXTRADATA, now.size());
    if (!sd)
        return -ENOMEM;
    std::memcpy(sd, now.data(), now.size());
    return 0;
}

// The last sample at or before `ts` (a key one unless SEEK_FLAG_ANY), by decoding time.
size_t find_sample(const Track &t, int64_t ts, int flags)
{
    // Bisects for the first sample later than `ts`, which needs decoding times that do not fall.
    // For times 0, 10, 20, 30 and a `ts` of 25 it finds index 3 and steps back to 2.
    const auto &v = t.samples;
    size_t lo = 0, hi = v.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (v[mid].dts + t.shift <= ts)
            lo = mid + 1;
        else
            hi = mid;
    }
    // A time before the first sample gives the first one.
    size_t i = lo ? lo - 1 : 0;
    // Stops at sample 0 even if that is not a key one. The list must not be empty, or the caller
    // would use an index that does not exist.
    if (!(flags & SEEK_FLAG_ANY))
        while (i > 0 && !v[i].key)
            i--;
    return i;
}

// Times are in the time base of the stream given, edit shift included. Returns -1 when the seek is
// not possible.
int Demuxer::seek(int stream_index, int64_t timestamp, int flags)
{
    if (!pb->seekable)
        return -1;
    Track *ref = nullptr;
    for (Track *t : tracks)
        if (t->stream_index == stream_index)
            ref = t;
    if (!ref)
        return -1;
    // With a fragment index the loaded samples cover only part of the file, so they cannot answer
    // the seek by themselves.
    if (lazy)
        return seek_fragment(*ref, timestamp, flags);
    if (ref->samples.empty())
        return -1;
    place_cursors(*ref, timestamp, flags);
    return 0;
}

// Cursors on the samples loaded: `ref`'s at `timestamp`, the others' at the time it lands on.
void Demuxer::place_cursors(Track &ref_track, int64_t timestamp, int flags)
{
    Track *ref = &ref_track;
    // `ref_track` must have samples; both callers see to that.
    const size_t i = find_sample(*ref, timestamp, flags);
    ref->cursor = i;
    const Sample &at = ref->samples[i];
    const Rational ref_tb = {1, static_cast<int>(ref->timescale)};
    // The time landed on, not the one asked for. If the request is 10 s and the key frame before
    // it lies at 8 s, the other tracks go to 8 s as well.
    const int64_t time = at.dts + ref->shift;
    for (Track *t : tracks) {
        if (t == ref || t->stream_index < 0 || t->samples.empty())
            continue;
        const int64_t ts = rescale_q(time, ref_tb, Rational{1, static_cast<int>(t->timescale)});
        t->cursor = find_sample(*t, ts, flags);
    }
}

// Jumps to the indexed fragment at or before `timestamp` (of `ref`, or of the first indexed
// track when `ref` has no entries), loads it and places the cursors in it. An entry that does
// not lead to a fragment drops the index: the fragments are then all scanned.
int Demuxer::seek_fragment(const Track &ref, int64_t timestamp, int flags)
{
    // Chooses the track whose index is used: `ref` itself, or else the first stream that has
    // entries. Once one is found the condition fails for the rest.
    const Track *by = &ref;
    for (const Track *t : tracks)
        if (by->tfra.empty() && t->stream_index >= 0 && !t->tfra.empty())
            by = t;
    const Rational by_tb = {1, static_cast<int>(by->timescale)};
    const int64_t target = rescale_q(timestamp, Rational{1, static_cast<int>(ref.timescale)},
                                     by_tb);
    const auto &v = by->tfra;
    // Finds the first entry later than the target, so the one before it is the fragment wanted.
    // Index times are media times without the edit shift, which is therefore taken off.
    const auto after = std::upper_bound(
        v.begin(), v.end(), target - by->shift,
        [](int64_t ts, const std::pair<int64_t, int64_t> &e) { return ts < e.first; });
    // A target before the first entry goes to the first fragment, which the index may not list.
    const int64_t pos = after == v.begin() ? first_fragment_pos : std::prev(after)->second;
    // Has to come before the times are set, because it resets next_fragment_dts to 0.
    drop_fragment_samples();
    // All tracks get the entry's time in their own scale, as a start for those whose fragment has
    // no tfdt.
    if (after != v.begin())
        for (Track *t : tracks)
            t->next_fragment_dts = rescale_q(std::prev(after)->first, by_tb,
                                             Rational{1, static_cast<int>(t->timescale)});
    int ret = load_fragment_at(pos);
    if (ret == -ENOMEM)
        return ret;
    if (ret < 0) {
        log_message(s, LOG_WARNING, "The fragment index (mfra) points at %lld, where no "
                    "fragment is; fragments are scanned\n", static_cast<long long>(pos));
        if ((ret = rescan_fragments()) < 0)
            return ret;
        // rescan_fragments() has cleared `lazy`, so this call works on the loaded samples and does
        // not come back here.
        return seek(ref.stream_index, timestamp, flags);
    }
    // `ref` if the fragment has samples of it, else the first stream with any loaded. With none at
    // all the cursors stay where dropping the samples left them.
    Track *anchor = nullptr;
    for (Track *t : tracks)
        if (t->stream_index >= 0 && !t->samples.empty() && (!anchor || t == &ref))
            anchor = t;
    if (anchor)
        place_cursors(*anchor,
                      rescale_q(timestamp, Rational{1, static_cast<int>(ref.timescale)},
                                Rational{1, static_cast<int>(anchor->timescale)}),
                      flags);
    return 0;
}

// The private data is a plain block sized by priv_data_size, so the C++ object hangs off a pointer
// and is made and deleted explicitly.
struct MovDemuxPrivate {
    Demuxer *impl;
};

Demuxer *impl_of(FormatContext *s)
{
    return static_cast<MovDemuxPrivate *>(s->priv_data)->impl;
}

// Box types that start files of this family.
int mov_probe(const ProbeData *pd)
{
    static constexpr uint32_t kStarts[] = {fourcc("ftyp"), fourcc("moov"), fourcc("mdat"),
                                           fourcc("free"), fourcc("skip"), fourcc("wide"),
                                           fourcc("styp"), fourcc("moof")};
    // Walks up to four boxes from the start of the buffer. An ftyp or moov settles the matter;
    // other known types only raise the score.
    int score = 0;
    Reader r(pd->buf, static_cast<size_t>(pd->buf_size));
    for (int n = 0; n < 4 && r.left() >= 8; n++) {
        const uint64_t size = r.u32();
        const uint32_t type = r.u32();
        bool known = false;
        for (uint32_t k : kStarts)
            known = known || k == type;
        // Sizes 1 and 0 are special: a 64-bit size follows, or the box runs to the end of the
        // file. Other values below 8 could not even hold the header.
        if (!known || (size < 8 && size != 1 && size != 0))
            break;
        if (type == fourcc("ftyp") || type == fourcc("moov"))
            return SCORE_CERTAIN;
        score = std::max(score, type == fourcc("mdat") ? SCORE_EXTENSION_MATCH : 10);
        // The 8 header bytes have been read, so a box of 16 bytes leaves 8 to step over. One that
        // goes past the buffer ends the walk with the score so far.
        if (size == 0 || size == 1 || size - 8 > r.left())
            break;
        r.skip(static_cast<size_t>(size - 8));
    }
    return score;
}

int mov_read_header(FormatContext *s)
{
    auto *priv = static_cast<MovDemuxPrivate *>(s->priv_data);
    // Stored in the private data at once, so that mov_read_close() can free it if reading the
    // header fails.
    priv->impl = new (std::nothrow) Demuxer;
    if (!priv->impl)
        return -ENOMEM;
    priv->impl->s = s;
    return priv->impl->read_header();
}

int mov_read_packet(FormatContext *s, Packet *pkt)
{
    Demuxer *d = impl_of(s);
    return d ? d->read_packet(pkt) : -EINVAL;
}

int mov_read_seek(FormatContext *s, int stream_index, int64_t timestamp, int flags)
{
    Demuxer *d = impl_of(s);
    // The index is checked as unsigned against nb_streams, after negative values have been ruled
    // out.
    if (!d || stream_index < 0 || static_cast<unsigned>(stream_index) >= s->nb_streams)
        return -1;
    return d->seek(stream_index, timestamp, flags);
}

int mov_read_close(FormatContext *s)
{
    auto *priv = static_cast<MovDemuxPrivate *>(s->priv_data);
    // Deleting a null pointer does nothing, so closing after a failed allocation works. Resetting
    // the pointer makes later reads return -EINVAL.
    delete priv->impl;
    priv->impl = nullptr;
    return 0;
}

} // namespace

// The close-on-fail flag is needed: mov_read_header() returns errors without freeing the Demuxer
// it made.
const InputFormat mov_demuxer = {
    .name = "mov,mp4,m4a,3gp,3g2,mj2",
    .long_name = "QuickTime / MOV",
    .flags = FORMAT_NO_BINARY_SEEK,
    .extensions = "mov,mp4,m4a,3gp,3g2,mj2,psp,m4b,ism,ismv,isma,f4v,avif,heic,heif",
    .priv_data_size = sizeof(MovDemuxPrivate),
    .internal_flags = FORMAT_INTERNAL_CLOSE_ON_FAIL,
    .read_probe = mov_probe,
    .read_header = mov_read_header,
    .read_packet = mov_read_packet,
    .read_close = mov_read_close,
    .read_seek = mov_read_seek,
};
