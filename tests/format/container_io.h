// Helpers of the container tests: peer programs, and whole files written or read through the
// muxing and demuxing cores.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "format/demux/demux.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/mux/mux.h"
#include "tests/support/programs.h"
#include "format/mux/mux_internal.h"
#include "format/io/url.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"
#include "util/dict.h"
#include "util/media_type.h"

namespace zm_test {

// Bytes that differ from their neighbours, so that misplaced data shows.
inline std::vector<uint8_t> ramp(size_t n, unsigned step = 7, unsigned offset = 3)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(i * step + offset);
    return v;
}

inline void audio_stream(Stream *st, int codec_id, int rate, uint64_t mask)
{
    st->codecpar->codec_type = MEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = codec_id;
    st->codecpar->sample_rate = rate;
    st->codecpar->ch_layout = layout_native(mask);
    st->time_base = Rational{1, rate};
}

inline void video_stream(Stream *st, int pix_fmt, int w, int h, Rational rate)
{
    st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = CODEC_ID_RAWVIDEO;
    st->codecpar->format = pix_fmt;
    st->codecpar->width = w;
    st->codecpar->height = h;
    st->codecpar->framerate = rate;
    st->time_base = Rational{rate.den, rate.num};
}

// Everything a demuxer gave for one input.
struct DemuxedFile {
    int open_result = 0;
    int read_result = 0; // the error that ended reading (ERR_EOF at a clean end)
    std::vector<CodecParameters> params;
    std::vector<Rational> time_bases;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int64_t> pts;
    std::vector<uint8_t> payload;                              // all packets in order
    std::vector<std::pair<std::string, std::string>> metadata; // the container's, in order
    std::vector<int64_t> durations;                            // of the streams
};

inline DemuxedFile demux_file(const std::string &path, const char *format_name = nullptr,
                              const std::vector<std::pair<const char *, const char *>> &opts = {})
{
    DemuxedFile out;
    Dictionary *options = nullptr;
    for (const auto &[k, v] : opts)
        dict_set(&options, k, v, 0);
    FormatContext *s = nullptr;
    const InputFormat *fmt = format_name ? find_demuxer(format_name) : nullptr;
    out.open_result = format_open_input(&s, path.c_str(), fmt, &options);
    dict_free(&options);
    if (out.open_result < 0)
        return out;
    for (unsigned i = 0; i < s->nb_streams; i++) {
        CodecParameters p = *s->streams[i]->codecpar;
        p.extradata = nullptr;
        p.coded_side_data = nullptr;
        p.ch_layout.opaque = nullptr;
        if (p.ch_layout.order == CHANNEL_ORDER_CUSTOM)
            p.ch_layout =
                ChannelLayout{CHANNEL_ORDER_UNSPEC, p.ch_layout.nb_channels, {0}, nullptr};
        out.params.push_back(p);
        out.time_bases.push_back(s->streams[i]->time_base);
        out.durations.push_back(s->streams[i]->duration);
    }
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(s->metadata, e));)
        out.metadata.emplace_back(e->key, e->value);
    Packet *pkt = packet_alloc();
    for (int guard = 0; guard < 1000000; guard++) {
        const int ret = read_raw_packet(s, pkt);
        if (ret < 0) {
            out.read_result = ret;
            break;
        }
        out.packets.emplace_back(pkt->data, pkt->data + pkt->size);
        out.payload.insert(out.payload.end(), pkt->data, pkt->data + pkt->size);
        out.pts.push_back(pkt->pts);
        packet_unref(pkt);
    }
    packet_free(&pkt);
    close_input(&s);
    return out;
}

// What a muxed file gets besides its packets: container metadata and muxer options.
struct MuxExtras {
    std::vector<std::pair<const char *, const char *>> metadata;
    std::vector<std::pair<const char *, const char *>> options;
    std::vector<int> packet_flags; // added to the key flag of packet i
};

// Writes packets of one stream into `path` with the named muxer; `setup` fills the stream. Each
// packet lasts one tick, or its size over `bytes_per_tick` when that is positive.
inline int mux_file(const std::string &path, const char *format_name,
                    const std::function<void(Stream *)> &setup,
                    const std::vector<std::vector<uint8_t>> &packets, int bytes_per_tick = 0,
                    const MuxExtras &extras = {})
{
    FormatContext *s = nullptr;
    int ret = alloc_output_context(&s, nullptr, format_name, path.c_str());
    if (ret < 0)
        return ret;
    Stream *st = new_stream(s);
    setup(st);
    for (const auto &[k, v] : extras.metadata)
        dict_set(&s->metadata, k, v, 0);
    Dictionary *options = nullptr;
    for (const auto &[k, v] : extras.options)
        dict_set(&options, k, v, 0);
    ret = format_output_open(s, path.c_str(), nullptr);
    if (ret >= 0)
        ret = write_header(s, &options);
    if (ret >= 0 && dict_count(options))
        ret = -EINVAL; // an option the muxer did not take
    dict_free(&options);
    Packet *pkt = packet_alloc();
    int64_t ts = 0;
    for (size_t i = 0; ret >= 0 && i < packets.size(); i++) {
        ret = packet_new(pkt, static_cast<int>(packets[i].size()));
        if (ret < 0)
            break;
        std::copy(packets[i].begin(), packets[i].end(), pkt->data);
        pkt->pts = pkt->dts = ts;
        const int64_t d =
            bytes_per_tick > 0 ? static_cast<int64_t>(packets[i].size()) / bytes_per_tick : 1;
        pkt->duration = d;
        ts += d;
        pkt->flags = PKT_FLAG_KEY | (i < extras.packet_flags.size() ? extras.packet_flags[i] : 0);
        ret = av_interleaved_write_frame(s, pkt);
    }
    packet_free(&pkt);
    if (ret >= 0)
        ret = write_trailer(s);
    if (s->pb && !(s->oformat->flags & FORMAT_OWN_IO))
        io_close_and_null(&s->pb);
    zm::detail::mux_state_free(s);
    format_free_context(s);
    return ret;
}

} // namespace zm_test
