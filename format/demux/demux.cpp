// Opening an input, raw packet reading with codec probing and wrap correction, packet delivery
// and closing.
#include "format/demux/demux.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "codec/codec_desc.h"
#include "codec/packet/packet_pool.h"
#include "format/io/io_context.h"
#include "format/demux/demux_internal.h"
#include "format/format_registry.h"
#include "format/probe.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/timestamp.h"
#include "util/parse/token.h"

using zm::detail::format_internal;
using zm::detail::FormatInternal;
using zm::detail::stream_internal;
using zm::detail::StreamInternal;

namespace {

// A codec probe that found its codec with more than this is done.
constexpr int SCORE_STREAM_RETRY = SCORE_UNTRUSTED - 1;
// Distance in seconds that the wrap reference is placed below the first timestamp of a stream, so
// packets that arrive slightly out of order do not look as if they had wrapped.
constexpr int WRAP_REFERENCE_SECONDS = 60;

// ---- opening ----

int open_source(FormatContext *s, const char *filename, Dictionary **options)
{
    // Returns the probe score, 0 when the caller had already chosen a format that needs no
    // probing, or a negative error. The initial value is what a preset FORMAT_OWN_IO format gets,
    // because nothing is probed or opened for it.
    int score = SCORE_UNTRUSTED;
    if (s->pb) {
        s->flags |= FMT_FLAG_CUSTOM_IO;
        if (!s->iformat)
            return probe_buffer(s->pb, &s->iformat, filename, s, 0, s->format_probesize);
        if (s->iformat->flags & FORMAT_OWN_IO)
            log_message(s, LOG_WARNING,
                        "Custom IOContext makes no sense and will be ignored with "
                        "FORMAT_OWN_IO format.\n");
        return 0;
    }
    if (s->iformat && (s->iformat->flags & FORMAT_OWN_IO))
        return score;
    if (!s->iformat) {
        // With a null buffer the first probe can judge by the file name alone. A format found here
        // returns at once with s->pb still unset, so the file is opened below only if the name did
        // not settle the format.
        ProbeData pd = {filename, nullptr, 0, nullptr};
        if ((s->iformat = probe_format_min(&pd, 0, &score)))
            return score;
    }
    // A format preset by the caller still needs the I/O context, but no probing, hence the early 0
    // below. Otherwise the content decides.
    const int ret = s->io_open(s, &s->pb, filename, URL_FLAG_READ | s->avio_flags, options);
    if (ret < 0)
        return ret;
    if (s->iformat)
        return 0;
    return probe_buffer(s->pb, &s->iformat, filename, s, 0, s->format_probesize);
}

// A list already set on the context wins, and a null source counts as success. The copy belongs to
// the destination, so the two contexts never share one string.
int copy_list(char **dst, const char *src)
{
    if (*dst || !src)
        return 0;
    *dst = mem_strdup(src);
    return *dst ? 0 : -ENOMEM;
}

int alloc_private_context(FormatContext *s, Dictionary **options)
{
    const InputFormat *f = s->iformat;
    if (f->priv_data_size <= 0)
        return 0;
    s->priv_data = mem_allocz(static_cast<size_t>(f->priv_data_size));
    if (!s->priv_data)
        return -ENOMEM;
    // The private struct of a format with a class must begin with a Class pointer, because it is
    // written through the start of the block. It has to be in place before the option calls, and
    // defaults go in before the user's values so that they do not overwrite them.
    if (f->priv_class) {
        *static_cast<const Class **>(s->priv_data) = f->priv_class;
        opt_set_defaults(s->priv_data);
        const int ret = opt_set_dict(s->priv_data, options);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Tags set by the demuxer itself take precedence over the ID3 tags read ahead of the header.
// Either way fi->id3_metadata ends up giving up its dictionary: it is moved to the context or
// freed, so there is one owner at most.
void adopt_id3_metadata(FormatContext *s)
{
    FormatInternal *fi = format_internal(s);
    if (!fi->id3_metadata)
        return;
    if (!s->metadata) {
        s->metadata = fi->id3_metadata;
        fi->id3_metadata = nullptr;
        return;
    }
    log_message(s, LOG_WARNING, "Discarding ID3 tags because more suitable tags were found.\n");
    dict_free(&fi->id3_metadata);
}

int open_steps(FormatContext *s, const char *filename, Dictionary **tmp, bool *header_read)
{
    FormatInternal *fi = format_internal(s);
    // The options are applied to the context first, before the later steps read its fields. Those
    // left in tmp are then offered to the I/O layer and to the private context of the format.
    int ret = opt_set_dict(s, tmp);
    if (ret < 0)
        return ret;
    if (!(s->url = mem_strdup(filename ? filename : "")))
        return -ENOMEM;
    ret = open_source(s, s->url, tmp);
    if (ret < 0)
        return ret;
    s->probe_score = ret;

    if (s->pb) {
        if ((ret = copy_list(&s->protocol_whitelist, s->pb->protocol_whitelist)) < 0 ||
            (ret = copy_list(&s->protocol_blacklist, s->pb->protocol_blacklist)) < 0)
            return ret;
    }
    // This check has to wait until open_source() has settled the format, since a probed format is
    // unknown before that.
    if (s->format_whitelist && !match_name(s->iformat->name, s->format_whitelist)) {
        log_message(s, LOG_ERROR, "Format not on whitelist '%s'\n", s->format_whitelist);
        return -EINVAL;
    }
    // The skip comes before the ID3 and header reads, so both start at the first byte that belongs
    // to the container.
    if (s->pb && s->skip_initial_bytes > 0) {
        const int64_t skipped = io_skip(s->pb, s->skip_initial_bytes);
        if (skipped < 0)
            return static_cast<int>(skipped);
    }
    if ((s->iformat->flags & FORMAT_NEEDS_NUMBER) && !filename_number_test(s->url))
        return -EINVAL;

    // Both are marked unknown before read_header runs, so a demuxer that sets them is not
    // overwritten and one that does not leaves NOPTS behind.
    s->duration = s->start_time = NOPTS;
    if ((ret = alloc_private_context(s, tmp)) < 0)
        return ret;
    // Leading ID3v2 tags stand in front of the container data and must be consumed before
    // read_header. They are parked in the internal context until it is known whether the demuxer
    // supplies metadata of its own.
    if (s->pb && (s->iformat->internal_flags & FORMAT_INTERNAL_ID3V2_AUTO)) {
        if ((ret = zm::detail::id3v2_read_leading(s, &fi->id3_metadata)) < 0)
            return ret;
    }
    if (s->iformat->read_header) {
        ret = s->iformat->read_header(s);
        // On a failed header, read_close runs only for formats that ask for it by flag.
        // header_read is still false at this point, so format_open_input() does not call
        // read_close a second time. Failures after the header leave the call to that function
        // instead.
        if (ret < 0) {
            if ((s->iformat->internal_flags & FORMAT_INTERNAL_CLOSE_ON_FAIL) &&
                s->iformat->read_close)
                s->iformat->read_close(s);
            return ret;
        }
    }
    *header_read = true;
    adopt_id3_metadata(s);
    if ((ret = zm::detail::id3v2_attach_pictures(s)) < 0)
        return ret;
    if ((ret = queue_cover_pictures(s)) < 0)
        return ret;
    // A demuxer that has recorded the end of its header itself keeps its value; otherwise the
    // current read position is taken.
    if (s->pb && !fi->header_end_pos)
        fi->header_end_pos = io_tell(s->pb);
    fi->raw_queue_bytes = 0;
    // The analysis contexts are brought up to date with the parameters the header supplied.
    // Clearing the flag keeps update_stream_context() from repeating this on the first packet.
    for (unsigned i = 0; i < s->nb_streams; i++) {
        StreamInternal *sti = stream_internal(s->streams[i]);
        if ((ret = zm::detail::analysis_codec_update(sti)) < 0)
            return ret;
        sti->need_context_update = 0;
    }
    return 0;
}

// ---- raw packets ----

int64_t sixty_seconds(const Stream *st)
{
    // An unusable time base gives 0, which makes the reference equal to the first timestamp. With
    // a time base of 1/90000 the result is 60 * 90000 = 5400000 ticks.
    if (st->time_base.num <= 0 || st->time_base.den <= 0)
        return 0;
    const int64_t v = rescale(WRAP_REFERENCE_SECONDS, st->time_base.den, st->time_base.num);
    return v == INT64_MIN ? 0 : v;
}

void set_wrap(StreamInternal *sti, int64_t reference, int mode)
{
    sti->wrap_reference = reference;
    sti->wrap_mode = mode;
}

// Chooses the wrap reference from the first timestamp of a stream and shares it with the
// streams that run on the same clock. True when a reference was set.
bool update_wrap_reference(FormatContext *s, Stream *st, const Packet *pkt)
{
    StreamInternal *sti = stream_internal(st);
    int64_t ref = pkt->dts != NOPTS ? pkt->dts : pkt->pts;
    const int bits = st->wrap_bits;
    // A stream gets its reference once; later packets leave here. Counters of 63 bits or more are
    // excluded because the period, 1 << bits, must fit a signed 64-bit value.
    if (sti->wrap_reference != NOPTS || bits <= 0 || bits >= 63 || ref == NOPTS ||
        !s->correct_ts_overflow)
        return false;
    const int64_t period = int64_t{1} << bits;
    ref &= period - 1;
    const int64_t minute = sixty_seconds(st);
    const int64_t reference = ref - minute;
    // The mode is -1 only when the first timestamp lies both in the last eighth of the period and
    // within a minute of the wrap. With 33 bits at 90 kHz the period is 8589934592 and the minute
    // 5400000, so the limit is 8584534592: a first time of 8589000000 gives -1, while 8000000000
    // gives 1.
    const int mode = (ref < period - (int64_t{1} << (bits - 3)) || ref < period - minute) ? 1 : -1;

    // Streams outside programs follow the default stream if it has a reference. If it has none,
    // which includes the case where this stream is the default one, the new reference goes to all
    // streams outside programs at once, so their times remain comparable.
    if (!sti->in_program) {
        const int def = find_default_stream_index(s);
        StreamInternal *d = def >= 0 ? stream_internal(s->streams[def]) : nullptr;
        if (d && d->wrap_reference != NOPTS) {
            set_wrap(sti, d->wrap_reference, d->wrap_mode);
        } else {
            for (unsigned i = 0; i < s->nb_streams; i++) {
                StreamInternal *o = stream_internal(s->streams[i]);
                if (!o->in_program)
                    set_wrap(o, reference, mode);
            }
        }
        return true;
    }
    // Streams of a program share its clock: the first program's stored reference wins.
    int64_t prog_ref = reference;
    int prog_mode = mode;
    bool taken = false;
    for (unsigned p = 0; p < s->nb_programs && !taken; p++) {
        const Program *pg = s->programs[p];
        for (unsigned j = 0; j < pg->nb_stream_indexes; j++)
            if (pg->stream_index[j] == static_cast<unsigned>(st->index) &&
                pg->pts_wrap_reference != NOPTS) {
                prog_ref = pg->pts_wrap_reference;
                prog_mode = pg->pts_wrap_behavior;
                taken = true;
                break;
            }
    }
    // A stream may be listed in several programs. Each of them stores the same pair and passes it
    // to all its streams, replacing earlier values, so that streams sharing a clock are unwrapped
    // alike.
    for (unsigned p = 0; p < s->nb_programs; p++) {
        Program *pg = s->programs[p];
        bool contains = false;
        for (unsigned j = 0; j < pg->nb_stream_indexes; j++)
            contains |= pg->stream_index[j] == static_cast<unsigned>(st->index);
        if (!contains)
            continue;
        pg->pts_wrap_reference = prog_ref;
        pg->pts_wrap_behavior = prog_mode;
        // A program can list an index for which no stream exists, so the index is tested before it
        // is used.
        for (unsigned j = 0; j < pg->nb_stream_indexes; j++)
            if (pg->stream_index[j] < s->nb_streams)
                set_wrap(stream_internal(s->streams[pg->stream_index[j]]), prog_ref, prog_mode);
    }
    return true;
}

// Maps the name of a probed raw format to the codec name and media type it implies. A detected
// format that is not in the table leaves the codec parameters as they were, although its score is
// still returned.
struct ProbeCodec {
    const char *format;
    const char *codec;
    int type;
};
constexpr ProbeCodec probe_codecs[] = {
    {"aac", "aac", MEDIA_TYPE_AUDIO},
    {"ac3", "ac3", MEDIA_TYPE_AUDIO},
    {"aptx", "aptx", MEDIA_TYPE_AUDIO},
    {"av1", "av1", MEDIA_TYPE_VIDEO},
    {"dts", "dts", MEDIA_TYPE_AUDIO},
    {"dvbsub", "dvb_subtitle", MEDIA_TYPE_SUBTITLE},
    {"dvbtxt", "dvb_teletext", MEDIA_TYPE_SUBTITLE},
    {"eac3", "eac3", MEDIA_TYPE_AUDIO},
    {"h264", "h264", MEDIA_TYPE_VIDEO},
    {"hevc", "hevc", MEDIA_TYPE_VIDEO},
    {"loas", "aac_latm", MEDIA_TYPE_AUDIO},
    {"m4v", "mpeg4", MEDIA_TYPE_VIDEO},
    {"mjpeg_2000", "jpeg2000", MEDIA_TYPE_VIDEO},
    {"mp3", "mp3", MEDIA_TYPE_AUDIO},
    {"mpegvideo", "mpeg2video", MEDIA_TYPE_VIDEO},
    {"truehd", "truehd", MEDIA_TYPE_AUDIO},
    {"evc", "evc", MEDIA_TYPE_VIDEO},
    {"vvc", "vvc", MEDIA_TYPE_VIDEO},
};

// A codec id set on the context for a media type overrides the one from the demuxer or the probe;
// 0 means no override. It is applied again after each probe, since codec_from_probe() may just
// have written another id.
void force_codec_ids(FormatContext *s, Stream *st)
{
    CodecParameters *par = st->codecpar;
    int forced = 0;
    switch (par->codec_type) {
    case MEDIA_TYPE_VIDEO: forced = s->video_codec_id; break;
    case MEDIA_TYPE_AUDIO: forced = s->audio_codec_id; break;
    case MEDIA_TYPE_SUBTITLE: forced = s->subtitle_codec_id; break;
    case MEDIA_TYPE_DATA: forced = s->data_codec_id; break;
    default: break;
    }
    if (forced)
        par->codec_id = forced;
}

int codec_from_probe(FormatContext *s, Stream *st)
{
    StreamInternal *sti = stream_internal(st);
    ProbeData pd = {"", sti->probe_buf, sti->probe_buf_size, nullptr};
    int score = 0;
    const InputFormat *fmt = probe_format(&pd, 1, &score);
    if (!fmt)
        return score;
    log_message(s, LOG_DEBUG, "Probe with size=%d, packets=%d detected %s with score=%d\n",
                pd.buf_size, s->max_probe_packets - sti->probe_packets, fmt->name, score);
    for (const auto &m : probe_codecs) {
        if (std::strcmp(fmt->name, m.format))
            continue;
        const CodecDescriptor *d = codec_descriptor_get_by_name(m.codec);
        if (!d)
            continue;
        // A stream with a sample rate is taken to be audio, so a video or subtitle match is
        // refused for it.
        if (m.type != MEDIA_TYPE_AUDIO && st->codecpar->sample_rate)
            continue;
        // request_probe doubles as the score needed to replace the codec id. If it is 50 and the
        // probe scores 25, the match is accepted only when it names the codec the stream already
        // has.
        if (sti->request_probe > score && st->codecpar->codec_id != d->id)
            continue;
        st->codecpar->codec_id = d->id;
        st->codecpar->codec_type = m.type;
        sti->need_context_update = 1;
    }
    return score;
}

// Position of the highest set bit: 5000 gives 12, because 4096 <= 5000 < 8192. Values of 1 and
// below give 0.
int floor_log2(int64_t v)
{
    int n = 0;
    while (v > 1) {
        v >>= 1;
        n++;
    }
    return n;
}

// Appends the payload and keeps PROBE_TAIL_ZEROS zero bytes behind it, which probe_buf_size does
// not count. The size is summed in 64 bits to catch overflow. On failure the stored pointer and
// size are unchanged, so the bytes gathered so far can still be probed.
bool append_probe_bytes(StreamInternal *sti, const Packet *pkt)
{
    const int64_t size = int64_t{sti->probe_buf_size} + pkt->size;
    if (size + PROBE_TAIL_ZEROS > INT_MAX)
        return false;
    auto *grown = static_cast<uint8_t *>(mem_realloc(sti->probe_buf, size + PROBE_TAIL_ZEROS));
    if (!grown)
        return false;
    sti->probe_buf = grown;
    if (pkt->size)
        std::memcpy(grown + sti->probe_buf_size, pkt->data, pkt->size);
    sti->probe_buf_size = static_cast<int>(size);
    std::memset(grown + size, 0, PROBE_TAIL_ZEROS);
    return true;
}

// Finds the codec of a stream whose demuxer cannot tell it; `pkt` null means no more data.
void probe_codec(FormatContext *s, Stream *st, const Packet *pkt)
{
    StreamInternal *sti = stream_internal(st);
    FormatInternal *fi = format_internal(s);
    if (sti->request_probe <= 0)
        return;
    log_message(s, LOG_DEBUG, "probing stream %d pp:%d\n", st->index, sti->probe_packets);
    sti->probe_packets--;
    if (pkt && !append_probe_bytes(sti, pkt)) {
        log_message(s, LOG_WARNING, "Failed to reallocate probe buffer for stream %d\n", st->index);
        pkt = nullptr;
    }
    // No more data, or no memory for it: using up the packet budget makes must_end true below, so
    // the stream is decided with what has been collected.
    if (!pkt) {
        sti->probe_packets = 0;
        if (!sti->probe_buf_size)
            log_message(s, LOG_WARNING, "nothing to probe for stream %d\n", st->index);
    }
    // Probing must stop when the queued packets reach the probe size or the stream has used its
    // packet budget, even if no codec was found.
    const bool must_end = fi->raw_queue_bytes >= s->probesize || sti->probe_packets <= 0;
    // Probing on every packet would scan the growing buffer again and again, so it happens only
    // when the size passes a power of two. A 1500-byte packet on top of 3000 bytes gives 4500 and
    // moves the logarithm from 11 to 12, so it probes; the next one, reaching 6000, stays at 12
    // and waits.
    const bool crossed =
        pkt && pkt->size &&
        floor_log2(sti->probe_buf_size) != floor_log2(sti->probe_buf_size - int64_t{pkt->size});
    if (!must_end && !crossed)
        return;
    const int score = codec_from_probe(s, st);
    // Setting request_probe to -1 is what releases the stream: read_raw_packet() holds back the
    // queue head while the value is positive. This also happens on a forced end without a codec,
    // as the queue would otherwise stay blocked.
    if ((st->codecpar->codec_id != CODEC_ID_NONE && score > SCORE_STREAM_RETRY) || must_end) {
        mem_freep(&sti->probe_buf);
        sti->probe_buf_size = 0;
        sti->request_probe = -1;
        if (st->codecpar->codec_id != CODEC_ID_NONE)
            log_message(s, LOG_DEBUG, "probed stream %d\n", st->index);
        else
            log_message(s, LOG_WARNING, "probed stream %d failed\n", st->index);
    }
    force_codec_ids(s, st);
}

// Called when the demuxer has no more data. Each pending probe is forced to a decision, after
// which no stream can hold up the raw queue.
void finish_all_probes(FormatContext *s)
{
    for (unsigned i = 0; i < s->nb_streams; i++)
        if (stream_internal(s->streams[i])->request_probe > 0)
            probe_codec(s, s->streams[i], nullptr);
}

int64_t wall_clock_us()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

// Marks, corrects and routes one packet fresh from the demuxer. 1 when it is to be returned.
int process_raw_packet(FormatContext *s, Packet *pkt)
{
    // Returns 0 when the packet was dropped or went into the raw queue, so the caller reads on,
    // and a negative error when queueing failed, in which case the caller releases the packet.
    FormatInternal *fi = format_internal(s);
    Stream *st = s->streams[pkt->stream_index];
    StreamInternal *sti = stream_internal(st);
    if (pkt->flags & PKT_FLAG_CORRUPT) {
        const bool drop = s->flags & FMT_FLAG_DISCARD_CORRUPT;
        log_message(s, LOG_WARNING, "Packet corrupt (stream = %d, dts = %s)%s.\n",
                    pkt->stream_index, ts_to_string(pkt->dts).text, drop ? ", dropping it" : "");
        if (drop) {
            packet_unref(pkt);
            return 0;
        }
    }
    if (update_wrap_reference(s, st, pkt) && sti->wrap_mode < 0) {
        // The reference sits just below the wrap: times already known wrap with it.
        sti->first_dts = zm::detail::wrap_timestamp(sti, sti->first_dts);
        st->start_time = zm::detail::wrap_timestamp(sti, st->start_time);
        // A relative cur_dts counts from an artificial origin and not on the stream's clock, so
        // wrapping does not apply to it.
        if (!is_relative_ts(sti->cur_dts))
            sti->cur_dts = zm::detail::wrap_timestamp(sti, sti->cur_dts);
    }
    pkt->dts = zm::detail::wrap_timestamp(sti, pkt->dts);
    pkt->pts = zm::detail::wrap_timestamp(sti, pkt->pts);
    force_codec_ids(s, st);
    // Wall clock times replace both timestamps after the wrap correction, so they are not
    // themselves wrapped.
    if (s->use_wallclock_as_timestamps) {
        const int64_t now = rescale_q(wall_clock_us(), TIME_BASE_Q, st->time_base);
        pkt->pts = pkt->dts = now;
    }
    // A packet may bypass the queue only if the queue is empty and its codec is settled. With
    // anything queued it must line up behind, even if its own stream needs no probing, or it would
    // overtake earlier packets.
    if (!fi->raw_queue.head && sti->request_probe <= 0)
        return 1;
    // The size is read before the packet is handed to the queue. From then on the queue's tail
    // entry is the one to use, which is why the probe below is given that packet.
    const int size = pkt->size;
    const int ret = zm::detail::packet_list_put(&fi->raw_queue, pkt, false);
    if (ret < 0)
        return ret;
    fi->raw_queue_bytes += size;
    if (sti->request_probe > 0)
        probe_codec(s, st, &fi->raw_queue.tail->pkt);
    return 0;
}

// ---- delivery ----

bool filter_takes_codec(const BSFDescriptor *d, int codec_id)
{
    // A null codec list means the filter accepts any codec; otherwise the list ends with a zero
    // id.
    if (!d->codecs)
        return true;
    for (const int *c = d->codecs; *c; c++)
        if (*c == codec_id)
            return true;
    return false;
}

// Runs the packet through the "extract_extradata" filter, when there is one for the codec, and
// gives the analysis context what it finds.
int extract_extradata(FormatContext *s, Stream *st, const Packet *pkt)
{
    StreamInternal *sti = stream_internal(st);
    // The filter is created on first use and kept in the stream between packets, since the
    // extradata may not turn up in the first one. Having no filter for the codec is not an error.
    if (!sti->extract_bsf) {
        const BSFDescriptor *d = bsf_find("extract_extradata");
        if (!d || !filter_takes_codec(d, st->codecpar->codec_id))
            return 0;
        int ret = bsf_create(d, &sti->extract_bsf);
        if (ret < 0)
            return ret;
        BSFContext *bsf = sti->extract_bsf;
        bsf->tb_in = st->time_base;
        if ((ret = codec_parameters_copy(bsf->params_in, st->codecpar)) < 0 ||
            (ret = bsf_setup(bsf)) < 0) {
            bsf_destroy(&sti->extract_bsf);
            return ret;
        }
    }
    // The filter gets its own reference in the scratch packet, so the caller's packet can still be
    // delivered unchanged.
    Packet *tmp = format_internal(s)->parse_scratch;
    packet_unref(tmp);
    int ret = packet_ref(tmp, pkt);
    if (ret < 0)
        return ret;
    if ((ret = bsf_put(sti->extract_bsf, tmp)) < 0) {
        packet_unref(tmp);
        return ret;
    }
    while (bsf_take(sti->extract_bsf, tmp) == 0) {
        size_t size = 0;
        const uint8_t *data = packet_get_side_data(tmp, PKT_DATA_NEW_EXTRADATA, &size);
        CodecContext *a = sti->avctx;
        // The size limit leaves room for the padding within an int. The first extradata found is
        // kept; the loop still runs on to drain the filter.
        if (data && size && size <= INT_MAX - PACKET_PADDING && !a->extradata) {
            ret = zm::detail::copy_extradata(&a->extradata, &a->extradata_size, data,
                                             static_cast<int>(size));
            if (ret < 0) {
                packet_unref(tmp);
                return ret;
            }
        }
        packet_unref(tmp);
    }
    if (sti->avctx->extradata)
        bsf_destroy(&sti->extract_bsf);
    return 0;
}

void update_stream_context(FormatContext *s, Stream *st, const Packet *pkt)
{
    StreamInternal *sti = stream_internal(st);
    size_t extradata_size = 0;
    const bool new_extradata = packet_get_side_data(pkt, PKT_DATA_NEW_EXTRADATA, &extradata_size);
    if (!new_extradata && !sti->need_context_update)
        return;
    // An open codec context is replaced by a fresh one and not reconfigured in place. If the
    // allocation fails, the old context stays in use, so sti->avctx is never left null here.
    if (codec_is_open(sti->avctx)) {
        log_message(s, LOG_DEBUG,
                    "Demuxer context update while decoder is open, closing and trying to "
                    "re-open\n");
        CodecContext *fresh = codec_context_alloc(nullptr);
        if (fresh) {
            codec_context_free(&sti->avctx);
            sti->avctx = fresh;
            sti->avctx_inited = 0;
        }
    }
    // Parser and filter hold state for the previous codec or extradata, so they are dropped and
    // made anew when next needed. The ids are compared before the update below brings the analysis
    // context in line with the stream parameters.
    if (new_extradata || sti->avctx->codec_id != st->codecpar->codec_id) {
        zm::detail::detach_parser(sti);
        bsf_destroy(&sti->extract_bsf);
    }
    zm::detail::analysis_codec_update(sti);
    if (!sti->avctx->extradata)
        extract_extradata(s, st, pkt);
    sti->need_context_update = 0;
}

void log_packet(FormatContext *s, const char *what, const Packet *pkt)
{
    log_message(s, LOG_DEBUG, "%s stream=%d, pts=%s, dts=%s, size=%d, duration=%ld, flags=%d\n",
                what, pkt->stream_index, ts_to_string(pkt->pts).text, ts_to_string(pkt->dts).text,
                pkt->size, static_cast<long>(pkt->duration), pkt->flags);
}

bool attach_parser(FormatContext *s, Stream *st)
{
    StreamInternal *sti = stream_internal(st);
    sti->parser = parser_open(st->codecpar->codec_id);
    if (!sti->parser) {
        log_message(s, LOG_VERBOSE,
                    "parser not found for codec %s, packets or times may be invalid.\n",
                    codec_get_name(st->codecpar->codec_id));
        // Turning parse_mode off makes read_frame_internal() pass this stream's packets through
        // unparsed and stops it from looking for a parser on each packet.
        sti->parse_mode = 0;
        return false;
    }
    // Modes 2, 4 and 5 each add one parser flag; any other nonzero mode runs the parser with its
    // default behaviour.
    if (sti->parse_mode == 2)
        sti->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    else if (sti->parse_mode == 4)
        sti->parser->flags |= PARSER_FLAG_ONCE;
    else if (sti->parse_mode == 5)
        sti->parser->flags |= PARSER_FLAG_USE_CODEC_TS;
    return true;
}

// What the parser learnt about the codec goes back into the stream parameters.
int copy_parsed_parameters(Stream *st)
{
    const CodecContext *a = stream_internal(st)->avctx;
    CodecParameters *par = st->codecpar;
    par->sample_rate = a->sample_rate;
    par->bit_rate = a->bit_rate;
    par->codec_id = a->codec_id;
    // The old layout is released before the copy, because a layout may own memory. Equal layouts
    // skip both steps.
    if (av_channel_layout_compare(&par->ch_layout, &a->ch_layout)) {
        layout_uninit(&par->ch_layout);
        return layout_copy(&par->ch_layout, &a->ch_layout);
    }
    return 0;
}

// At the end of input a parser may still hold a last frame. An empty packet with the flush
// argument set makes it give that up, and the frames arrive in the parse queue.
void flush_parsers(FormatContext *s)
{
    Packet *empty = format_internal(s)->scratch;
    for (unsigned i = 0; i < s->nb_streams; i++) {
        StreamInternal *sti = stream_internal(s->streams[i]);
        if (sti->parser && sti->parse_mode) {
            packet_unref(empty);
            zm::detail::parse_packet(s, empty, static_cast<int>(i), true);
        }
    }
}

void poll_demuxer_metadata(FormatContext *s)
{
    FormatInternal *fi = format_internal(s);
    if (fi->metadata_poll_done)
        return;
    void *target = nullptr;
    // Finding the option nowhere, or only on the context itself, means that the demuxer does not
    // offer it. The flag then saves the search on all later packets.
    if (!opt_find(s, "metadata", nullptr, 0, SEARCH_CHILDREN, &target) || target == s) {
        fi->metadata_poll_done = 1;
        return;
    }
    Dictionary *meta = nullptr;
    if (opt_get_dict_val(s, "metadata", SEARCH_CHILDREN, &meta) < 0 || !meta)
        return;
    dict_copy(&s->metadata, meta, 0);
    dict_free(&meta);
    s->event_bits |= FMT_EVENT_METADATA_UPDATED;
    // The option is cleared once its entries have been merged, so the same update is not reported
    // again with the next packet.
    opt_set_dict_val(s, "metadata", nullptr, SEARCH_CHILDREN);
}

int64_t ts_to_samples(const Stream *st, int64_t ts)
{
    // One tick is num / den seconds, so the result is ts * num * sample_rate / den. With a time
    // base of 1/1000 and 48000 Hz, 500 gives 24000. Streams without a sample rate give NOPTS.
    const int64_t scale = int64_t{st->time_base.num} * st->codecpar->sample_rate;
    if (ts == NOPTS || scale <= 0 || st->time_base.den <= 0)
        return NOPTS;
    return rescale(ts, scale, st->time_base.den);
}

int inject_skip_samples(FormatContext *s, Stream *st, Packet *pkt)
{
    StreamInternal *sti = stream_internal(st);
    int64_t discard_padding = 0;
    const int64_t sample = sti->first_discard_sample ? ts_to_samples(st, pkt->pts) : NOPTS;
    if (sample != NOPTS && pkt->duration > 0) {
        const int64_t duration = ts_to_samples(st, pkt->duration);
        const int64_t end =
            duration == NOPTS ? NOPTS : zm::detail::ts_add_saturating(sample, duration);
        // The packet must overlap the range from first_discard_sample up to last_discard_sample.
        // If the range starts at 1000, a packet covering 512 to 1536 loses its last 536 samples;
        // one covering 1024 to 2048 would give 1048 and is capped at its own 1024.
        if (end != NOPTS && duration > 0 && end >= sti->first_discard_sample &&
            sample < sti->last_discard_sample)
            discard_padding = std::min(end - sti->first_discard_sample, duration);
    }
    // A time of 0, or its relative counterpart, marks the start of the stream, so the initial skip
    // is armed again whenever reading reaches that point, not just once.
    if (sti->initial_skip_samples && (pkt->pts == 0 || pkt->pts == RELATIVE_TIME_ORIGIN))
        sti->skip_samples = sti->initial_skip_samples;
    sti->skip_samples = std::max<int64_t>(sti->skip_samples, 0);
    if (!sti->skip_samples && !discard_padding)
        return 0;
    uint8_t *p = packet_new_side_data(pkt, PKT_DATA_SKIP_SAMPLES, SKIP_SAMPLES_SIZE);
    if (!p)
        return -ENOMEM;
    const SkipSamples info = {
        static_cast<uint32_t>(std::min<int64_t>(sti->skip_samples, UINT32_MAX)),
        static_cast<uint32_t>(std::min<int64_t>(discard_padding, UINT32_MAX)), 0, 0};
    skip_samples_write(p, info);
    log_message(s, LOG_DEBUG, "demuxer injecting skip %u / discard %u\n", info.skip_start,
                info.discard_end);
    // The skip is cleared only after it has been attached, so it applies to one packet and
    // survives a failed allocation.
    sti->skip_samples = 0;
    return 0;
}

// Reads raw packets until one can be returned as it is or a parser has put frames into the parse
// queue. Unparsed packets go straight to the caller, while parsed streams are delivered only from
// that queue, which is emptied before new input is read.
int read_frame_internal(FormatContext *s, Packet *pkt)
{
    FormatInternal *fi = format_internal(s);
    int ret = 0;
    bool got = false;
    while (!got && !fi->parse_queue.head) {
        ret = read_raw_packet(s, pkt);
        if (ret < 0) {
            // More data may still come, so the parsers must not be flushed yet. Any other error
            // counts as the end: the flush may fill the parse queue, and those frames are returned
            // before the error is.
            if (ret == -EAGAIN)
                return ret;
            flush_parsers(s);
            break;
        }
        Stream *st = s->streams[pkt->stream_index];
        StreamInternal *sti = stream_internal(st);
        st->event_bits |= STREAM_EVENT_NEW_PACKETS;
        update_stream_context(s, st, pkt);
        if (pkt->pts != NOPTS && pkt->dts != NOPTS && pkt->pts < pkt->dts)
            log_message(s, LOG_WARNING, "Invalid timestamps stream=%d, pts=%s, dts=%s, size=%d\n",
                        pkt->stream_index, ts_to_string(pkt->pts).text, ts_to_string(pkt->dts).text,
                        pkt->size);
        if (s->debug & FMT_DEBUG_TS)
            log_packet(s, "zm_read_packet", pkt);
        if (sti->parse_mode && !sti->parser && !(s->flags & FMT_FLAG_NOPARSE))
            attach_parser(s, st);
        if (!sti->parse_mode || !sti->parser) {
            zm::detail::complete_packet_times(s, st, nullptr, pkt, NOPTS, NOPTS);
            if ((s->iformat->flags & FORMAT_BUILD_INDEX) && (pkt->flags & PKT_FLAG_KEY) &&
                pkt->dts != NOPTS) {
                thin_index(s, st->index);
                index_add(st, pkt->pos, pkt->dts, 0, 0, INDEX_FLAG_KEYFRAME);
            }
            got = true;
        } else if (st->discard < DISCARD_ALL) {
            if ((ret = zm::detail::parse_packet(s, pkt, pkt->stream_index, false)) < 0)
                return ret;
            if ((ret = copy_parsed_parameters(st)) < 0)
                return ret;
        } else {
            packet_unref(pkt);
        }
        if (pkt->flags & PKT_FLAG_KEY)
            sti->await_keyframe = 0;
        // While a stream waits for a keyframe, unparsed packets without the key flag are dropped
        // and the loop reads on. A key packet has just cleared the wait above and so passes.
        if (got && sti->await_keyframe) {
            packet_unref(pkt);
            got = false;
        }
    }
    if (!got && fi->parse_queue.head)
        ret = zm::detail::packet_list_get(&fi->parse_queue, pkt);
    if (ret >= 0) {
        Stream *st = s->streams[pkt->stream_index];
        poll_demuxer_metadata(s);
        if ((ret = inject_skip_samples(s, st, pkt)) < 0) {
            packet_unref(pkt);
            return ret;
        }
        if (s->debug & FMT_DEBUG_TS)
            log_packet(s, "read_frame_internal", pkt);
    }
    // A failed read can look like a normal end of file to the demuxer. The error stored in the I/O
    // context is reported instead, so the caller can tell a broken input from a finished one.
    if (ret == ERR_EOF && s->pb && s->pb->error < 0 && s->pb->error != -EAGAIN)
        ret = s->pb->error;
    return ret;
}

// Gives a buffered packet without pts the dts of a later packet of its stream.
void guess_pts_from_later(FormatContext *s, Packet *next, bool ended)
{
    FormatInternal *fi = format_internal(s);
    const Stream *st = s->streams[next->stream_index];
    // The comparisons work modulo the wrap period, so a dts that has just wrapped still counts as
    // later. Clamping the width to 1 to 63 keeps the shift valid.
    const uint64_t mod = uint64_t{1} << std::clamp(st->wrap_bits, 1, 63);
    int64_t last_dts = next->dts;
    for (PacketListEntry *e = fi->packet_buffer.head; e && next->pts == NOPTS; e = e->next) {
        const Packet &p = e->pkt;
        if (p.stream_index != next->stream_index || p.dts == NOPTS ||
            compare_mod(next->dts, p.dts, mod) >= 0)
            continue;
        // A later packet whose pts equals its dts is shown as soon as it is decoded, so it comes
        // before the one being guessed. The first with a different pts marks the turn: for a
        // packet with dts 1 followed by pts/dts 2/2, 3/3 and 7/4, the guess is 4.
        if (compare_mod(p.pts, p.dts, mod))
            next->pts = p.dts;
        last_dts = p.dts;
    }
    // With no more packets to come, the packet is placed one duration after the last dts seen: 3
    // with a duration of 1 gives 4.
    if (ended && next->pts == NOPTS && last_dts != NOPTS)
        next->pts = zm::detail::ts_add_saturating(last_dts, next->duration);
}

int read_frame_genpts(FormatContext *s, Packet *pkt)
{
    FormatInternal *fi = format_internal(s);
    bool ended = false;
    for (;;) {
        PacketListEntry *head = fi->packet_buffer.head;
        if (head) {
            Packet *next = &head->pkt;
            if (next->dts != NOPTS)
                guess_pts_from_later(s, next, ended);
            const Stream *st = s->streams[next->stream_index];
            // The head is held back only while waiting can help: it lacks a pts, has a dts to
            // compare with, belongs to a stream that is not discarded, and input has not ended.
            // Since only the head leaves, the packets keep their order.
            if (!(next->pts == NOPTS && st->discard < DISCARD_ALL && next->dts != NOPTS && !ended))
                return zm::detail::packet_list_get(&fi->packet_buffer, pkt);
        }
        int ret = read_frame_internal(s, pkt);
        if (ret < 0) {
            // The error is put off until the buffer has drained; with no head left, the next
            // failing read is returned. EAGAIN is passed on at once and the buffered packets stay
            // for a later call.
            if (head && ret != -EAGAIN) {
                ended = true;
                continue;
            }
            return ret;
        }
        if ((ret = zm::detail::packet_list_put(&fi->packet_buffer, pkt, false)) < 0) {
            packet_unref(pkt);
            return ret;
        }
    }
}

} // namespace

// ---- public ----

int zm::detail::demux_packet_new(FormatContext *s, Packet *pkt, int size)
{
    FormatInternal *fi = format_internal(s);
    // Without a pool the packet still gets memory of its own.
    if (!fi->payload_pool)
        fi->payload_pool = packet_pool_alloc();
    return packet_new_pooled(pkt, size, fi->payload_pool);
}

int format_open_input(FormatContext **ps, const char *filename, const InputFormat *fmt,
                     Dictionary **options)
{
    FormatContext *s = *ps;
    // A context without a class did not come from format_alloc_context(). It is rejected without
    // being freed, unlike the failures further down, which release the context even if the caller
    // allocated it.
    if (s && !s->av_class) {
        log_message(nullptr, LOG_ERROR,
                    "Input context has not been properly allocated by format_alloc_context() and "
                    "is not NULL either\n");
        return -EINVAL;
    }
    if (!s && !(s = format_alloc_context()))
        return -ENOMEM;
    if (fmt)
        s->iformat = fmt;
    Dictionary *tmp = nullptr;
    // The steps work on a copy, so the caller's dictionary is unchanged if opening fails. On
    // success it is replaced by whatever the option calls left in the copy.
    int ret = options ? dict_copy(&tmp, *options, 0) : 0;
    bool header_read = false;
    if (ret >= 0) {
        // An I/O context present at this point came from the caller. The flag keeps both the error
        // path below and close_input() from closing it.
        if (s->pb)
            s->flags |= FMT_FLAG_CUSTOM_IO;
        ret = open_steps(s, filename, &tmp, &header_read);
    }
    if (ret < 0) {
        // read_close runs here only for failures after a successful header, and before the I/O is
        // closed, as the demuxer may still need it.
        if (header_read && s->iformat->read_close)
            s->iformat->read_close(s);
        dict_free(&tmp);
        if (s->pb && !(s->flags & FMT_FLAG_CUSTOM_IO))
            s->io_close(s, s->pb);
        s->pb = nullptr;
        format_free_context(s);
        *ps = nullptr;
        return ret;
    }
    if (options) {
        dict_free(options);
        *options = tmp;
    } else {
        dict_free(&tmp);
    }
    *ps = s;
    return 0;
}

void close_input(FormatContext **ps)
{
    FormatContext *s = ps ? *ps : nullptr;
    if (!s)
        return;
    // The I/O context is remembered now and closed after read_close, which may still use it. It is
    // left alone if the caller supplied it or the format manages its own I/O; image2 is the
    // exception to the latter.
    IOContext *pb = s->pb;
    const bool own_io = s->iformat && (s->iformat->flags & FORMAT_OWN_IO) &&
                        std::strcmp(s->iformat->name, "image2");
    if (own_io || (s->flags & FMT_FLAG_CUSTOM_IO))
        pb = nullptr;
    if (s->iformat && s->iformat->read_close)
        s->iformat->read_close(s);
    if (pb) {
        s->pb = nullptr;
        s->io_close(s, pb);
    }
    format_free_context(s);
    *ps = nullptr;
}

bool zm::detail::extradata_filter_takes(int codec_id)
{
    const BSFDescriptor *d = bsf_find("extract_extradata");
    return d && filter_takes_codec(d, codec_id);
}

int zm::detail::extract_extradata_from(FormatContext *s, Stream *st, const Packet *pkt)
{
    return extract_extradata(s, st, pkt);
}

int zm::detail::read_frame_unbuffered(FormatContext *s, Packet *pkt)
{
    return read_frame_internal(s, pkt);
}

int read_raw_packet(FormatContext *s, Packet *pkt)
{
    FormatInternal *fi = format_internal(s);
    packet_unref(pkt);
    for (;;) {
        // Queued packets go first, in order. A head whose stream is still being probed holds back
        // everything behind it, so more input is read until the probe is decided or the queue
        // reaches the probe size, which forces the decision.
        if (PacketListEntry *head = fi->raw_queue.head) {
            Stream *st = s->streams[head->pkt.stream_index];
            if (fi->raw_queue_bytes >= s->probesize)
                probe_codec(s, st, nullptr);
            if (stream_internal(st)->request_probe <= 0) {
                zm::detail::packet_list_get(&fi->raw_queue, pkt);
                fi->raw_queue_bytes -= pkt->size;
                return 0;
            }
        }
        int ret = s->iformat->read_packet ? s->iformat->read_packet(s, pkt) : ERR_EOF;
        if (ret < 0) {
            packet_unref(pkt);
            // This code means that the demuxer produced no packet but should be called again, so
            // it never reaches the caller.
            if (ret == ERR_DEMUX_REDO)
                continue;
            // With packets still queued, an error other than EAGAIN first ends the probes and lets
            // the queue drain. Once it is empty, the demuxer is asked again and its error is
            // returned.
            if (ret == -EAGAIN || !fi->raw_queue.head)
                return ret;
            finish_all_probes(s);
            continue;
        }
        // The index comes from the demuxer and is used to address the stream array from here on,
        // so it must be checked first.
        if (pkt->stream_index < 0 || static_cast<unsigned>(pkt->stream_index) >= s->nb_streams) {
            log_message(s, LOG_ERROR, "Packet for a stream that does not exist: %d\n",
                        pkt->stream_index);
            packet_unref(pkt);
            return ERR_INVALIDDATA;
        }
        // A queued packet outlives the next demuxer call, so its payload must be held by reference
        // and not point into a buffer the demuxer reuses.
        if ((ret = packet_make_refcounted(pkt)) < 0) {
            packet_unref(pkt);
            return ret;
        }
        ret = process_raw_packet(s, pkt);
        if (ret < 0) {
            packet_unref(pkt);
            return ret;
        }
        if (ret > 0)
            return 0;
    }
}

int read_frame(FormatContext *s, Packet *pkt)
{
    FormatInternal *fi = format_internal(s);
    int ret;
    if (s->flags & FMT_FLAG_GENPTS)
        ret = read_frame_genpts(s, pkt);
    else if (fi->packet_buffer.head)
        ret = zm::detail::packet_list_get(&fi->packet_buffer, pkt);
    else
        ret = read_frame_internal(s, pkt);
    if (ret < 0)
        return ret;
    Stream *st = s->streams[pkt->stream_index];
    if ((s->iformat->flags & FORMAT_BUILD_INDEX) && (pkt->flags & PKT_FLAG_KEY) &&
        pkt->dts != NOPTS) {
        thin_index(s, st->index);
        index_add(st, pkt->pos, pkt->dts, 0, 0, INDEX_FLAG_KEYFRAME);
    }
    // Times counted from the artificial origin are brought back to zero for the caller:
    // RELATIVE_TIME_ORIGIN + 1500 becomes 1500.
    if (is_relative_ts(pkt->dts))
        pkt->dts -= RELATIVE_TIME_ORIGIN;
    if (is_relative_ts(pkt->pts))
        pkt->pts -= RELATIVE_TIME_ORIGIN;
    return 0;
}

int read_play(FormatContext *s)
{
    // The demuxer's own handler has priority, then resuming at the I/O level; with neither, the
    // call is unsupported. read_pause() follows the same order.
    if (s->iformat->read_play)
        return s->iformat->read_play(s);
    if (s->pb)
        return io_pause(s->pb, 0);
    return -ENOSYS;
}

int read_pause(FormatContext *s)
{
    if (s->iformat->read_pause)
        return s->iformat->read_pause(s);
    if (s->pb)
        return io_pause(s->pb, 1);
    return -ENOSYS;
}

int queue_cover_pictures(FormatContext *s)
{
    FormatInternal *fi = format_internal(s);
    for (unsigned i = 0; i < s->nb_streams; i++) {
        Stream *st = s->streams[i];
        if (!(st->disposition & DISPOSITION_ATTACHED_PIC) || st->discard >= DISCARD_ALL)
            continue;
        if (st->attached_pic.size <= 0) {
            log_message(s, LOG_WARNING,
                        "Attached picture on stream %d has invalid size, ignoring\n",
                        static_cast<int>(i));
            continue;
        }
        // The pictures enter the raw queue during opening, so read_raw_packet() returns them ahead
        // of anything read from the demuxer afterwards.
        const int ret = zm::detail::packet_list_put(&fi->raw_queue, &st->attached_pic, true);
        if (ret < 0)
            return ret;
        // The picture belongs to its stream whatever the demuxer left in the packet.
        fi->raw_queue.tail->pkt.stream_index = static_cast<int>(i);
    }
    return 0;
}

// Stream analysis decides when the delay is trusted for codecs that reorder without telling;
// until it has run, only codecs other than h264 are trusted.
int reorder_delay_trusted(const Stream *st)
{
    const StreamInternal *sti = stream_internal(st);
    if (st->codecpar->codec_id != CODEC_ID_H264 || sti->analysis_done)
        return 1;
    // The larger the delay seen so far, the more decoded frames are needed before it is believed:
    // 7 for delays up to 2, 18 for 3, and 20 above that. A delay of 3 is refused after 17 frames
    // and accepted after 18.
    const int delay = sti->avctx->has_b_frames;
    const int frames = sti->decoded_frames;
    if (delay == 0)
        return frames >= 7;
    if (delay <= 2)
        return frames >= 7;
    if (delay == 3)
        return frames >= 18;
    return frames >= 20;
}
