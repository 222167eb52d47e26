// The "mp4", "mov" and "ipod" muxers. Samples go straight into one mdat box and the moov box
// with the sample tables follows at the end; "+faststart" moves it to the front afterwards, and
// "+frag_keyframe+empty_moov" writes an empty moov first and then one fragment (moof + mdat)
// per video key frame, so that pipes work.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codec/codec_desc.h"
#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "format/containers.h"
#include "format/format_context.h"
#include "format/io/io_context.h"
#include "format/mov/mov_box.h"
#include "format/mov/mov_codecs.h"
#include "format/mov/mov_fragment_index.h"
#include "format/mov/mov_meta.h"
#include "format/mux/config_record.h"
#include "format/mux/mux.h"
#include "format/raw/raw_framing.h"
#include "util/class.h"
#include "util/dict.h"
#include "util/display_matrix.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/opt/opt.h"
#include "util/timestamp.h"

namespace {

using namespace zm::mov;

// Ticks per second of the movie's own clock, used by mvhd, tkhd and the edit durations. Sample
// times and mdhd use each track's time scale instead, so write_trak converts between the two.
constexpr uint32_t kMovieTimescale = 1000;
// Either this flag or the next one alone already selects fragmented output; see fragmented().
constexpr int MOVFLAG_FRAG_KEYFRAME = 1 << 1;
constexpr int MOVFLAG_EMPTY_MOOV = 1 << 2;
constexpr int MOVFLAG_FASTSTART = 1 << 7;
// Length at which a file without video cuts its fragments, as it has no video key frame to cut at.
constexpr int64_t kAudioFragmentUs = 1000000;
constexpr uint32_t kSampleNonSync = 0x01010000; // depends on others, not a sync sample
constexpr uint32_t kSampleSync = 0x02000000;    // depends on no other sample

// Mp4 and Ipod differ in the brands of ftyp alone. Mov also changes the codec table used for
// sample entries and the component type in hdlr.
enum class Variant { Mp4, Mov, Ipod };

// One record per packet. Times are in the track's time scale. A PCM packet holds many samples in
// the file format's sense, which is why the table writers treat PCM apart.
struct MuxSample {
    int64_t pos; // in the file; in the fragment's data while fragmenting
    uint32_t size;
    uint32_t duration; // PCM: frames
    int64_t dts;
    int64_t pts;
    bool key;
    // Set when the packet before it in the file came from another stream; write_stbl opens a new
    // chunk here.
    bool new_chunk;
};

// An unfragmented file fills `samples` and keeps it until the trailer. A fragmented file leaves it
// empty, so the tables in its moov are empty too, and fills `fragment` and `fragment_data`
// instead, which flush_fragment clears each time.
struct MuxTrack {
    int stream_index = 0; // -1: the chapter track
    // Stream index plus one, as 0 is not a valid track id. The chapter track takes the next number
    // after the streams.
    uint32_t id = 0;
    uint32_t timescale = 0;
    // The sample entry code, written as the box type inside stsd. Several branches of write_stsd
    // choose the codec's configuration box by it.
    uint32_t entry = 0;
    int block_align = 0; // PCM: bytes per frame
    std::vector<MuxSample> samples;
    std::vector<MuxSample> fragment;
    std::vector<uint8_t> fragment_data;
    std::vector<uint8_t> first_bytes; // the start of the first packet (AC-3 stream info)
    std::vector<uint8_t> dec3;        // E-AC-3: from the first packet's syncframes
    int64_t text_end = NOPTS;         // timed text: where the last cue stops being shown
    int64_t end_padding = 0;          // audio: what the decoder drops of the last packet
};

// The muxer's private data. `flags` is filled through the offset in mov_mux_options; `impl` owns
// the Muxer that start() creates and mov_deinit() deletes.
struct MovMuxPrivate {
    const Class *av_class;
    int flags;
    void *impl;
};

// Carries one output from write_header through write_packet to write_trailer, in that order.
// Unfragmented, the header opens an mdat, packets append to it while their positions are recorded,
// and the trailer patches its size and writes the moov. Fragmented, the moov goes first, packets
// gather in memory, and flush_fragment writes them out at each cut and once more from the trailer.
class Muxer {
public:
    FormatContext *s = nullptr;
    Variant variant = Variant::Mp4;
    int flags = 0;
    std::vector<MuxTrack> tracks;
    int64_t mdat_pos = -1;
    int64_t moov_slot = 0; // where faststart puts the moov
    // Stream of the packet written last; -1 makes the first packet open a chunk.
    int last_track = -1;
    // Raised before use, so the first fragment has number 1.
    uint32_t sequence = 0;
    std::vector<zm::mov::FragmentEntry> fragment_index; // fragments that start on a key sample
    // Fragments cannot start before 0: every track moves by the earliest first decoding time.
    int64_t fragment_offset_us = 0;
    bool fragment_offset_set = false;
    // QuickTime chapters: a disabled text track the first track refers to with tref 'chap'.
    CodecParameters chapter_par{};
    // Stands in for a real stream, so the box writers need no special path. Its codecpar points at
    // chapter_par, which therefore has to live as long as the Muxer.
    Stream chapter_stream{};
    // Track id of the chapters, 0 until write_chapter_track has added them. A value other than 0
    // makes write_trak add the tref.
    uint32_t chapter_track = 0;

