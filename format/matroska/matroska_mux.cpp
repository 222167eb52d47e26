// The "matroska" and "webm" muxers. Each cluster is built in memory and written whole, so its
// size is exact on pipes too; the Cues follow the last cluster, and on seekable outputs the
// SeekHead, the duration and the segment size are filled in at the end.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec_desc.h"
#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "format/containers.h"
#include "format/format_context.h"
#include "format/io/io_context.h"
#include "format/matroska/ebml.h"
#include "format/matroska/matroska_codecs.h"
#include "format/matroska/matroska_ids.h"
#include "format/mux/config_record.h"
#include "format/mux/mux.h"
#include "util/dict.h"
#include "util/display_matrix.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/rational.h"
#include "util/timestamp.h"

namespace {

using namespace zm::mkv;
using zm::ebml::Writer;

// Turns packets into Matroska or WebM: the header goes out first, packets then gather in an
// in-memory cluster, and the trailer adds the Cues and patches what was not known earlier. The
// calls must come as write_header, any number of write_packet or flush calls, then write_trailer,
// all sharing one Muxer kept in the format's private data. Element headers are built in a Writer
// while payloads stay in referenced packets, and the two are interleaved when a cluster is
// flushed. Positions reserved by the header are remembered as file offsets, which the trailer
// seeks back to when the output allows it.
constexpr Rational kMillisecond = {1, 1000};
// Nanoseconds per timestamp tick. It must stay equal to kMillisecond, because cluster times, block
// offsets, cue times and the duration are all written as plain milliseconds without conversion.
constexpr uint64_t kTimecodeScale = 1000000;
// Compared before a packet is added, so a cluster can exceed this by its last packet.
constexpr size_t kClusterBytes = 5 << 20;
// Applies only when there is no video stream; with video, key frames, the byte limit and the
// 16-bit offset range end a cluster.
constexpr int64_t kClusterMs = 5000;
// Room kept after the EBML header for the SeekHead written at the end.
constexpr size_t kSeekHeadRoom = 160;
constexpr size_t kPrivateRoom = 1024; // H.264/HEVC parameter sets are far smaller
// All 56 value bits set in an 8-byte size means unknown length in EBML. It remains in the file
// when the output cannot seek.
constexpr uint64_t kUnknownSegmentSize = 0x00FFFFFFFFFFFFFF;

struct CueEntry {
    int64_t time;
    uint64_t track;
    size_t cluster; // number of the cluster, its position known once written
};

class Muxer {
public:
    FormatContext *s = nullptr;
    bool webm = false;
    // First byte after the Segment's size field. SeekHead and Cues positions are stored relative
    // to it, not to the start of the file.
    int64_t segment_start = 0;
    int64_t segment_size_pos = -1;
    int64_t seekhead_pos = -1;
    // Absolute file offsets. A value of -1 means the element was not written, and write_seekhead
    // leaves such entries out.
    int64_t info_pos = 0, tracks_pos = 0, tags_pos = -1, chapters_pos = -1, cues_pos = -1;
    int64_t attachments_pos = -1;
    int64_t duration_pos = -1; // of the Duration payload
    // H.264/HEVC tracks whose record comes from the first key packet: a Void of
    // kPrivateRoom bytes in their TrackEntry, replaced by the CodecPrivate at the end.
    std::vector<std::pair<int, int64_t>> private_slots; // stream, offset in the header writer
    // Changes both when clusters are cut and which packets get a cue entry.
    bool has_video = false;

    // The cluster's element headers; payloads stay in their packets until the cluster is written.
    Writer cluster;
    // Offset in cluster.bytes of the Cluster's 8-byte size field, which flush_cluster overwrites
    // with the full size.
    size_t cluster_master = 0;
    bool cluster_open = false;
    // Offsets rise with each packet, since headers are only appended. The packets are owned here
    // and freed by drop_payloads.
    std::vector<std::pair<size_t, Packet *>> payloads; // after which header byte each goes
    size_t payload_bytes = 0;
    int64_t cluster_time = 0;
    // Relative to segment_start and indexed by cluster number, so a CueEntry finds its position
    // here once its cluster has been flushed.
    std::vector<int64_t> cluster_positions;
    std::vector<CueEntry> cues;
    // Largest packet end seen so far, in milliseconds; it becomes the Duration.
    int64_t end_time = 0;

