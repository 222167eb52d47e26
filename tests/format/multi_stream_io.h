// Whole files of several streams written through the muxing core and read back through the
// demuxing core, with every packet field kept, for the container round-trip tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "format/demux/demux.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/io/io_context.h"
#include "format/mux/mux.h"
#include "format/mux/mux_internal.h"
#include "util/dict.h"

namespace zm_test {

// A 320x240 H.264 stream at 25 fps with a 4:3 pixel aspect and a small avcC record.
inline void h264_avcc_stream(Stream *st)
{
    st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = CODEC_ID_H264;
    st->codecpar->width = 320;
    st->codecpar->height = 240;
    st->codecpar->sample_aspect_ratio = Rational{4, 3};
    st->avg_frame_rate = Rational{25, 1};
    static const uint8_t avcc[] = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 4, 0x67,
                                   0x64, 0, 0x1F, 1, 0, 2, 0x68, 0xEE};
    zm::detail::copy_extradata(&st->codecpar->extradata, &st->codecpar->extradata_size, avcc,
                               sizeof avcc);
}

struct PacketRecord {
    int stream = 0;
    int64_t pts = NOPTS;
    int64_t dts = NOPTS;
    int64_t duration = 0;
    bool key = true;
    std::vector<uint8_t> data;

    bool operator==(const PacketRecord &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const PacketRecord &p)
{
    return os << "{stream " << p.stream << " pts " << p.pts << " dts " << p.dts << " dur "
              << p.duration << " key " << p.key << " size " << p.data.size() << "}";
}

// The packets of one stream, in file order.
inline std::vector<PacketRecord> of_stream(const std::vector<PacketRecord> &all, int stream)
{
    std::vector<PacketRecord> out;
    for (const PacketRecord &p : all)
        if (p.stream == stream)
            out.push_back(p);
    return out;
}

struct MuxSpec {
    std::vector<std::function<void(Stream *)>> streams;
    std::vector<PacketRecord> packets; // timestamps in each stream's time base after set-up
    std::vector<std::pair<const char *, const char *>> metadata;
    std::vector<std::pair<const char *, const char *>> options;
    std::function<void(FormatContext *)> before_header; // chapters and the like
    bool interleave = true;
};

// Writes `spec` to `path` (an IOContext of the caller's when `pb` is given). Packets' timestamps
// are in the time base the muxer gave the stream once the header is written, rescaled from
// `packet_time_base` when that is set.
inline int write_streams(const std::string &path, const char *format, const MuxSpec &spec,
                         Rational packet_time_base = Rational{0, 1})
{
    FormatContext *s = nullptr;
    int ret = alloc_output_context(&s, nullptr, format, path.c_str());
    if (ret < 0)
        return ret;
    for (const auto &setup : spec.streams)
        setup(new_stream(s));
    for (const auto &[k, v] : spec.metadata)
        dict_set(&s->metadata, k, v, 0);
    if (spec.before_header)
        spec.before_header(s);
    Dictionary *options = nullptr;
    for (const auto &[k, v] : spec.options)
        dict_set(&options, k, v, 0);
    ret = format_output_open(s, path.c_str(), nullptr);
    if (ret >= 0)
        ret = write_header(s, &options);
    const bool header_written = ret >= 0;
    if (ret >= 0 && dict_count(options))
        ret = -EINVAL;
    dict_free(&options);
    Packet *pkt = packet_alloc();
    for (size_t i = 0; ret >= 0 && i < spec.packets.size(); i++) {
        const PacketRecord &r = spec.packets[i];
        ret = packet_new(pkt, static_cast<int>(r.data.size()));
        if (ret < 0)
            break;
        std::copy(r.data.begin(), r.data.end(), pkt->data);
        pkt->stream_index = r.stream;
        pkt->pts = r.pts;
        pkt->dts = r.dts;
        pkt->duration = r.duration;
        pkt->flags = r.key ? PKT_FLAG_KEY : 0;
        if (packet_time_base.num)
            packet_rescale_ts(pkt, packet_time_base, s->streams[r.stream]->time_base);
        ret = spec.interleave ? av_interleaved_write_frame(s, pkt) : av_write_frame(s, pkt);
        packet_unref(pkt);
    }
    packet_free(&pkt);
    if (header_written) {
        const int r = write_trailer(s);
        ret = ret < 0 ? ret : r;
    }
    if (s->pb && !(s->oformat->flags & FORMAT_OWN_IO))
        io_close_and_null(&s->pb);
    zm::detail::mux_state_free(s);
    format_free_context(s);
    return ret;
}

struct ReadBack {
    int open_result = 0;
    int read_result = 0;
    FormatContext *s = nullptr; // kept open for inspection; closed by the destructor
    std::vector<PacketRecord> packets;