    int write_header();
    int write_packet(const Packet *pkt);
    int write_trailer();
    int fill_text_gap(const Packet *pkt);
    int write_chapter_track();

private:
    // The box writers must come through here instead of indexing s->streams, because the chapter
    // track has the index -1.
    const Stream *stream_of(const MuxTrack &t) const
    {
        return t.stream_index < 0 ? &chapter_stream : s->streams[t.stream_index];
    }
    bool fragmented() const { return flags & MOVFLAG_FRAG_KEYFRAME || flags & MOVFLAG_EMPTY_MOOV; }
    int check_streams();
    void write_ftyp(IOContext *pb);
    void write_moov(Writer &w, int64_t offset_shift);
    void write_trak(Writer &w, const MuxTrack &t, int64_t offset_shift);
    void write_stbl(Writer &w, const MuxTrack &t, int64_t offset_shift);
    void write_stsd(Writer &w, const MuxTrack &t);
    int flush_fragment();
    int64_t track_duration(const MuxTrack &t) const;
    int64_t min_pts(const MuxTrack &t) const;
};

bool quicktime(Variant v)
{
    return v == Variant::Mov;
}

// Packs three lower-case letters into five bits each, 'a' being 1. "und" is 21, 14, 4 and gives
// 0x55C4. A missing value, or one that is not three characters long, becomes "und".
uint16_t packed_language(const Dictionary *m)
{
    const DictionaryEntry *e = dict_get(m, "language", nullptr, 0);
    const char *l = e ? e->value : "und";
    if (std::strlen(l) != 3)
        l = "und";
    uint16_t code = 0;
    for (int i = 0; i < 3; i++)
        code = static_cast<uint16_t>(code << 5 | ((l[i] - 0x60) & 0x1F));
    return code;
}

// Audio counts in samples, so its times are exact. Otherwise a time base of 1/1000 or finer is
// kept. Video at 1/25 gets 90000, where a frame lasts 3600 ticks; 1001/30000 also gets 90000, with
// 3003 ticks per frame.
uint32_t choose_timescale(const Stream *st)
{
    const CodecParameters *par = st->codecpar;
    if (par->codec_type == MEDIA_TYPE_AUDIO && par->sample_rate > 0)
        return static_cast<uint32_t>(par->sample_rate);
    if (st->time_base.num == 1 && st->time_base.den >= 1000)
        return static_cast<uint32_t>(st->time_base.den);
    return par->codec_type == MEDIA_TYPE_VIDEO ? 90000 : 1000;
}

// Adds one track per stream in stream order, so that tracks[i] belongs to streams[i]; write_packet
// indexes both with the packet's stream index. It also replaces each stream's time base.
int Muxer::check_streams()
{
    if (!s->nb_streams) {
        log_message(s, LOG_ERROR, "No streams to mux were specified\n");
        return -EINVAL;
    }
    for (unsigned i = 0; i < s->nb_streams; i++) {
        Stream *st = s->streams[i];
        const CodecParameters *par = st->codecpar;
        MuxTrack t;
        t.stream_index = static_cast<int>(i);
        t.id = i + 1;
        t.entry = entry_for_codec(par->codec_id, quicktime(variant));
        // AC-3 and E-AC-3 describe themselves from the first frame, after the moov of a
        // fragmented file.
        const bool from_first_frame = par->codec_id == CODEC_ID_AC3 || par->codec_id == CODEC_ID_EAC3;
        if (!t.entry || (from_first_frame && fragmented())) {
            log_message(s, LOG_ERROR, "Could not find tag for codec %s in stream #%u, codec not "
                        "currently supported in container\n", codec_get_name(par->codec_id), i);
            return -EINVAL;
        }
        const int record = prepare_config_record(s, st);
        if (record < 0)
            return record;
        // An unfragmented file may start without the record, since its moov is written last; the
        // trailer then insists that one was found.
        if (record == 1 && fragmented()) {
            log_message(s, LOG_ERROR, "Stream #%u has no parameter sets as extradata, which a "
                        "fragmented file needs in its first moov\n", i);
            return -EINVAL;
        }
        // write_stsd copies exactly 34 bytes of extradata into dfLa.
        if (par->codec_id == CODEC_ID_FLAC && par->extradata_size != 34) {
            log_message(s, LOG_ERROR, "FLAC in MP4 needs the STREAMINFO block as extradata\n");
            return -EINVAL;
        }
        if (par->codec_type == MEDIA_TYPE_AUDIO && par->sample_rate <= 0) {
            log_message(s, LOG_ERROR, "Audio stream #%u has no sample rate\n", i);
            return -EINVAL;
        }
        // A positive value is what marks a track as PCM from here on.
        t.block_align = pcm_block_align(par->codec_id, par->ch_layout.nb_channels);
        t.timescale = choose_timescale(st);
        // Makes the stream's unit the track's time scale; write_packet stores packet times without
        // converting them.
        st->time_base = Rational{1, static_cast<int>(t.timescale)};
        // ProRes has several sample entry codes, so the tag and profile refine the one found
        // above.
        if (par->codec_id == CODEC_ID_PRORES)
            t.entry = prores_entry(par->codec_tag, par->profile);
        tracks.push_back(std::move(t));
    }
    return 0;
}

// Writes the major brand, a minor version and the list of compatible brands. It has to run after
// check_streams, because the avc1 brand depends on the tracks' entries.
void Muxer::write_ftyp(IOContext *pb)
{
    Writer w;
    const size_t at = w.begin(fourcc("ftyp"));
    bool video = false;
    for (unsigned i = 0; i < s->nb_streams; i++)
        video = video || s->streams[i]->codecpar->codec_type == MEDIA_TYPE_VIDEO;
    switch (variant) {
    case Variant::Mov:
        w.tag(fourcc("qt  "));
        w.u32(0x200);
        w.tag(fourcc("qt  "));
        break;
    case Variant::Ipod:
        w.tag(video ? fourcc("M4V ") : fourcc("M4A "));
        w.u32(0x200);
        w.tag(video ? fourcc("M4V ") : fourcc("M4A "));
        w.tag(fourcc("mp42"));
        w.tag(fourcc("isom"));
        break;
    case Variant::Mp4:
        w.tag(fourcc("isom"));
        w.u32(0x200);
        w.tag(fourcc("isom"));
        w.tag(fourcc("iso2"));
        // Announces the newer fragment features, such as the moof-relative data offsets that
        // flush_fragment uses.
        if (fragmented())
            w.tag(fourcc("iso6"));
        for (const MuxTrack &t : tracks)
            if (t.entry == fourcc("avc1")) {
                w.tag(fourcc("avc1"));
                break;
            }
        w.tag(fourcc("mp41"));
        break;
    }
    w.end(at);
    io_write(pb, w.bytes.data(), static_cast<int>(w.bytes.size()));
}

// Settles the tracks, then writes ftyp and either the complete opening moov or the start of an
// mdat that stays open until the trailer.
int Muxer::write_header()
{
    int ret = check_streams();
    if (ret < 0)
        return ret;
    IOContext *pb = s->pb;
    // Clearing the flag here is enough: the trailer decides by the flag alone. The output is still
    // written, just without the move.
    if ((flags & MOVFLAG_FASTSTART) && (fragmented() || !pb->seekable)) {
        log_message(s, LOG_WARNING, "faststart applies to seekable, unfragmented outputs only; "
                    "ignored\n");
        flags &= ~MOVFLAG_FASTSTART;
    }
    // The trailer has to go back to fill in the size of the mdat, which a pipe cannot do.
    if (!fragmented() && !pb->seekable) {
        log_message(s, LOG_ERROR, "muxer does not support non seekable output; use "
                    "-movflags +frag_keyframe+empty_moov for pipes\n");
        return -EINVAL;
    }
    write_ftyp(pb);
    // The position right after ftyp, before anything else is written.
    moov_slot = io_tell(pb);
    if (fragmented()) {
        // No sample exists yet, so this moov describes the tracks and says through mvex that
        // fragments follow.
        Writer w;
        write_moov(w, 0);
        io_write(pb, w.bytes.data(), static_cast<int>(w.bytes.size()));
    } else {
        mdat_pos = io_tell(pb);
        // A size of 1 means that a 64-bit size follows the type. The header is thus 16 bytes long,
        // with the real size at mdat_pos + 8, and the samples start at mdat_pos + 16.
        io_write_u32be(pb, 1); // 64-bit size, filled in at the end
        io_write_u32be(pb, fourcc("mdat"));
        io_write_u64be(pb, 0);
    }
    io_flush(pb);
    return pb->error < 0 ? pb->error : 0;
}

// A timed text sample lasts until the next one: an empty sample ends a cue before the next
// one starts.
int Muxer::fill_text_gap(const Packet *pkt)
{
    MuxTrack &t = tracks[pkt->stream_index];
    if (s->streams[pkt->stream_index]->codecpar->codec_id != CODEC_ID_MOV_TEXT)
        return 0;
    // The end of the previous cue is taken before this packet's end replaces it.
    const int64_t gap_start = t.text_end;
    // Without a duration, or when the sum would overflow, the end is unknown and no gap is filled
    // after this cue.
    t.text_end = pkt->duration > 0 && pkt->dts <= INT64_MAX - pkt->duration
                     ? pkt->dts + pkt->duration
                     : NOPTS;
    // Cues that touch or overlap need no filler. A cue at 1000 lasting 2000 ends at 3000; if the
    // next starts at 5000, an empty sample goes in at 3000 with a duration of 2000.
    if (gap_start == NOPTS || pkt->dts <= gap_start)
        return 0;
    // A text sample begins with its 16-bit length, so two zero bytes are an empty text.
    static uint8_t empty_text[2] = {0, 0};
    Packet gap{};
    gap.data = empty_text;
    gap.size = sizeof empty_text;
    gap.stream_index = pkt->stream_index;
    gap.flags = PKT_FLAG_KEY;
    gap.pts = gap.dts = gap_start;
    gap.duration = pkt->dts - gap_start;
    const int64_t end = t.text_end;
    // write_packet calls this method again for the filler. With no known end that inner call
    // returns at once instead of recursing. It also overwrites text_end with the filler's end, so
    // the real value is put back afterwards.
    t.text_end = NOPTS;
    const int ret = write_packet(&gap);
    t.text_end = end;
    return ret;
}

// The samples the decoder drops at the end of an audio packet, in the track's time scale: the
// edit list leaves them out of the presentation.
int64_t end_padding(const Packet *pkt, const CodecParameters *par, uint32_t timescale)
{
    if (par->codec_type != MEDIA_TYPE_AUDIO || par->sample_rate <= 0)
        return 0;
    // Padding that is not less than the packet's duration says the duration was cut already.
    const int64_t padding = rescale(packet_skip_samples(pkt).discard_end, timescale, par->sample_rate);
    // A packet of 1024 ticks with 300 to drop gives 300. One that was already shortened to 200,
    // with 824 to drop, gives 0, so the padding is not taken off twice.
    return padding < pkt->duration ? padding : 0;
}

// Records one packet as a sample. Either its bytes go straight to the file, or they wait in the
// track's fragment until a later packet or the trailer flushes it. The packet's data is copied or
// written before the call returns.
int Muxer::write_packet(const Packet *pkt)
{
    MuxTrack &t = tracks[pkt->stream_index];
    const Stream *st = s->streams[pkt->stream_index];
    if (pkt->dts == NOPTS) {
        log_message(s, LOG_ERROR, "Packet without a decoding time in stream %d\n",
                    pkt->stream_index);
        return -EINVAL;
    }
    // The filler sample must come before this one, both in the track's list and in the file.
    if (const int ret = fill_text_gap(pkt); ret < 0)
        return ret;
    // A missing presentation time falls back to the decoding time. The position and the chunk mark
    // are filled in further down, once it is known where the bytes go.
    MuxSample smp{0, static_cast<uint32_t>(pkt->size),
                  static_cast<uint32_t>(std::clamp<int64_t>(pkt->duration, 0, UINT32_MAX)),
                  pkt->dts, pkt->pts != NOPTS ? pkt->pts : pkt->dts,
                  (pkt->flags & PKT_FLAG_KEY) != 0, false};
    if (const int ret = take_new_record(s, pkt); ret < 0)
        return ret;
    // Overwritten by each packet, so at the trailer it holds the value of the last one, which is
    // the one the edit list needs.
    t.end_padding = end_padding(pkt, st->codecpar, t.timescale);
    // Skips empty packets, so the stream information comes from the first packet with data.
    // write_dac3 reads the first eight of these bytes; dec3 is worked out from the whole packet,
    // which is not kept.
    if (t.first_bytes.empty() && pkt->size > 0) {
        t.first_bytes.assign(pkt->data, pkt->data + std::min(pkt->size, 16));
        if (t.entry == fourcc("ec-3") &&
            (t.dec3 = dec3_from_frames(pkt->data, static_cast<size_t>(pkt->size))).empty())
            log_message(s, LOG_WARNING, "Stream #%d does not start with an E-AC-3 syncframe; "
                        "its dec3 box is left out\n", pkt->stream_index);
    }
    if (t.block_align > 0) {
        if (pkt->size % t.block_align)
            log_message(s, LOG_WARNING, "PCM packet of %d bytes is not whole frames\n", pkt->size);
        // Frames are counted from the bytes, whatever duration the packet claims: 4096 bytes at 4
        // bytes per frame are 1024 frames.
        smp.duration = static_cast<uint32_t>(pkt->size / t.block_align);
    }
    // Decides whether what is pending has to go out before this sample joins. With video in the
    // file, a video key sample cuts all tracks together.
    if (fragmented()) {
        const bool video = st->codecpar->codec_type == MEDIA_TYPE_VIDEO;
        bool any_video = false;
        size_t pending = 0;
        for (const MuxTrack &o : tracks) {
            any_video = any_video || s->streams[o.stream_index]->codecpar->codec_type == MEDIA_TYPE_VIDEO;
            pending += o.fragment.size();
        }
        bool cut = pending && video && smp.key;
        // Without video, this track's own span decides: at 48000 Hz a fragment starting at 0 is
        // cut by the sample at 48000. The check for an empty fragment also protects front().
        if (!any_video && !t.fragment.empty()) {
            const int64_t span = rescale_q(smp.dts - t.fragment.front().dts, st->time_base,
                                           TIME_BASE_Q);
            cut = span >= kAudioFragmentUs;
        }
        // Flushing before the sample is added puts the key frame first in the new fragment, which
        // is what lets a reader start there.
        if (cut) {
            if (int ret = flush_fragment(); ret < 0)
                return ret;
        }
        // The track's samples lie back to back in fragment_data, so a trun needs just one data
        // offset and the sizes.
        smp.pos = static_cast<int64_t>(t.fragment_data.size());
        t.fragment_data.insert(t.fragment_data.end(), pkt->data, pkt->data + pkt->size);
        t.fragment.push_back(smp);
        return 0;
    }
    // The position must be read before the write moves it.
    smp.pos = io_tell(s->pb);
    smp.new_chunk = last_track != pkt->stream_index;
    last_track = pkt->stream_index;
    io_write(s->pb, pkt->data, pkt->size);
    t.samples.push_back(smp);
    return s->pb->error < 0 ? s->pb->error : 0;
}

// Decoding-time steps: to the next sample, the last one its own duration.
std::vector<uint32_t> deltas(const std::vector<MuxSample> &v, bool pcm)
{
    // Decoding times 0, 512, 1024 with no duration on the last sample give 512, 512, 512: the last
    // repeats the step before it. A lone sample without a duration gets 1. A decoding time that
    // goes backwards gives a step of 0.
    std::vector<uint32_t> d(v.size());
    for (size_t i = 0; i < v.size(); i++) {
        if (pcm)
            d[i] = v[i].duration;
        else if (i + 1 < v.size())
            d[i] = static_cast<uint32_t>(std::clamp<int64_t>(v[i + 1].dts - v[i].dts, 0, UINT32_MAX));
        else
            d[i] = v[i].duration ? v[i].duration : (i ? d[i - 1] : 1);
    }
    return d;
}

// From the first presentation to the end of the last.
int64_t Muxer::track_duration(const MuxTrack &t) const
{
    if (t.samples.empty())
        return 0;
    const std::vector<uint32_t> d = deltas(t.samples, t.block_align > 0);
    // With reordering, the sample decoded last need not be shown last, so all ends are compared.
    // Presentation times 0, 1024, 512 with steps of 512 end at 1536, from the second sample.
    int64_t end = INT64_MIN;
    for (size_t i = 0; i < t.samples.size(); i++)
        end = std::max(end, t.samples[i].pts + static_cast<int64_t>(d[i]));
    return std::max<int64_t>(0, end - min_pts(t) - (fragmented() ? 0 : t.end_padding));
}

// The media's own length: the sum of its decoding-time steps.
int64_t media_length(const MuxTrack &t)
{
    // Unlike track_duration this ignores presentation order and end padding; mdhd states the media
    // as stored, while edits say what is shown.
    int64_t sum = 0;
    for (uint32_t x : deltas(t.samples, t.block_align > 0))
        sum += x;
    return sum;
}

int64_t Muxer::min_pts(const MuxTrack &t) const
{
    // A track without samples gives 0 rather than the starting value, which would spoil the sums
    // made with it.
    int64_t m = INT64_MAX;
    for (const MuxSample &x : t.samples)
        m = std::min(m, x.pts);
    return m == INT64_MAX ? 0 : m;
}

// dac3 from the first frame's stream information: sample rate code, stream id and mode,
// channel mode, LFE and bit-rate code.
void write_dac3(Writer &w, const std::vector<uint8_t> &frame)
{
    // These values, two channels without LFE at rate code 0, are written when the first packet
    // does not begin with an AC-3 sync word or is too short.
    uint32_t fscod = 0, frmsizecod = 0, bsid = 8, bsmod = 0, acmod = 2, lfeon = 0;
    if (frame.size() >= 8 && frame[0] == 0x0B && frame[1] == 0x77) {
        fscod = frame[4] >> 6;
        frmsizecod = frame[4] & 0x3F;
        bsid = frame[5] >> 3;
        bsmod = frame[5] & 7;
        acmod = frame[6] >> 5;
        // The mix levels present for this channel mode come before the LFE bit.
        int bit = 3;
        // Counts from the top of byte 6, past the three mode bits. Mode 7 has a centre and a
        // surround level, so the LFE flag is bit 3 + 2 + 2 = 7, the lowest bit of that byte.
        if ((acmod & 1) && acmod != 1)
            bit += 2;
        if (acmod & 4)
            bit += 2;
        if (acmod == 2)
            bit += 2;
        const uint32_t rest = uint32_t{frame[6]} << 8 | frame[7];
        lfeon = (rest >> (15 - bit)) & 1;
    }
    const size_t b = w.begin(fourcc("dac3"));
    // Two neighbouring frame size codes share a bit rate, so the lowest bit is dropped. Rate code
    // 0, bsid 8, mode 7 with LFE and size code 28 give 0x103DC0.
    const uint32_t v = fscod << 22 | bsid << 17 | bsmod << 14 | acmod << 11 | lfeon << 10 |
                       (frmsizecod >> 1) << 5;
    w.u24(v);
    w.end(b);
}

// The identity, or a video stream's display matrix as the stream's side data gives it.
void write_matrix(Writer &w, const CodecParameters *par = nullptr)
{
    // The entries are 16.16 fixed point, except the last column, which is 2.30; 0x40000000 is
    // therefore 1.0 there.
    int32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    const PacketSideData *sd =
        par && par->codec_type == MEDIA_TYPE_VIDEO
            ? side_data_array_get(par->coded_side_data, par->nb_coded_side_data,
                                  PKT_DATA_DISPLAYMATRIX)
            : nullptr;
    // Side data that is too short leaves the identity in place.
    if (sd && sd->size >= DISPLAY_MATRIX_SIZE)
        display_matrix_from_bytes(sd->data, m);
    for (int32_t v : m)
        w.u32(static_cast<uint32_t>(v));
}

// Crop as the clean aperture: the size left and the offset of its centre in halves.
void write_clean_aperture(Writer &w, const CodecParameters *par, const uint32_t crop[4])
{
    const int64_t top = crop[0], bottom = crop[1], left = crop[2], right = crop[3];
    // Each pair is a fraction. A 1920x1088 picture with 8 lines cropped at the bottom gives
    // 1920/1, 1080/1, 0/2 and -8/2: the centre moves up by 4 lines.
    const int64_t v[8] = {par->width - left - right, 1, par->height - top - bottom, 1,
                          left - right, 2, top - bottom, 2};
    const size_t b = w.begin(fourcc("clap"));
    for (int64_t x : v)
        w.u32(static_cast<uint32_t>(static_cast<int32_t>(x)));
    w.end(b);
}

// Creation and modification times, left unset so that output is reproducible.
void write_full_times(Writer &w, int version)
{
    // The version must be the one the caller put in the box header, since it sets the width of
    // these fields and of the duration that follows.
    if (version == 1) {
        w.u64(0);
        w.u64(0);
    } else {
        w.u32(0);
        w.u32(0);
    }
}

// Writes the single sample entry of a track: the fixed fields for its media type, then the codec's
// configuration box. It relies on data that may arrive with the first packets, so in an
// unfragmented file it runs from the trailer.
void Muxer::write_stsd(Writer &w, const MuxTrack &t)
{
    const Stream *st = stream_of(t);
    const CodecParameters *par = st->codecpar;
    const size_t stsd = w.begin_full(fourcc("stsd"), 0, 0);
    w.u32(1);
    const size_t entry = w.begin(t.entry);
    w.zeros(6);
    w.u16(1); // data reference index
    if (par->codec_type == MEDIA_TYPE_VIDEO) {
        w.zeros(16);
        w.u16(static_cast<uint16_t>(par->width));
        w.u16(static_cast<uint16_t>(par->height));
        // Horizontal and vertical resolution, 72 dpi in 16.16 fixed point, then a reserved word
        // and one frame per sample.
        w.u32(0x00480000);
        w.u32(0x00480000);
        w.u32(0);
        w.u16(1);
        w.zeros(32); // compressor name
        // A depth of 24 bits, then -1 in the field that closes the fixed part.
        w.u16(0x18);
        w.u16(0xFFFF);
        // Codecs whose extradata is copied unchanged as the body of a box of this type. It is 0
        // for the others; mp4v wraps its extradata in an esds instead.
        const uint32_t config = t.entry == fourcc("avc1")   ? fourcc("avcC")
                                : t.entry == fourcc("hvc1") ? fourcc("hvcC")
                                : t.entry == fourcc("av01") ? fourcc("av1C")
                                : t.entry == fourcc("vp09") ? fourcc("vpcC")
                                                            : 0;
        if (config == fourcc("vpcC") && par->extradata_size <= 0) {
            // Profile 0, 8-bit 4:2:0, colours unspecified.
            const size_t b = w.begin_full(config, 1, 0);
            w.u8(static_cast<uint8_t>(par->profile > 0 ? par->profile : 0));
            // Level 10 means 1.0. The next byte holds the bit depth in its upper four bits, then
            // the chroma format and the range flag: 8 << 4 | 1 << 1 is 0x82. The three 2s are the
            // codes for unspecified colour.
            w.u8(static_cast<uint8_t>(par->level > 0 ? par->level : 10));
            w.u8(8 << 4 | 1 << 1);
            w.u8(2);
            w.u8(2);
            w.u8(2);
            w.u16(0);
            w.end(b);
        } else if (config && par->extradata_size > 0) {
            const size_t b = w.begin(config);
            w.append(par->extradata, static_cast<size_t>(par->extradata_size));
            w.end(b);
        } else if (t.entry == fourcc("mp4v")) {
            write_esds(w, object_type_for_codec(par->codec_id), 4, par->extradata, static_cast<size_t>(std::max(par->extradata_size, 0)),
                       static_cast<uint32_t>(std::clamp<int64_t>(par->bit_rate, 0, UINT32_MAX)), t.id);
        }
        // An aspect ratio set on the stream wins over the one from the codec parameters.
        const Rational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio
                                                             : par->sample_aspect_ratio;
        if (uint32_t crop[4]; zm::detail::frame_cropping(par, crop))
            write_clean_aperture(w, par, crop);
        // Square pixels are the default, so equal terms write no pasp.
        if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
            const size_t b = w.begin(fourcc("pasp"));
            w.u32(static_cast<uint32_t>(sar.num));
            w.u32(static_cast<uint32_t>(sar.den));
            w.end(b);
        }
    } else if (par->codec_type == MEDIA_TYPE_AUDIO) {
        // At least 1, because the bit depth below divides by it.
        const int channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 1;
        w.u16(0); // version
        w.u16(0);
        w.u32(0);
        w.u16(static_cast<uint16_t>(channels));
        // For PCM the depth follows from the frame size: 4 bytes with 2 channels are 4 * 8 / 2 =
        // 16 bits. Compressed audio states 16.
        w.u16(static_cast<uint16_t>(t.block_align ? t.block_align * 8 / channels : 16));
        w.u16(0);
        w.u16(0);
        // The rate is 16.16 fixed point, so 44100 becomes 0xAC440000 and anything from 65536 up
        // does not fit. It is written as 0 then, and the time scale in mdhd still carries the
        // rate.
        w.u32(par->sample_rate < 65536 ? static_cast<uint32_t>(par->sample_rate) << 16 : 0);
        const size_t extra = static_cast<size_t>(std::max(par->extradata_size, 0));
        if (t.entry == fourcc("mp4a") || t.entry == fourcc(".mp3")) {
            if (t.entry == fourcc("mp4a"))
                write_esds(w, object_type_for_codec(par->codec_id), 5, par->extradata, extra,
                           static_cast<uint32_t>(std::clamp<int64_t>(par->bit_rate, 0, UINT32_MAX)), t.id);
        } else if (t.entry == fourcc("Opus")) {
            std::vector<uint8_t> dops = dops_from_opus_head(par->extradata, extra);
            if (dops.empty()) {
                // Without a usable Opus header a minimal body is built: version 0, the channels,
                // the samples to skip at the start, an input rate of 48000, no gain and mapping
                // family 0.
                Writer d;
                d.u8(0);
                d.u8(static_cast<uint8_t>(channels));
                d.u16(static_cast<uint16_t>(std::max(par->initial_padding, 0)));
                d.u32(48000);
                d.u16(0);
                d.u8(0);
                dops = d.bytes;
            }
            const size_t b = w.begin(fourcc("dOps"));
            w.append(dops);
            w.end(b);
        } else if (t.entry == fourcc("ac-3")) {
            // The first packet has been seen by now, because check_streams refuses AC-3 in
            // fragmented files.
            write_dac3(w, t.first_bytes);
        } else if (t.entry == fourcc("ec-3") && !t.dec3.empty()) {
            const size_t b = w.begin(fourcc("dec3"));
            w.append(t.dec3);
            w.end(b);
        } else if (t.entry == fourcc("fLaC")) {
            const size_t b = w.begin_full(fourcc("dfLa"), 0, 0);
            // A FLAC metadata block header: the top bit marks the last block, type 0 is
            // STREAMINFO, and the 24-bit length is 34.
            w.u8(0x80);
            w.u24(34);
            w.append(par->extradata, 34);
            w.end(b);
        }
    } else {
        // tx3g: display flags, justification, colours, box, one style, one font.
        if (par->extradata_size > 0) {
            // Extradata replaces the whole description, not just parts of the default below.
            w.append(par->extradata, static_cast<size_t>(par->extradata_size));
        } else {
            // The default is centred at the bottom (1 and -1) on a transparent background, with an
            // empty text box. Its style uses font 1 at size 18 in opaque white.
            w.u32(0);
            w.u8(1);
            w.u8(0xFF);
            w.u32(0);
            w.zeros(8);
            w.u16(0);
            w.u16(0);
            w.u16(1);
            w.u8(0);
            w.u8(0x12);
            w.u32(0xFFFFFFFF);
            // One font with id 1, the id the style above refers to; the name is preceded by its
            // length.
            const size_t ftab = w.begin(fourcc("ftab"));
            w.u16(1);
            w.u16(1);
            w.u8(5);
            w.append(reinterpret_cast<const uint8_t *>("Serif"), 5);
            w.end(ftab);
        }
    }
    w.end(entry);
    w.end(stsd);
}