    // Frees the packets of a cluster that was never flushed, for instance when the trailer did not
    // run.
    ~Muxer() { drop_payloads(); }
    int write_header();
    int write_packet(const Packet *pkt);
    int write_trailer();
    void flush_cluster();

private:
    int check_streams();
    void write_ebml_header(IOContext *pb);
    void write_info(Writer &w);
    void write_tracks(Writer &w);
    void write_track(Writer &w, const Stream *st);
    bool write_chapters(Writer &w);
    bool write_tags(Writer &w);
    bool write_attachments(Writer &w);
    void open_cluster(int64_t time);
    void drop_payloads();
    void write_cues(Writer &w);
    void write_seekhead(IOContext *pb);
    int fill_private_slots();
};

// Writes a finished Writer at the current output position; an empty one writes nothing.
void emit(IOContext *pb, const Writer &w)
{
    if (!w.bytes.empty())
        io_write(pb, w.bytes.data(), static_cast<int>(w.bytes.size()));
}

bool is_attachment(const Stream *st)
{
    return st->codecpar->codec_type == MEDIA_TYPE_ATTACHMENT;
}

// The MIME type of an attachment: its metadata, else the one of its codec.
const char *attachment_mime(const Stream *st)
{
    if (const DictionaryEntry *m = dict_get(st->metadata, "mimetype", nullptr, 0))
        return m->value;
    switch (st->codecpar->codec_id) {
    case CODEC_ID_TTF: return "application/x-truetype-font";
    case CODEC_ID_OTF: return "application/vnd.ms-opentype";
    case CODEC_ID_BIN_DATA: return "application/octet-stream";
    default: return nullptr;
    }
}

// Rejects attachments lacking a name, a MIME type or data before any output exists.
// write_attachments relies on this, as it uses the first two without testing for null.
int check_attachment(FormatContext *s, unsigned i)
{
    const Stream *st = s->streams[i];
    if (!dict_get(st->metadata, "filename", nullptr, 0)) {
        log_message(s, LOG_ERROR, "Attachment stream %u has no filename tag.\n", i);
        return -EINVAL;
    }
    if (!attachment_mime(st)) {
        log_message(s, LOG_ERROR, "Attachment stream %u has no mimetype tag and it cannot be "
                    "deduced from the codec id.\n", i);
        return -EINVAL;
    }
    if (st->codecpar->extradata_size <= 0) {
        log_message(s, LOG_ERROR, "Attachment stream %u has no data\n", i);
        return -EINVAL;
    }
    return 0;
}

// Validates every stream and, on the way, fills private_slots and has_video, so it must run before
// the tracks are written and before the first packet. The first unacceptable stream ends it with a
// negative error.
int Muxer::check_streams()
{
    for (unsigned i = 0; i < s->nb_streams; i++) {
        const CodecParameters *par = s->streams[i]->codecpar;
        const char *name = codec_name(par->codec_id);
        if (webm && !webm_allows(par->codec_id)) {
            log_message(s, LOG_ERROR,
                        "Only VP8 or VP9 or AV1 video and Vorbis or Opus audio and WebVTT "
                        "subtitles are supported for WebM.\n");
            return -EINVAL;
        }
        if (par->codec_type == MEDIA_TYPE_ATTACHMENT) {
            if (const int ret = check_attachment(s, i); ret < 0)
                return ret;
            continue;
        }
        if (!name) {
            log_message(s, LOG_ERROR, "Codec %s of stream %u is not supported in Matroska\n",
                        codec_get_name(par->codec_id), i);
            return -EINVAL;
        }
        if (par->codec_type == MEDIA_TYPE_AUDIO && par->sample_rate <= 0) {
            log_message(s, LOG_ERROR, "Audio stream %u has no sample rate\n", i);
            return -EINVAL;
        }
        const int record = prepare_config_record(s, s->streams[i]);
        if (record < 0)
            return record;
        // A record that arrives with the first key packet has to be written back into the header,
        // which takes a seek.
        if (record == 1 && !s->pb->seekable) {
            log_message(s, LOG_ERROR, "Stream #%u has no parameter sets as extradata; its "
                        "CodecPrivate can only be filled in on a seekable output\n", i);
            return -EINVAL;
        }
        // The offset is a placeholder until write_track reserves the Void.
        if (record == 1)
            private_slots.emplace_back(int(i), -1);
        has_video = has_video || par->codec_type == MEDIA_TYPE_VIDEO;
    }
    return 0;
}

void Muxer::write_ebml_header(IOContext *pb)
{
    Writer w;
    const size_t at = w.begin_master(ID_EBML);
    w.put_uint(ID_EBML_VERSION, 1);
    w.put_uint(ID_EBML_READ_VERSION, 1);
    w.put_uint(ID_EBML_MAX_ID_LENGTH, 4);
    w.put_uint(ID_EBML_MAX_SIZE_LENGTH, 8);
    w.put_string(ID_DOCTYPE, webm ? "webm" : "matroska");
    w.put_uint(ID_DOCTYPE_VERSION, 4);
    // SimpleBlock needs a reader of version 2, while the version above also covers newer elements
    // such as CodecDelay and DiscardPadding.
    w.put_uint(ID_DOCTYPE_READ_VERSION, 2);
    w.end_master(at);
    emit(pb, w);
}

void Muxer::write_info(Writer &w)
{
    const size_t at = w.begin_master(ID_INFO);
    w.put_uint(ID_TIMECODE_SCALE, kTimecodeScale);
    if (const DictionaryEntry *t = dict_get(s->metadata, "title", nullptr, 0))
        w.put_string(ID_TITLE, t->value);
    // With the bitexact flag both application names are a fixed string, so neither MUXER_IDENT nor
    // an encoder tag can alter the output.
    const bool bitexact = s->flags & FMT_FLAG_BITEXACT;
    w.put_string(ID_MUXING_APP, bitexact ? "Zmfm" : MUXER_IDENT);
    const DictionaryEntry *enc = dict_get(s->metadata, "encoder", nullptr, 0);
    w.put_string(ID_WRITING_APP, bitexact ? "Zmfm" : enc ? enc->value : MUXER_IDENT);
    if (s->pb->seekable) {
        // Filled in by the trailer; the payload sits at the end of the element.
        w.put_float(ID_DURATION, 0.0);
        // The payload is an 8-byte double, hence the 8. The offset is still relative to this
        // Writer, and write_header adds info_pos to make it a file position. On an unseekable
        // output it stays -1 and no Duration is written.
        duration_pos = static_cast<int64_t>(w.bytes.size()) - 8;
    }
    w.end_master(at);
}

uint64_t track_type(int media_type)
{
    return media_type == MEDIA_TYPE_VIDEO   ? TRACK_VIDEO
           : media_type == MEDIA_TYPE_AUDIO ? TRACK_AUDIO
                                            : TRACK_SUBTITLE;
}

// Sample size implied by the PCM codec itself; 0 sends write_track to bits_per_raw_sample instead.
int pcm_depth(int codec_id)
{
    switch (codec_id) {
    case CODEC_ID_PCM_U8: return 8;
    case CODEC_ID_PCM_S16LE:
    case CODEC_ID_PCM_S16BE: return 16;
    case CODEC_ID_PCM_S24LE:
    case CODEC_ID_PCM_S24BE: return 24;
    case CODEC_ID_PCM_S32LE:
    case CODEC_ID_PCM_S32BE:
    case CODEC_ID_PCM_F32LE: return 32;
    case CODEC_ID_PCM_F64LE: return 64;
    default: return 0;
    }
}

struct VideoCrop {
    uint32_t top = 0, bottom = 0, left = 0, right = 0;
};

// The stream's crop side data when it leaves a picture; none otherwise.
VideoCrop video_crop(const CodecParameters *par)
{
    uint32_t v[4];
    if (!zm::detail::frame_cropping(par, v))
        return {};
    return {v[0], v[1], v[2], v[3]};
}

// Zero edges are left out, since a missing crop element already means zero.
void write_crop(Writer &w, const VideoCrop &c)
{
    const std::pair<uint32_t, uint32_t> fields[] = {{ID_PIXEL_CROP_BOTTOM, c.bottom},
                                                    {ID_PIXEL_CROP_TOP, c.top},
                                                    {ID_PIXEL_CROP_LEFT, c.left},
                                                    {ID_PIXEL_CROP_RIGHT, c.right}};
    for (const auto &[id, value] : fields)
        if (value)
            w.put_uint(id, value);
}

// A display matrix as a rectangular projection: the turn as its roll (counter-clockwise), a
// mirror as a half turn of yaw.
void write_projection(Writer &w, const CodecParameters *par)
{
    const PacketSideData *sd = side_data_array_get(par->coded_side_data, par->nb_coded_side_data,
                                                   PKT_DATA_DISPLAYMATRIX);
    // Side data too short to hold a whole matrix is ignored rather than read past its end.
    if (!sd || sd->size < DISPLAY_MATRIX_SIZE)
        return;
    int32_t m[9];
    display_matrix_from_bytes(sd->data, m);
    bool hflip = false;
    const double degrees = display_matrix_rotation(m, &hflip);
    // A matrix with neither turn nor mirror needs no Projection element.
    if (degrees == 0 && !hflip)
        return;
    const size_t p = w.begin_master(ID_PROJECTION);
    w.put_uint(ID_PROJECTION_TYPE, 0);
    if (hflip)
        w.put_float(ID_PROJECTION_POSE_YAW, 180);
    // The sign of the roll is reversed when the half turn of yaw is present: a matrix read as 90
    // degrees with a mirror is stored as yaw 180 and roll -90.
    if (degrees != 0)
        w.put_float(ID_PROJECTION_POSE_ROLL, hflip ? -degrees : degrees);
    w.end_master(p);
}

// Writes one TrackEntry. It also records where the Void for a late CodecPrivate lies, as an offset
// in w that write_header later turns into a file position.
void Muxer::write_track(Writer &w, const Stream *st)
{
    const CodecParameters *par = st->codecpar;
    const size_t at = w.begin_master(ID_TRACK_ENTRY);
    // Numbers start at 1 because 0 is not a valid track number. write_packet and write_tags derive
    // the same number from the stream index, so attachments leave gaps: with stream 1 an
    // attachment, streams 0 and 2 become tracks 1 and 3.
    w.put_uint(ID_TRACK_NUMBER, st->index + 1);
    w.put_uint(ID_TRACK_UID, st->index + 1);
    w.put_uint(ID_TRACK_TYPE, track_type(par->codec_type));
    w.put_uint(ID_FLAG_LACING, 0);
    const DictionaryEntry *lang = dict_get(st->metadata, "language", nullptr, 0);
    // Written even when unknown, because readers take a missing Language as English.
    w.put_string(ID_LANGUAGE, lang ? lang->value : "und");
    if (const DictionaryEntry *t = dict_get(st->metadata, "title", nullptr, 0))
        w.put_string(ID_TRACK_NAME, t->value);
    // Written in both cases because a missing FlagDefault counts as set, whereas a missing
    // FlagForced counts as unset.
    w.put_uint(ID_FLAG_DEFAULT, (st->disposition & DISPOSITION_DEFAULT) ? 1 : 0);
    if (st->disposition & DISPOSITION_FORCED)
        w.put_uint(ID_FLAG_FORCED, 1);
    w.put_string(ID_CODEC_ID, codec_name(par->codec_id));
    if (par->extradata_size > 0) {
        const std::vector<uint8_t> priv =
            private_from_extradata(par->codec_id, par->extradata, par->extradata_size);
        w.put_binary(ID_CODEC_PRIVATE, priv.data(), priv.size());
    }
    // The inner name hides the TrackEntry's own offset, so the assignment updates the slot and
    // leaves the outer value intact for end_master.
    for (auto &[index, at] : private_slots)
        if (index == st->index) {
            at = static_cast<int64_t>(w.bytes.size());
            w.put_void(kPrivateRoom);
        }
    if (par->codec_type == MEDIA_TYPE_AUDIO && par->sample_rate > 0) {
        // CodecDelay is in nanoseconds, not timestamp ticks: 312 samples at 48000 Hz become
        // 6500000.
        if (par->initial_padding > 0)
            w.put_uint(ID_CODEC_DELAY,
                       rescale(par->initial_padding, 1000000000, par->sample_rate));
        if (par->codec_id == CODEC_ID_OPUS)
            w.put_uint(ID_SEEK_PREROLL, 80000000); // what Opus decoders need to converge
    }
    if (par->codec_type == MEDIA_TYPE_VIDEO) {
        Rational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : par->framerate;
        // Nanoseconds per frame, so 25/1 gives 40000000. With no usable rate the element is left
        // out.
        if (rate.num > 0 && rate.den > 0)
            w.put_uint(ID_DEFAULT_DURATION, rescale(1000000000, rate.den, rate.num));
        const size_t v = w.begin_master(ID_VIDEO);
        w.put_uint(ID_PIXEL_WIDTH, par->width);
        w.put_uint(ID_PIXEL_HEIGHT, par->height);
        const VideoCrop crop = video_crop(par);
        write_crop(w, crop);
        const Rational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio
                                                             : par->sample_aspect_ratio;
        // Square pixels need no display size, as it defaults to the cropped pixel size.
        if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
            // The display size as the exact aspect ratio (a rounded width would move the
            // ratio), of the cropped picture.
            const int64_t dw = (int64_t{par->width} - crop.left - crop.right) * sar.num;
            // For 720x576 with a 16:15 sample aspect ratio and no crop, the products are 11520 and
            // 8640, their divisor is 2880, and the stored size is 4 by 3. The widening to 64 bits
            // also keeps the unsigned crop values from wrapping the subtraction.
            const int64_t dh = (int64_t{par->height} - crop.top - crop.bottom) * sar.den;
            const int64_t g = gcd64(dw, dh);
            // Both products can be zero, which would make the divisions below divide by zero.
            if (g > 0) {
                w.put_uint(ID_DISPLAY_WIDTH, static_cast<uint64_t>(dw / g));
                w.put_uint(ID_DISPLAY_HEIGHT, static_cast<uint64_t>(dh / g));
            }
        }
        write_projection(w, par);
        w.end_master(v);
    } else if (par->codec_type == MEDIA_TYPE_AUDIO) {
        const size_t a = w.begin_master(ID_AUDIO);
        w.put_float(ID_SAMPLING_FREQUENCY, par->sample_rate);
        w.put_uint(ID_CHANNELS, par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 1);
        // The codec's own PCM width wins over the stream's raw sample size, and BitDepth is
        // omitted when neither is known.
        const int depth = pcm_depth(par->codec_id) ? pcm_depth(par->codec_id)
                                                   : par->bits_per_raw_sample;
        if (depth > 0)
            w.put_uint(ID_BIT_DEPTH, depth);
        w.end_master(a);
    }
    w.end_master(at);
}