    ReadBack() = default;
    ReadBack(const ReadBack &) = delete;
    ~ReadBack()
    {
        if (s)
            close_input(&s);
    }
    const CodecParameters *par(int i) const { return s->streams[i]->codecpar; }
    std::string meta(const Dictionary *m, const char *key) const
    {
        const DictionaryEntry *e = dict_get(m, key, nullptr, 0);
        return e ? e->value : "";
    }
};

inline void read_packets(ReadBack &out, int limit = 1000000)
{
    Packet *pkt = packet_alloc();
    for (int i = 0; i < limit; i++) {
        const int ret = read_raw_packet(out.s, pkt);
        if (ret < 0) {
            out.read_result = ret;
            break;
        }
        out.packets.push_back({pkt->stream_index, pkt->pts, pkt->dts, pkt->duration,
                               (pkt->flags & PKT_FLAG_KEY) != 0,
                               std::vector<uint8_t>(pkt->data, pkt->data + pkt->size)});
        packet_unref(pkt);
    }
    packet_free(&pkt);
}

// Opens `path` (format forced when named) and reads every packet, unless `read` is false.
inline void read_streams(ReadBack &out, const std::string &path, const char *format = nullptr,
                         bool read = true)
{
    const InputFormat *fmt = format ? find_demuxer(format) : nullptr;
    out.open_result = format_open_input(&out.s, path.c_str(), fmt, nullptr);
    if (out.open_result < 0) {
        out.s = nullptr;
        return;
    }
    if (read)
        read_packets(out);
}

} // namespace zm_test

namespace zm_test {

// Copies every packet of `in_path` into `out_path` through the named muxer, stream parameters
// and timestamps as the demuxer gives them; `before_header` may add to the output first.
inline int remux_file(const std::string &in_path, const std::string &out_path, const char *format,
                      const std::vector<std::pair<const char *, const char *>> &opts = {},
                      const std::function<void(FormatContext *)> &before_header = nullptr)
{
    FormatContext *in = nullptr;
    int ret = format_open_input(&in, in_path.c_str(), nullptr, nullptr);
    if (ret < 0)
        return ret;
    FormatContext *out = nullptr;
    ret = alloc_output_context(&out, nullptr, format, out_path.c_str());
    for (unsigned i = 0; ret >= 0 && i < in->nb_streams; i++) {
        Stream *st = new_stream(out);
        ret = st ? codec_parameters_copy(st->codecpar, in->streams[i]->codecpar) : -ENOMEM;
        if (ret >= 0) {
            st->codecpar->codec_tag = 0;
            st->time_base = in->streams[i]->time_base;
            st->avg_frame_rate = in->streams[i]->avg_frame_rate;
            st->disposition = in->streams[i]->disposition;
        }
    }
    Dictionary *options = nullptr;
    for (const auto &[k, v] : opts)
        dict_set(&options, k, v, 0);
    if (ret >= 0)
        ret = format_output_open(out, out_path.c_str(), nullptr);
    if (ret >= 0 && before_header)
        before_header(out);
    if (ret >= 0)
        ret = write_header(out, &options);
    const bool header_written = ret >= 0;
    dict_free(&options);
    Packet *pkt = packet_alloc();
    while (ret >= 0 && read_frame(in, pkt) >= 0) {
        packet_rescale_ts(pkt, in->streams[pkt->stream_index]->time_base,
                          out->streams[pkt->stream_index]->time_base);
        pkt->pos = -1;
        ret = av_interleaved_write_frame(out, pkt);
        packet_unref(pkt);
    }
    packet_free(&pkt);
    // The trailer also releases the muxer's state after a failure.
    if (header_written) {
        const int r = write_trailer(out);
        ret = ret < 0 ? ret : r;
    }
    if (out) {
        if (out->pb)
            io_close_and_null(&out->pb);
        zm::detail::mux_state_free(out);
        format_free_context(out);
    }
    close_input(&in);
    return ret;
}

} // namespace zm_test