// Builds the sample tables from the recorded samples. `offset_shift` is added to each chunk
// offset, so that a moov placed before the media data can be written with the positions the data
// will have after the move.
void Muxer::write_stbl(Writer &w, const MuxTrack &t, int64_t offset_shift)
{
    const size_t stbl = w.begin(fourcc("stbl"));
    write_stsd(w, t);
    const auto &v = t.samples;
    const bool pcm = t.block_align > 0;
    const std::vector<uint32_t> d = deltas(v, pcm);
    // stts: runs of equal steps (PCM: one step of 1 per frame).
    {
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        // The PCM unit is one frame and one tick, so a single run covers the track. For other
        // codecs, steps of 512, 512, 1024 give the runs (2, 512) and (1, 1024).
        if (pcm) {
            uint64_t frames = 0;
            for (const MuxSample &x : v)
                frames += x.duration;
            if (frames)
                runs.emplace_back(static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX)), 1);
        } else {
            for (uint32_t x : d)
                if (!runs.empty() && runs.back().second == x)
                    runs.back().first++;
                else
                    runs.emplace_back(1, x);
        }
        const size_t b = w.begin_full(fourcc("stts"), 0, 0);
        w.u32(static_cast<uint32_t>(runs.size()));
        for (const auto &[n, x] : runs) {
            w.u32(n);
            w.u32(x);
        }
        w.end(b);
    }
    // ctts: presentation offsets, signed (version 1) when any is negative.
    bool any_offset = false, negative = false;
    // When each sample is shown at its decoding time, the box is left out altogether.
    for (const MuxSample &x : v) {
        any_offset = any_offset || x.pts != x.dts;
        negative = negative || x.pts < x.dts;
    }
    if (any_offset && !pcm) {
        std::vector<std::pair<uint32_t, int64_t>> runs;
        for (const MuxSample &x : v) {
            const int64_t o = x.pts - x.dts;
            if (!runs.empty() && runs.back().second == o)
                runs.back().first++;
            else
                runs.emplace_back(1, o);
        }
        const size_t b = w.begin_full(fourcc("ctts"), negative ? 1 : 0, 0);
        w.u32(static_cast<uint32_t>(runs.size()));
        for (const auto &[n, o] : runs) {
            w.u32(n);
            w.u32(static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(o, INT32_MIN, INT32_MAX))));
        }
        w.end(b);
    }
    // stss, unless every sample is a sync sample.
    bool all_key = true;
    for (const MuxSample &x : v)
        all_key = all_key && x.key;
    if (!all_key && !pcm) {
        const size_t b = w.begin_full(fourcc("stss"), 0, 0);
        // The number of entries is known after the loop, so its place is remembered and patched.
        // stsc below does the same.
        const size_t count_at = w.bytes.size();
        w.u32(0);
        uint32_t n = 0;
        for (size_t i = 0; i < v.size(); i++)
            if (v[i].key) {
                // Sample numbers start at 1.
                w.u32(static_cast<uint32_t>(i + 1));
                n++;
            }
        w.patch_u32(count_at, n);
        w.end(b);
    }
    // Chunks: runs of samples next to each other in the file.
    std::vector<int64_t> chunk_pos;
    std::vector<uint32_t> chunk_samples;
    for (const MuxSample &x : v) {
        // Chunks count in the units of stts and stsz: frames for PCM, packets otherwise. The three
        // tables must agree or readers lose their place.
        const uint32_t units = pcm ? x.duration : 1;
        if (x.new_chunk || chunk_pos.empty()) {
            chunk_pos.push_back(x.pos + offset_shift);
            chunk_samples.push_back(0);
        }
        chunk_samples.back() += units;
    }
    {
        const size_t b = w.begin_full(fourcc("stsc"), 0, 0);
        const size_t count_at = w.bytes.size();
        w.u32(0);
        uint32_t n = 0;
        // An entry is written when the count changes, and it holds until the next one. Chunks of
        // 3, 3 and 2 samples give (1, 3) and (3, 2), each followed by sample description 1.
        for (size_t i = 0; i < chunk_samples.size(); i++)
            if (i == 0 || chunk_samples[i] != chunk_samples[i - 1]) {
                w.u32(static_cast<uint32_t>(i + 1));
                w.u32(chunk_samples[i]);
                w.u32(1);
                n++;
            }
        w.patch_u32(count_at, n);
        w.end(b);
    }
    {
        const size_t b = w.begin_full(fourcc("stsz"), 0, 0);
        if (pcm) {
            uint64_t frames = 0;
            for (const MuxSample &x : v)
                frames += x.duration;
            w.u32(static_cast<uint32_t>(t.block_align));
            w.u32(static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX)));
        } else {
            // If all sizes are equal, one value stands for them and the table is left out; a 0 in
            // that field says that a table follows.
            bool same = !v.empty();
            for (const MuxSample &x : v)
                same = same && x.size == v[0].size;
            w.u32(same ? v[0].size : 0);
            w.u32(static_cast<uint32_t>(v.size()));
            if (!same)
                for (const MuxSample &x : v)
                    w.u32(x.size);
        }
        w.end(b);
    }
    // Chunks are recorded in file order, so the last has the highest offset and decides for all.
    // The switch to 64 bits makes the moov larger, which the faststart loop in write_trailer
    // allows for.
    const bool wide = !chunk_pos.empty() && chunk_pos.back() > UINT32_MAX;
    const size_t b = w.begin_full(wide ? fourcc("co64") : fourcc("stco"), 0, 0);
    w.u32(static_cast<uint32_t>(chunk_pos.size()));
    for (int64_t p : chunk_pos) {
        if (wide)
            w.u64(static_cast<uint64_t>(p));
        else
            w.u32(static_cast<uint32_t>(p));
    }
    w.end(b);
    w.end(stbl);
}