void Muxer::write_tracks(Writer &w)
{
    const size_t at = w.begin_master(ID_TRACKS);
    for (unsigned i = 0; i < s->nb_streams; i++)
        if (!is_attachment(s->streams[i]))
            write_track(w, s->streams[i]);
    w.end_master(at);
}

// Returns false without touching w when nothing is to be written, so the caller leaves
// chapters_pos at -1.
bool Muxer::write_chapters(Writer &w)
{
    if (!s->chapter_count || webm)
        return false;
    const size_t at = w.begin_master(ID_CHAPTERS);
    const size_t ed = w.begin_master(ID_EDITION_ENTRY);
    for (unsigned i = 0; i < s->chapter_count; i++) {
        const Chapter *c = s->chapters[i];
        const Rational ns = {1, 1000000000};
        const size_t a = w.begin_master(ID_CHAPTER_ATOM);
        // A zero or negative id is replaced by the chapter's 1-based index, since a UID may not be
        // 0.
        w.put_uint(ID_CHAPTER_UID, c->id > 0 ? static_cast<uint64_t>(c->id) : i + 1);
        // The element is unsigned, so a chapter starting before zero is clamped instead of
        // wrapping to a huge time.
        w.put_uint(ID_CHAPTER_TIME_START, std::max<int64_t>(0, rescale_q(c->start, c->time_base, ns)));
        if (c->end != NOPTS)
            w.put_uint(ID_CHAPTER_TIME_END, std::max<int64_t>(0, rescale_q(c->end, c->time_base, ns)));
        if (const DictionaryEntry *t = dict_get(c->metadata, "title", nullptr, 0)) {
            const size_t d = w.begin_master(ID_CHAPTER_DISPLAY);
            w.put_string(ID_CHAP_STRING, t->value);
            w.put_string(ID_CHAP_LANGUAGE, "und");
            w.end_master(d);
        }
        w.end_master(a);
    }
    w.end_master(ed);
    w.end_master(at);
    return true;
}