// Writes one track. The values up front split its timeline into the wait before it starts, what is
// shown, and the media that lies before the first shown sample; tkhd and the edit list are both
// derived from them.
void Muxer::write_trak(Writer &w, const MuxTrack &t, int64_t offset_shift)
{
    const Stream *st = stream_of(t);
    const bool chapters = t.stream_index < 0;
    const CodecParameters *par = st->codecpar;
    const int64_t start = min_pts(t);
    const int64_t first_dts = t.samples.empty() ? 0 : t.samples.front().dts;
    const int64_t shown = std::max<int64_t>(0, start); // what precedes 0 cannot be shown
    const int64_t delay = rescale(shown, kMovieTimescale, t.timescale);
    // Takes off what lies before 0: audio that starts at -1024 loses those 1024 ticks of priming
    // here.
    const int64_t media_duration = track_duration(t) - (shown - start);
    // Rounded up: an edit that ends early would cut the last samples off.
    const int64_t movie_duration =
        rescale_rnd(media_duration, kMovieTimescale, t.timescale, ROUND_UP) + delay;
    const size_t trak = w.begin(fourcc("trak"));
    {
        // Version 1 has 64-bit times and is chosen when the duration needs them.
        const int version = movie_duration > UINT32_MAX ? 1 : 0;
        // The chapter track is in the movie but not enabled: players list it, not show it.
        const size_t b = w.begin_full(fourcc("tkhd"), static_cast<uint8_t>(version),
                                      chapters ? 2 : 3);
        write_full_times(w, version);
        w.u32(t.id);
        w.u32(0);
        if (version)
            w.u64(static_cast<uint64_t>(movie_duration));
        else
            w.u32(static_cast<uint32_t>(movie_duration));
        w.zeros(8);
        w.u16(0);
        // All audio tracks share group 1, which tells players to choose one of them instead of
        // mixing. The next field is the volume, 1.0 in 8.8 fixed point.
        w.u16(par->codec_type == MEDIA_TYPE_AUDIO ? 1 : 0); // alternate group
        w.u16(par->codec_type == MEDIA_TYPE_AUDIO ? 0x0100 : 0);
        w.u16(0);
        write_matrix(w, par);
        // tkhd states the size for display, so the width is stretched by the pixel shape: 720 at
        // 16:15 becomes 768. The height stays as it is. Both are 16.16 fixed point.
        int64_t width = par->codec_type == MEDIA_TYPE_VIDEO ? par->width : 0;
        const Rational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio
                                                             : par->sample_aspect_ratio;
        if (width && sar.num > 0 && sar.den > 0)
            width = rescale(width, sar.num, sar.den);
        w.u32(static_cast<uint32_t>(std::clamp<int64_t>(width, 0, 0xFFFF) << 16));
        w.u32(static_cast<uint32_t>(par->codec_type == MEDIA_TYPE_VIDEO ? (par->height & 0xFFFF) << 16 : 0));
        w.end(b);
    }
    // Compares addresses, so `t` has to be the element of `tracks` itself and not a copy.
    if (chapter_track && &t == &tracks.front()) {
        const size_t tref = w.begin(fourcc("tref"));
        const size_t chap = w.begin(fourcc("chap"));
        w.u32(chapter_track);
        w.end(chap);
        w.end(tref);
    }
    // Edits keep the timeline as written: an empty edit for a track that starts late, and a
    // media start past the decoding delay of reordered video (and any priming before 0).
    const int64_t media_start = std::max<int64_t>(0, shown - first_dts);
    if ((delay > 0 || media_start > 0 || t.end_padding > 0) && !t.samples.empty() &&
        !fragmented()) {
        const size_t edts = w.begin(fourcc("edts"));
        const size_t b = w.begin_full(fourcc("elst"), 0, 0);
        // Two entries when the track starts late, the empty one first.
        w.u32(delay > 0 ? 2 : 1);
        if (delay > 0) {
            w.u32(static_cast<uint32_t>(std::min<int64_t>(delay, UINT32_MAX)));
            w.u32(0xFFFFFFFF); // empty
            w.u32(0x00010000);
        }
        // The delay has its own entry, so it comes off the total here.
        w.u32(static_cast<uint32_t>(std::min<int64_t>(movie_duration - delay, UINT32_MAX)));
        w.u32(static_cast<uint32_t>(std::min<int64_t>(media_start, INT32_MAX)));
        w.u32(0x00010000);
        w.end(b);
        w.end(edts);
    }
    const size_t mdia = w.begin(fourcc("mdia"));
    {
        // This is the stored length in the track's own time scale, not the edited length in tkhd.
        const int64_t total = media_length(t);
        const int version = total > UINT32_MAX ? 1 : 0;
        const size_t b = w.begin_full(fourcc("mdhd"), static_cast<uint8_t>(version), 0);
        write_full_times(w, version);
        w.u32(t.timescale);
        if (version)
            w.u64(static_cast<uint64_t>(total));
        else
            w.u32(static_cast<uint32_t>(total));
        w.u16(packed_language(st->metadata));
        w.u16(0);
        w.end(b);
    }
    {
        const bool video = par->codec_type == MEDIA_TYPE_VIDEO;
        const bool audio = par->codec_type == MEDIA_TYPE_AUDIO;
        const size_t b = w.begin_full(fourcc("hdlr"), 0, 0);
        // QuickTime names the component type here; in MP4 the field is reserved and 0.
        w.u32(quicktime(variant) ? fourcc("mhlr") : 0);
        w.tag(video ? fourcc("vide") : audio ? fourcc("soun") : chapters ? fourcc("text")
                                                                         : fourcc("sbtl"));
        w.zeros(12);
        const char *name = video      ? "VideoHandler"
                           : audio    ? "SoundHandler"
                           : chapters ? "ChapterHandler"
                                      : "SubtitleHandler";
        // The extra byte is the terminator, which is part of the field.
        w.append(reinterpret_cast<const uint8_t *>(name), std::strlen(name) + 1);
        w.end(b);
        const size_t minf = w.begin(fourcc("minf"));
        if (video) {
            const size_t m = w.begin_full(fourcc("vmhd"), 0, 1);
            w.zeros(8);
            w.end(m);
        } else if (audio) {
            const size_t m = w.begin_full(fourcc("smhd"), 0, 0);
            w.zeros(4);
            w.end(m);
        } else {
            const size_t m = w.begin_full(fourcc("nmhd"), 0, 0);
            w.end(m);
        }
        const size_t dinf = w.begin(fourcc("dinf"));
        const size_t dref = w.begin_full(fourcc("dref"), 0, 0);
        w.u32(1);
        // Flag 1 says the media is in this same file, so the box has no address.
        const size_t url = w.begin_full(fourcc("url "), 0, 1);
        w.end(url);
        w.end(dref);
        w.end(dinf);
        write_stbl(w, t, offset_shift);
        w.end(minf);
    }
    w.end(mdia);
    // A null context keeps the movie's chapters out of the track's udta. Without a mapped key the
    // buffer stays empty and nothing is added.
    Writer udta;
    write_udta(udta, nullptr, st->metadata);
    w.append(udta.bytes);
    w.end(trak);
}