std::string upper(const char *key)
{
    std::string k(key);
    // The cast to unsigned char matters for bytes above 127: toupper is undefined for negative
    // values other than EOF.
    for (char &c : k)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

// One Tag of everything in `m` except the keys Matroska stores elsewhere.
bool put_tag(Writer &w, const Dictionary *m, uint64_t track_uid)
{
    bool any = false;
    size_t at = 0;
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(m, e));) {
        const std::string key = upper(e->key);
        // Titles have elements of their own in Info and TrackEntry, and so does the track
        // language.
        if (key == "TITLE" || key == "LANGUAGE")
            continue;
        // The Tag is opened at the first key that survives the filter, so a dictionary holding
        // only skipped keys leaves no empty Tag behind.
        if (!any) {
            at = w.begin_master(ID_TAG);
            const size_t t = w.begin_master(ID_TARGETS);
            w.put_uint(ID_TARGET_TYPE_VALUE, 50);
            // A UID of 0 means the tag describes the whole file and names no track.
            if (track_uid)
                w.put_uint(ID_TAG_TRACK_UID, track_uid);
            w.end_master(t);
            any = true;
        }
        const size_t st = w.begin_master(ID_SIMPLE_TAG);
        w.put_string(ID_TAG_NAME, key);
        w.put_string(ID_TAG_STRING, e->value);
        w.end_master(st);
    }
    if (any)
        w.end_master(at);
    return any;
}

bool Muxer::write_tags(Writer &w)
{
    const size_t at = w.begin_master(ID_TAGS);
    bool any = put_tag(w, s->metadata, 0);
    // put_tag is called on the left of the || on purpose: the other way round, the first tag
    // written would short-circuit the calls for all later streams.
    for (unsigned i = 0; i < s->nb_streams; i++)
        if (!is_attachment(s->streams[i]))
            any = put_tag(w, s->streams[i]->metadata, i + 1) || any;
    if (!any) {
        // Takes back the opened Tags element. The offset from begin_master points at the size
        // field, so the ID before it has to be subtracted to remove the element completely.
        w.bytes.resize(at - zm::ebml::id_length(ID_TAGS));
        return false;
    }
    w.end_master(at);
    return true;
}

// Every attachment stream as an AttachedFile: its extradata the file's bytes.
bool Muxer::write_attachments(Writer &w)
{
    size_t at = 0;
    bool any = false;
    for (unsigned i = 0; i < s->nb_streams; i++) {
        const Stream *st = s->streams[i];
        if (!is_attachment(st))
            continue;
        // The parent opens with the first attachment, so a file without any gets no empty
        // Attachments element.
        if (!any)
            at = w.begin_master(ID_ATTACHMENTS);
        any = true;
        const size_t f = w.begin_master(ID_ATTACHED_FILE);
        if (const DictionaryEntry *t = dict_get(st->metadata, "title", nullptr, 0))
            w.put_string(ID_FILE_DESCRIPTION, t->value);
        w.put_string(ID_FILE_NAME, dict_get(st->metadata, "filename", nullptr, 0)->value);
        w.put_string(ID_FILE_MIME_TYPE, attachment_mime(st));
        w.put_binary(ID_FILE_DATA, st->codecpar->extradata,
                     static_cast<size_t>(st->codecpar->extradata_size));
        w.put_uint(ID_FILE_UID, i + 1);
        w.end_master(f);
    }
    if (any)
        w.end_master(at);
    return any;
}

// Writes everything ahead of the first cluster. Elements from Info onward share one Writer, so the
// file position of each is info_pos plus its offset in that Writer.
int Muxer::write_header()
{
    if (const int ret = shift_by_presentation_times(s); ret < 0)
        return ret;
    // Done before the first byte goes out, so a refused stream leaves no partial header.
    int ret = check_streams();
    if (ret < 0)
        return ret;
    IOContext *pb = s->pb;
    // From here on packet timestamps and durations are taken as milliseconds; write_packet stores
    // them unconverted.
    for (unsigned i = 0; i < s->nb_streams; i++)
        s->streams[i]->time_base = kMillisecond;
    write_ebml_header(pb);
    Writer seg;
    seg.put_id(ID_SEGMENT);
    seg.put_size(kUnknownSegmentSize, 8);
    emit(pb, seg);
    // Points back at the 8-byte size just written, which the trailer replaces.
    segment_size_pos = io_tell(pb) - 8;
    segment_start = io_tell(pb);
    seekhead_pos = io_tell(pb);
    Writer room;
    // This Void fills exactly the room that write_seekhead later overwrites with a SeekHead and a
    // smaller Void.
    room.put_void(kSeekHeadRoom);
    emit(pb, room);

    Writer w;
    info_pos = io_tell(pb);
    write_info(w);
    if (duration_pos >= 0)
        duration_pos += info_pos;
    tracks_pos = info_pos + static_cast<int64_t>(w.bytes.size());
    write_tracks(w);
    // Turns Writer offsets into file positions. It has to follow write_tracks, which sets them.
    for (auto &slot : private_slots)
        slot.second += info_pos;
    // The position is taken before writing and kept only if the element was really produced; tags
    // and attachments work the same way.
    const int64_t chapters_at = info_pos + static_cast<int64_t>(w.bytes.size());
    if (write_chapters(w))
        chapters_pos = chapters_at;
    const int64_t tags_at = info_pos + static_cast<int64_t>(w.bytes.size());
    if (write_tags(w))
        tags_pos = tags_at;
    const int64_t attachments_at = info_pos + static_cast<int64_t>(w.bytes.size());
    if (write_attachments(w))
        attachments_pos = attachments_at;
    emit(pb, w);
    io_flush(pb);
    // Individual writes are not checked; a failure shows up in the context's error field, read
    // once here.
    return pb->error < 0 ? pb->error : 0;
}

// Starts a cluster in memory; nothing reaches the output until flush_cluster. The unsigned
// timecode is clamped to 0, so a first packet at -20 gets cluster time 0 and a block offset of
// -20.
void Muxer::open_cluster(int64_t time)
{
    cluster.bytes.clear();
    cluster_master = cluster.begin_master(ID_CLUSTER);
    cluster.put_uint(ID_CLUSTER_TIMECODE, static_cast<uint64_t>(std::max<int64_t>(time, 0)));
    cluster_time = std::max<int64_t>(time, 0);
    cluster_open = true;
}

void Muxer::drop_payloads()
{
    for (auto &[at, pkt] : payloads)
        packet_free(&pkt);
    payloads.clear();
    payload_bytes = 0;
}