// Reads the tracks and changes none of them, which lets write_trailer run it several times with
// different shifts and compare the sizes.
void Muxer::write_moov(Writer &w, int64_t offset_shift)
{
    const size_t moov = w.begin(fourcc("moov"));
    // The movie lasts as long as the track that ends latest, counting the time before that track
    // starts. It is 0 for the opening moov of a fragmented file.
    int64_t duration = 0;
    for (const MuxTrack &t : tracks)
        duration = std::max(duration, rescale(std::max<int64_t>(0, min_pts(t)) + track_duration(t),
                                              kMovieTimescale, t.timescale));
    {
        const int version = duration > UINT32_MAX ? 1 : 0;
        const size_t b = w.begin_full(fourcc("mvhd"), static_cast<uint8_t>(version), 0);
        write_full_times(w, version);
        w.u32(kMovieTimescale);
        if (version)
            w.u64(static_cast<uint64_t>(duration));
        else
            w.u32(static_cast<uint32_t>(duration));
        w.u32(0x00010000);
        w.u16(0x0100);
        w.zeros(10);
        write_matrix(w);
        w.zeros(24);
        // The next free track id. Ids run from 1 without gaps, so it is one above the number of
        // tracks.
        w.u32(static_cast<uint32_t>(tracks.size() + 1));
        w.end(b);
    }
    for (const MuxTrack &t : tracks)
        write_trak(w, t, offset_shift);
    if (fragmented()) {
        // Tells readers that fragments follow. The default duration, size and flags are 0, as each
        // trun states them for every sample.
        const size_t mvex = w.begin(fourcc("mvex"));
        for (const MuxTrack &t : tracks) {
            const size_t b = w.begin_full(fourcc("trex"), 0, 0);
            w.u32(t.id);
            w.u32(1);
            w.u32(0);
            w.u32(0);
            w.u32(0);
            w.end(b);
        }
        w.end(mvex);
    }
    write_udta(w, s, s->metadata);
    w.end(moov);
}