// Writes the open cluster whole and records its position. Without an open cluster it does nothing,
// so the trailer may call it right after an explicit flush.
void Muxer::flush_cluster()
{
    if (!cluster_open)
        return;
    // This closes the element with the header bytes alone counted; the loop below replaces that
    // size with one that includes the payloads.
    cluster.end_master(cluster_master);
    // The master's size counts the payloads too.
    const uint64_t size = cluster.bytes.size() - cluster_master - 8 + payload_bytes;
    // Writes the size big-endian as an 8-byte EBML number, with the length marker at bit 56. A
    // size of 300 becomes 01 00 00 00 00 00 01 2C.
    for (int i = 0; i < 8; i++)
        cluster.bytes[cluster_master + i] =
            static_cast<uint8_t>((size | uint64_t{1} << 56) >> (8 * (7 - i)));
    IOContext *pb = s->pb;
    // Must be taken before the first write, while the output still stands at the cluster's start.
    cluster_positions.push_back(io_tell(pb) - segment_start);
    size_t done = 0;
    // Alternates headers and payloads: with offsets 30 and 45, it writes header bytes 0 to 29, the
    // first payload, bytes 30 to 44, then the second payload.
    for (const auto &[at, pkt] : payloads) {
        io_write(pb, cluster.bytes.data() + done, static_cast<int>(at - done));
        io_write(pb, pkt->data, pkt->size);
        done = at;
    }
    // Whatever follows the last payload, such as the duration that closes a BlockGroup.
    io_write(pb, cluster.bytes.data() + done, static_cast<int>(cluster.bytes.size() - done));
    io_write_marker(pb, NOPTS, MarkSyncPoint);
    cluster.bytes.clear();
    // The packet data has to live until the writes above are done.
    drop_payloads();
    cluster_open = false;
}

// The samples the decoder drops at the end of this packet, in nanoseconds; 0 when none.
int64_t discard_padding_ns(const Packet *pkt, const CodecParameters *par)
{
    if (par->codec_type != MEDIA_TYPE_AUDIO || par->sample_rate <= 0)
        return 0;
    // For example, 480 samples dropped at 48000 Hz give 10000000.
    return rescale(static_cast<int64_t>(packet_skip_samples(pkt).discard_end), 1000000000, par->sample_rate);
}

// Appends one packet to the current cluster, first starting a new one if needed. The block's
// header bytes go into cluster, the data is held by reference in payloads, and key packets are
// noted for the Cues.
int Muxer::write_packet(const Packet *pkt)
{
    const Stream *st = s->streams[pkt->stream_index];
    const CodecParameters *par = st->codecpar;
    const int64_t ts = pkt->pts != NOPTS ? pkt->pts : pkt->dts;
    if (ts == NOPTS) {
        log_message(s, LOG_ERROR, "Packet without a timestamp cannot be stored in Matroska\n");
        return -EINVAL;
    }
    if (const int ret = take_new_record(s, pkt); ret < 0)
        return ret;
    const bool video = par->codec_type == MEDIA_TYPE_VIDEO;
    const bool key = pkt->flags & PKT_FLAG_KEY;
    const int64_t rel = ts - cluster_time;
    // Headers plus payloads, which is the amount the flush would write.
    const size_t cluster_size = cluster.bytes.size() + payload_bytes;
    // A new cluster starts at a video key frame so that seeking lands on a decodable picture,
    // unless the current one holds 32 bytes or less. Otherwise it starts after 5 seconds without
    // video, at the byte limit, or when the offset would not fit the block's signed 16-bit field,
    // about 32 seconds either way.
    const bool starts_cluster =
        !cluster_open || (video && key && cluster_size > 32) ||
        (!has_video && ts - cluster_time >= kClusterMs) || cluster_size >= kClusterBytes ||
        rel < INT16_MIN || rel > INT16_MAX;
    if (starts_cluster) {
        // The flush has to come first, because open_cluster clears the header buffer.
        flush_cluster();
        open_cluster(ts);
    }
    const int64_t offset = ts - cluster_time;
    // Any other out-of-range offset has already started a new cluster, so this catches times below
    // -32768: at -40000 the cluster time is clamped to 0 and the offset still does not fit.
    if (offset < INT16_MIN || offset > INT16_MAX) {
        log_message(s, LOG_ERROR, "Timestamp %lld out of order by more than a cluster allows\n",
                    static_cast<long long>(ts));
        return -EINVAL;
    }
    const uint64_t track = pkt->stream_index + 1;
    // Subtitles need their duration and the last audio frames their padding, which only a
    // BlockGroup carries.
    const int64_t padding = discard_padding_ns(pkt, par);
    const bool group = (par->codec_type == MEDIA_TYPE_SUBTITLE && pkt->duration > 0) || padding;
    // Payload, track number, two offset bytes and one flag byte: 1000 bytes on track 1 make 1004.
    const uint64_t block_size = static_cast<uint64_t>(pkt->size) + zm::ebml::size_length(track) + 3;
    // Built ahead of the block because the BlockGroup's size, written first, must include these
    // bytes, although they follow the payload in the file.
    Writer duration;
    if (group) {
        if (par->codec_type == MEDIA_TYPE_SUBTITLE)
            duration.put_uint(ID_BLOCK_DURATION, static_cast<uint64_t>(pkt->duration));
        if (padding)
            duration.put_sint(ID_DISCARD_PADDING, padding);
        cluster.put_id(ID_BLOCK_GROUP);
        // For the 1004-byte block this is 1 byte of ID, 2 of size and 1004 of content, plus the
        // trailing elements.
        cluster.put_size(zm::ebml::id_length(ID_BLOCK) + zm::ebml::size_length(block_size) +
                         block_size + duration.bytes.size());
    }
    cluster.put_id(group ? ID_BLOCK : ID_SIMPLE_BLOCK);
    cluster.put_size(block_size);
    cluster.put_size(track);
    // The offset is a big-endian two's complement number, so -20 is stored as FF EC.
    cluster.bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(offset) >> 8));
    cluster.bytes.push_back(static_cast<uint8_t>(offset & 0xFF));
    // The key frame bit exists only in a SimpleBlock; in a Block it must stay clear.
    cluster.bytes.push_back(!group && key ? 0x80 : 0);
    // The data is written at a later flush, after this call has returned, so the muxer holds a
    // reference of its own until then.
    Packet *ref = packet_alloc();
    if (!ref || packet_ref(ref, pkt) < 0) {
        packet_free(&ref);
        return -ENOMEM;
    }
    // Must be recorded between the block header and the trailing elements: this offset is where
    // flush_cluster inserts the payload.
    payloads.emplace_back(cluster.bytes.size(), ref);
    payload_bytes += static_cast<size_t>(pkt->size);
    cluster.bytes.insert(cluster.bytes.end(), duration.bytes.begin(), duration.bytes.end());
    // Every video key frame gets a cue. Without video, a cluster's first packet does if it is a
    // key packet, which keeps the index to one entry per cluster. The open cluster's number equals
    // the count of those already written.
    if (key && (video || (!has_video && starts_cluster)))
        cues.push_back({ts, track, cluster_positions.size()});
    // A maximum is kept because packets of different streams, and reordered frames, need not end
    // in order. Negative durations count as zero.
    end_time = std::max(end_time, ts + std::max<int64_t>(pkt->duration, 0));
    return 0;
}

void Muxer::write_cues(Writer &w)
{
    const size_t at = w.begin_master(ID_CUES);
    for (const CueEntry &c : cues) {
        // A cluster without a recorded position cannot be pointed at. The trailer flushes before
        // calling this, so the last cluster has its position by then.
        if (c.cluster >= cluster_positions.size())
            continue;
        const size_t p = w.begin_master(ID_CUE_POINT);
        w.put_uint(ID_CUE_TIME, static_cast<uint64_t>(std::max<int64_t>(c.time, 0)));
        const size_t tp = w.begin_master(ID_CUE_TRACK_POSITIONS);
        w.put_uint(ID_CUE_TRACK, c.track);
        w.put_uint(ID_CUE_CLUSTER_POSITION, static_cast<uint64_t>(cluster_positions[c.cluster]));
        w.end_master(tp);
        w.end_master(p);
    }
    w.end_master(at);
}

// Overwrites the Void reserved after the EBML header with an index of the top-level elements that
// were written, leaving every byte after that room in place.
void Muxer::write_seekhead(IOContext *pb)
{
    Writer w;
    const size_t at = w.begin_master(ID_SEEKHEAD);
    const std::pair<uint32_t, int64_t> entries[] = {
        {ID_INFO, info_pos}, {ID_TRACKS, tracks_pos}, {ID_CHAPTERS, chapters_pos},
        {ID_TAGS, tags_pos}, {ID_ATTACHMENTS, attachments_pos}, {ID_CUES, cues_pos}};
    for (const auto &[id, pos] : entries) {
        if (pos < 0)
            continue;
        const size_t e = w.begin_master(ID_SEEK);
        uint8_t idb[4];
        const int n = zm::ebml::id_length(id);
        // SeekID holds the raw ID bytes, highest first and without leading zeros, so a 4-byte ID
        // such as Info's is stored as 15 49 A9 66.
        for (int i = 0; i < n; i++)
            idb[i] = static_cast<uint8_t>(id >> (8 * (n - 1 - i)));
        w.put_binary(ID_SEEK_ID, idb, n);
        w.put_uint(ID_SEEK_POSITION, static_cast<uint64_t>(pos - segment_start));
        w.end_master(e);
    }
    w.end_master(at);
    // The 2 bytes are the smallest Void, one of ID and one of size, needed to fill the rest.
    if (w.bytes.size() + 2 > kSeekHeadRoom)
        return; // cannot happen with six entries; the Void stays
    // Pads to exactly the reserved size: a SeekHead of 100 bytes is followed by a Void of 60, and
    // Info still begins where it did.
    w.put_void(kSeekHeadRoom - w.bytes.size());
    io_seek(pb, seekhead_pos, IO_SEEK_SET);
    emit(pb, w);
}

// The records taken from the first key packets go where their Void was reserved.
int Muxer::fill_private_slots()
{
    // Each record replaces its Void in place. CodecPrivate and the new Void together must come to
    // exactly kPrivateRoom bytes, or the elements after them in the TrackEntry would be
    // overwritten or misread.
    for (const auto &[index, at] : private_slots) {
        const Stream *st = s->streams[index];
        // A stream whose record is reported missing ends the trailer here, before the SeekHead,
        // duration and segment size are filled in.
        if (const int ret = check_record_found(s, st); ret < 0)
            return ret;
        const CodecParameters *par = st->codecpar;
        Writer w;
        w.put_binary(ID_CODEC_PRIVATE, par->extradata, static_cast<size_t>(par->extradata_size));
        if (w.bytes.size() > kPrivateRoom - 2) {
            log_message(s, LOG_ERROR, "The parameter sets of stream #%d do not fit the %zu bytes "
                        "kept for them\n", index, kPrivateRoom);
            return -EINVAL;
        }
        w.put_void(kPrivateRoom - w.bytes.size());
        io_seek(s->pb, at, IO_SEEK_SET);
        emit(s->pb, w);
    }
    return 0;
}