// Writes everything pending as one moof and one mdat, then empties the buffers. The moof is built
// in memory first, because its data offsets depend on its own final size.
int Muxer::flush_fragment()
{
    bool any = false;
    for (const MuxTrack &t : tracks)
        any = any || !t.fragment.empty();
    if (!any)
        return 0;
    // Set once, by the first fragment, and then kept, so that tracks stay in step with each other.
    // It is never above 0: audio that begins at -1024 at 48000 Hz gives about -21333 us, and every
    // track then moves forward by that much.
    if (!fragment_offset_set) {
        for (const MuxTrack &t : tracks)
            if (!t.fragment.empty())
                fragment_offset_us = std::min(
                    fragment_offset_us,
                    rescale_q(t.fragment.front().dts, Rational{1, static_cast<int>(t.timescale)},
                              TIME_BASE_Q));
        fragment_offset_set = true;
    }
    Writer w;
    // Read before anything is written; the fragment index points readers to this position.
    const int64_t moof_pos = io_tell(s->pb);
    const size_t moof = w.begin(fourcc("moof"));
    const size_t mfhd = w.begin_full(fourcc("mfhd"), 0, 0);
    w.u32(++sequence);
    w.end(mfhd);
    // These two lists run in parallel, one element per traf: where its data offset is to be
    // patched, and where its data starts within the mdat.
    std::vector<size_t> offset_fields;
    std::vector<int64_t> data_starts;
    int64_t data_size = 0;
    for (const MuxTrack &t : tracks) {
        if (t.fragment.empty())
            continue;
        const bool pcm = t.block_align > 0;
        const std::vector<uint32_t> d = deltas(t.fragment, pcm);
        const size_t traf = w.begin(fourcc("traf"));
        const size_t tfhd = w.begin_full(fourcc("tfhd"), 0, 0x020000); // base is the moof
        w.u32(t.id);
        w.end(tfhd);
        const size_t tfdt = w.begin_full(fourcc("tfdt"), 1, 0);
        const int64_t offset = rescale_q(-fragment_offset_us, TIME_BASE_Q,
                                         Rational{1, static_cast<int>(t.timescale)});
        // The clamp covers a track that joins later with a time still below 0 after the move,
        // because the field is unsigned.
        const int64_t base_dts = std::max<int64_t>(0, t.fragment.front().dts + offset);
        w.u64(static_cast<uint64_t>(base_dts));
        w.end(tfdt);
        // Fragments whose first sample for this track is not a key sample stay out of the index,
        // since decoding cannot start there.
        if (t.fragment.front().key)
            fragment_index.push_back({t.id, base_dts, moof_pos});
        bool offsets = false;
        for (const MuxSample &x : t.fragment)
            offsets = offsets || x.pts != x.dts;
        // The fields that follow: data offset, then duration, size and flags for each sample, and
        // composition offsets if any sample needs one. Version 1 makes those offsets signed.
        const uint32_t flags = 0x1 | 0x100 | 0x200 | 0x400 | (offsets ? 0x800 : 0);
        const size_t trun = w.begin_full(fourcc("trun"), 1, flags);
        w.u32(static_cast<uint32_t>(t.fragment.size()));
        offset_fields.push_back(w.bytes.size());
        data_starts.push_back(data_size);
        // A placeholder until the size of the moof is known.
        w.u32(0);
        for (size_t i = 0; i < t.fragment.size(); i++) {
            const MuxSample &x = t.fragment[i];
            w.u32(d[i]);
            w.u32(x.size);
            w.u32(x.key ? kSampleSync : kSampleNonSync);
            if (offsets)
                w.u32(static_cast<uint32_t>(static_cast<int32_t>(
                    std::clamp<int64_t>(x.pts - x.dts, INT32_MIN, INT32_MAX))));
        }
        w.end(trun);
        w.end(traf);
        data_size += static_cast<int64_t>(t.fragment_data.size());
    }
    w.end(moof);
    const int64_t moof_size = static_cast<int64_t>(w.bytes.size());
    // The mdat has a 32-bit size that includes its 8-byte header. Nothing has been written to the
    // output at this point.
    if (data_size + 8 > UINT32_MAX) {
        log_message(s, LOG_ERROR, "Fragment of %lld bytes is too large\n",
                    static_cast<long long>(data_size));
        return -EINVAL;
    }
    // Offsets count from the start of the moof. With a moof of 200 bytes and 5000 bytes of data in
    // the first track, the tracks start at 208 and 5208.
    for (size_t i = 0; i < offset_fields.size(); i++)
        w.patch_u32(offset_fields[i], static_cast<uint32_t>(moof_size + 8 + data_starts[i]));
    w.u32(static_cast<uint32_t>(data_size + 8));
    w.tag(fourcc("mdat"));
    IOContext *pb = s->pb;
    io_write(pb, w.bytes.data(), static_cast<int>(w.bytes.size()));
    // The data must follow in the order of the loop above, or the patched offsets would point into
    // the wrong track.
    for (MuxTrack &t : tracks) {
        if (!t.fragment_data.empty())
            io_write(pb, t.fragment_data.data(), static_cast<int>(t.fragment_data.size()));
        t.fragment.clear();
        t.fragment_data.clear();
    }
    io_write_marker(pb, NOPTS, MarkSyncPoint);
    return pb->error < 0 ? pb->error : 0;
}