// Finishes the file in a fixed order: the last cluster, then the Cues that need its position, then
// the patches to the header.
int Muxer::write_trailer()
{
    IOContext *pb = s->pb;
    flush_cluster();
    if (!cues.empty()) {
        Writer w;
        cues_pos = io_tell(pb);
        write_cues(w);
        emit(pb, w);
    }
    if (pb->seekable) {
        // Taken before any seek, since it gives the segment's size and the place to return to at
        // the end.
        const int64_t end = io_tell(pb);
        if (const int ret = fill_private_slots(); ret < 0)
            return ret;
        write_seekhead(pb);
        if (duration_pos >= 0) {
            io_seek(pb, duration_pos, IO_SEEK_SET);
            // Stored as the bits of a double in milliseconds, the unit set by kTimecodeScale, over
            // the 8 zero bytes left by write_info.
            io_write_u64be(pb, std::bit_cast<uint64_t>(static_cast<double>(end_time)));
        }
        io_seek(pb, segment_size_pos, IO_SEEK_SET);
        // Replaces the unknown size in the same 8 bytes; bit 56 is the EBML marker for that
        // length.
        io_write_u64be(pb, static_cast<uint64_t>(end - segment_start) | uint64_t{1} << 56);
        // Leaves the output at the end of the file instead of inside the header.
        io_seek(pb, end, IO_SEEK_SET);
    }
    io_flush(pb);
    return pb->error < 0 ? pb->error : 0;
}

struct MatroskaMuxPrivate {
    Muxer *impl;
};

Muxer *impl_of(FormatContext *s)
{
    return static_cast<MatroskaMuxPrivate *>(s->priv_data)->impl;
}

// If write_header fails, the Muxer stays in the private data and matroska_deinit frees it.
int start(FormatContext *s, bool webm)
{
    auto *priv = static_cast<MatroskaMuxPrivate *>(s->priv_data);
    priv->impl = new (std::nothrow) Muxer;
    if (!priv->impl)
        return -ENOMEM;
    priv->impl->s = s;
    priv->impl->webm = webm;
    return priv->impl->write_header();
}

int matroska_write_header(FormatContext *s)
{
    return start(s, false);
}

int webm_write_header(FormatContext *s)
{
    return start(s, true);
}

int matroska_write_packet(FormatContext *s, Packet *pkt)
{
    Muxer *m = impl_of(s);
    if (!m)
        return -EINVAL;
    // The next packet after a flush starts a new cluster, because flush_cluster leaves none open.
    if (!pkt) { // flush: what is buffered goes out as a whole cluster
        m->flush_cluster();
        io_flush(s->pb);
        return 1;
    }
    return m->write_packet(pkt);
}

int matroska_write_trailer(FormatContext *s)
{
    Muxer *m = impl_of(s);
    return m ? m->write_trailer() : -EINVAL;
}

void matroska_deinit(FormatContext *s)
{
    auto *priv = static_cast<MatroskaMuxPrivate *>(s->priv_data);
    if (!priv)
        return;
    delete priv->impl;
    // Cleared so that a second call deletes a null pointer, which does nothing.
    priv->impl = nullptr;
}

// The three attachment codecs are listed separately because attachments are accepted without a
// Matroska codec name; check_streams treats them likewise.
int matroska_query_codec(int codec_id, int)
{
    return codec_name(codec_id) || codec_id == CODEC_ID_TTF || codec_id == CODEC_ID_OTF ||
                   codec_id == CODEC_ID_BIN_DATA
               ? 1
               : 0;
}

int webm_query_codec(int codec_id, int)
{
    return webm_allows(codec_id) ? 1 : 0;
}

constexpr int kMuxFlags = FORMAT_GLOBAL_HEADER | FORMAT_VARIABLE_RATE | FORMAT_TS_NONSTRICT;

} // namespace

// Flushing is allowed here because matroska_write_packet takes a null packet as a request to write
// out the open cluster.
const OutputFormat matroska_muxer = {
    .name = "matroska",
    .long_name = "Matroska",
    .mime_type = "video/x-matroska",
    .extensions = "mkv",
    .audio_codec = CODEC_ID_OPUS,
    .video_codec = CODEC_ID_H264,
    .subtitle_codec = CODEC_ID_ASS,
    .flags = kMuxFlags,
    .priv_data_size = sizeof(MatroskaMuxPrivate),
    .internal_flags = FORMAT_INTERNAL_ALLOW_FLUSH,
    .write_header = matroska_write_header,
    .write_packet = matroska_write_packet,
    .write_trailer = matroska_write_trailer,
    .query_codec = matroska_query_codec,
    .deinit = matroska_deinit,
    .check_bitstream = annexb_to_mp4_check_bitstream,
};

// Shares the packet, trailer and cleanup functions with the Matroska muxer; the header function
// sets the webm flag, which selects the DocType, narrows the codecs and leaves out chapters.
const OutputFormat webm_muxer = {
    .name = "webm",
    .long_name = "WebM",
    .mime_type = "video/webm",
    .extensions = "webm",
    .audio_codec = CODEC_ID_OPUS,
    .video_codec = CODEC_ID_VP9,
    .subtitle_codec = CODEC_ID_WEBVTT,
    .flags = kMuxFlags,
    .priv_data_size = sizeof(MatroskaMuxPrivate),
    .internal_flags = FORMAT_INTERNAL_ALLOW_FLUSH,
    .write_header = webm_write_header,
    .write_packet = matroska_write_packet,
    .write_trailer = matroska_write_trailer,
    .query_codec = webm_query_codec,
    .deinit = matroska_deinit,
    .check_bitstream = annexb_to_mp4_check_bitstream,
};