// The chapters as timed text samples at the end of the media data, titles in UTF-8 ('encd'),
// each lasting until the next or the end of the movie.
int Muxer::write_chapter_track()
{
    if (!s->chapter_count || tracks.empty())
        return 0;
    constexpr Rational ms = {1, 1000};
    // In milliseconds, like the chapter track; used as the end of the last chapter.
    int64_t movie_end = 0;
    for (const MuxTrack &t : tracks)
        movie_end = std::max(movie_end, rescale(std::max<int64_t>(0, min_pts(t)) +
                                                    track_duration(t),
                                                1000, t.timescale));
    chapter_par.codec_type = MEDIA_TYPE_SUBTITLE;
    chapter_par.codec_id = CODEC_ID_MOV_TEXT;
    chapter_stream.codecpar = &chapter_par;
    MuxTrack t;
    t.stream_index = -1;
    t.id = static_cast<uint32_t>(tracks.size() + 1);
    t.entry = fourcc("tx3g");
    t.timescale = 1000;
    for (unsigned i = 0; i < s->chapter_count; i++) {
        const Chapter *c = s->chapters[i];
        const int64_t start = std::max<int64_t>(0, rescale_q(c->start, c->time_base, ms));
        // The last chapter lasts at least 1 ms, even if it starts at or after the end of the
        // movie.
        int64_t end = i + 1 < s->chapter_count
                          ? rescale_q(s->chapters[i + 1]->start, s->chapters[i + 1]->time_base, ms)
                          : std::max(movie_end, start + 1);
        if (!t.samples.empty() && start < t.samples.back().dts)
            continue; // out of order: a timed text track only goes forward
        // A next chapter that starts earlier would make the duration negative; it becomes 0
        // instead.
        end = std::max(end, start);
        const DictionaryEntry *title = dict_get(c->metadata, "title", nullptr, 0);
        const size_t len = title ? std::min<size_t>(std::strlen(title->value), UINT16_MAX) : 0;
        Writer w;
        // A sample is the 16-bit length, the title, and a box that names the encoding. A chapter
        // without a title still gets a sample, with length 0.
        w.u16(static_cast<uint16_t>(len));
        if (len)
            w.append(reinterpret_cast<const uint8_t *>(title->value), len);
        const size_t encd = w.begin(fourcc("encd"));
        w.u32(0x100); // UTF-8
        w.end(encd);
        // The position is taken before the write. The samples follow each other with nothing in
        // between, so the first alone opens a chunk and all share it.
        MuxSample smp{io_tell(s->pb), static_cast<uint32_t>(w.bytes.size()),
                      static_cast<uint32_t>(std::min<int64_t>(end - start, UINT32_MAX)), start,
                      start, true, t.samples.empty()};
        io_write(s->pb, w.bytes.data(), static_cast<int>(w.bytes.size()));
        t.samples.push_back(smp);
    }
    if (t.samples.empty())
        return 0;
    // Set together with the new track, so write_trak finds the id that the tref has to name. The
    // track is added after the samples are written and is then described by the moov like the
    // others.
    chapter_track = t.id;
    tracks.push_back(std::move(t));
    return s->pb->error < 0 ? s->pb->error : 0;
}

// Finishes the file. The fragmented path flushes what is left and adds the index; the other closes
// the mdat, then writes the moov behind it or moves it to the front.
int Muxer::write_trailer()
{
    IOContext *pb = s->pb;
    if (fragmented()) {
        const int ret = flush_fragment();
        // The index of the fragments goes last, where readers look for it.
        if (ret >= 0 && !fragment_index.empty()) {
            std::vector<uint8_t> mfra;
            zm::mov::write_fragment_index(fragment_index, &mfra);
            io_write(pb, mfra.data(), static_cast<int>(mfra.size()));
        }
        io_flush(pb);
        return ret < 0 ? ret : pb->error < 0 ? pb->error : 0;
    }
    // The moov cannot describe a stream whose configuration record never turned up, so this comes
    // before anything else is written.
    for (unsigned i = 0; i < s->nb_streams; i++)
        if (const int ret = check_record_found(s, s->streams[i]); ret < 0)
            return ret;
    // Has to come before the end is measured, as the chapter samples belong inside the mdat.
    if (const int ret = write_chapter_track(); ret < 0)
        return ret;
    const int64_t end = io_tell(pb);
    // Fills in the 64-bit size reserved by write_header. It counts the 16-byte header too, hence
    // the difference from mdat_pos. The position then returns to the end for the moov.
    io_seek(pb, mdat_pos + 8, IO_SEEK_SET);
    io_write_u64be(pb, static_cast<uint64_t>(end - mdat_pos));
    io_seek(pb, end, IO_SEEK_SET);
    Writer w;
    if (!(flags & MOVFLAG_FASTSTART)) {
        write_moov(w, 0);
        io_write(pb, w.bytes.data(), static_cast<int>(w.bytes.size()));
        io_flush(pb);
        return pb->error < 0 ? pb->error : 0;
    }
    // The moov moves in front of the samples: their offsets grow by its size, which may itself
    // grow when the offsets need 64 bits.
    int64_t shift = 0;
    // A first pass with shift 0 may give 5000 bytes; the second, with shift 5000, gives 5000 again
    // and the loop ends, leaving in `w` the offsets that match. If the shift takes the last chunk
    // beyond 32 bits, the box grows and another pass is needed.
    for (int pass = 0; pass < 4; pass++) {
        w.bytes.clear();
        write_moov(w, shift);
        if (static_cast<int64_t>(w.bytes.size()) == shift)
            break;
        shift = static_cast<int64_t>(w.bytes.size());
    }
    if (shift > INT32_MAX / 2) {
        log_message(s, LOG_ERROR, "The moov box is too large to move\n");
        return -EINVAL;
    }
    log_message(s, LOG_INFO, "Starting second pass: moving the moov atom to the beginning of the "
                "file\n");
    // Makes room for the moov between ftyp and the mdat. The bytes of the gap are then
    // overwritten, and the position ends up at the new end of the file.
    int ret = format_shift_data(s, moov_slot, static_cast<int>(shift));
    if (ret < 0)
        return ret;
    io_seek(pb, moov_slot, IO_SEEK_SET);
    io_write(pb, w.bytes.data(), static_cast<int>(w.bytes.size()));
    io_seek(pb, end + shift, IO_SEEK_SET);
    io_flush(pb);
    return pb->error < 0 ? pb->error : 0;
}

Muxer *impl_of(FormatContext *s)
{
    return static_cast<Muxer *>(static_cast<MovMuxPrivate *>(s->priv_data)->impl);
}

// The Muxer is stored before the header is written, so that mov_deinit frees it even if
// write_header fails. The flags are copied, so dropping faststart does not alter the option
// itself.
int start(FormatContext *s, Variant v)
{
    auto *priv = static_cast<MovMuxPrivate *>(s->priv_data);
    auto *m = new (std::nothrow) Muxer;
    if (!m)
        return -ENOMEM;
    priv->impl = m;
    m->s = s;
    m->variant = v;
    m->flags = priv->flags;
    return m->write_header();
}

int mp4_write_header(FormatContext *s)
{
    return start(s, Variant::Mp4);
}

int mov_write_header(FormatContext *s)
{
    return start(s, Variant::Mov);
}

int ipod_write_header(FormatContext *s)
{
    return start(s, Variant::Ipod);
}

int mov_write_packet(FormatContext *s, Packet *pkt)
{
    Muxer *m = impl_of(s);
    // A null packet is accepted and does nothing; pending fragments wait for the next cut or the
    // trailer.
    if (!m || !pkt)
        return m ? 0 : -EINVAL;
    return m->write_packet(pkt);
}

int mov_write_trailer(FormatContext *s)
{
    Muxer *m = impl_of(s);
    return m ? m->write_trailer() : -EINVAL;
}

void mov_deinit(FormatContext *s)
{
    auto *priv = static_cast<MovMuxPrivate *>(s->priv_data);
    if (!priv)
        return;
    // `impl` is null if start() never stored a Muxer, and deleting null does nothing. Clearing it
    // makes a second call harmless.
    delete static_cast<Muxer *>(priv->impl);
    priv->impl = nullptr;
}

// Answers from the table of sample entries alone. check_streams can still refuse a codec, as it
// does AC-3 in a fragmented file.
int mp4_query_codec(int codec_id, int)
{
    return entry_for_codec(codec_id, false) ? 1 : 0;
}

int mov_query_codec(int codec_id, int)
{
    return entry_for_codec(codec_id, true) ? 1 : 0;
}

constexpr int E = OPTION_ENCODING;

// The constants share the unit of "movflags" and each stands for one bit of it, so they can be
// combined in one value such as "+frag_keyframe+empty_moov".
const Option mov_mux_options[] = {
    {.name = "movflags",
     .help = "MOV muxer flags",
     .offset = offsetof(MovMuxPrivate, flags),
     .type = OPT_TYPE_FLAGS,
     .default_value = {.i64 = 0},
     .min = 0,
     .max = INT_MAX,
     .flags = E,
     .unit = "movflags"},
    {.name = "frag_keyframe",
     .help = "Fragment at video keyframes",
     .type = OPT_TYPE_CONST,
     .default_value = {.i64 = MOVFLAG_FRAG_KEYFRAME},
     .min = INT_MIN,
     .max = INT_MAX,
     .flags = E,
     .unit = "movflags"},
    {.name = "empty_moov",
     .help = "Make the initial moov atom empty",
     .type = OPT_TYPE_CONST,
     .default_value = {.i64 = MOVFLAG_EMPTY_MOOV},
     .min = INT_MIN,
     .max = INT_MAX,
     .flags = E,
     .unit = "movflags"},
    {.name = "faststart",
     .help = "Run a second pass to put the index (moov atom) at the beginning of the file",
     .type = OPT_TYPE_CONST,
     .default_value = {.i64 = MOVFLAG_FASTSTART},
     .min = INT_MIN,
     .max = INT_MAX,
     .flags = E,
     .unit = "movflags"},
    {},
};

const Class mov_mux_class = {
    .name = "mov/mp4/ipod muxer",
    .options = mov_mux_options,
    .default_category = CLASS_CATEGORY_MUXER,
};

// Negative times are kept: edit lists say where presentation starts.
constexpr int kMuxFlags = FORMAT_GLOBAL_HEADER | FORMAT_TS_NEGATIVE;

} // namespace

namespace {

// The three muxers differ in names, defaults and their header's brand only.
constexpr OutputFormat mov_family(const char *name, const char *long_name, const char *mime,
                                  const char *extensions, int subtitle_codec,
                                  int (*write_header)(FormatContext *),
                                  int (*query)(int, int))
{
    return OutputFormat{
        .name = name,
        .long_name = long_name,
        .mime_type = mime,
        .extensions = extensions,
        .audio_codec = CODEC_ID_AAC,
        .video_codec = CODEC_ID_H264,
        .subtitle_codec = subtitle_codec,
        .flags = kMuxFlags,
        .priv_class = &mov_mux_class,
        .priv_data_size = sizeof(MovMuxPrivate),
        .write_header = write_header,
        .write_packet = mov_write_packet,
        .write_trailer = mov_write_trailer,
        .query_codec = query,
        .deinit = mov_deinit,
        .check_bitstream = annexb_to_mp4_check_bitstream,
    };
}

} // namespace

const OutputFormat mp4_muxer = mov_family("mp4", "MP4 (MPEG-4 Part 14)", "video/mp4", "mp4",
                                          CODEC_ID_MOV_TEXT, mp4_write_header, mp4_query_codec);
const OutputFormat mov_muxer = mov_family("mov", "QuickTime / MOV", "video/quicktime", "mov",
                                          CODEC_ID_MOV_TEXT, mov_write_header, mov_query_codec);
// Uses the MP4 codec table, and names no default subtitle codec.
const OutputFormat ipod_muxer =
    mov_family("ipod", "iPod H.264 MP4 (MPEG-4 Part 14)", "audio/mp4", "m4v,m4a,m4b",
               CODEC_ID_NONE, ipod_write_header, mp4_query_codec);
