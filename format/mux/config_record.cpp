/*
 * Decides for each H.264, HEVC or AV1 stream whether its extradata already is a configuration
 * record, can be turned into one, or has to wait for a key packet. prepare_config_record settles
 * this from the extradata. When it returns 1, take_new_record can later fill the empty extradata
 * from packet side data, and check_record_found reports an error at the end if it is still empty.
 * annexb_to_mp4_check_bitstream looks at the packet bytes instead and attaches the converting
 * filter. The functions share no state but the stream's CodecParameters, so nonempty extradata is
 * what stops a second record from being taken.
 */
#include "format/mux/config_record.h"

#include <cerrno>
#include <vector>

#include "codec/codec_id.h"
#include "codec/h2645/config_record.h"
#include "codec/h2645/nal.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "format/format_context.h"
#include "format/mux/mux.h"
#include "util/log.h"

namespace {

const char *record_name(int codec_id)
{
    return codec_id == CODEC_ID_H264   ? "avcC"
           : codec_id == CODEC_ID_HEVC ? "hvcC"
           : codec_id == CODEC_ID_AV1  ? "av1C"
                                       : nullptr;
}

bool starts_with_start_code(const uint8_t *p, int size)
{
    return size >= 4 && (read_be(p, 3) == 1 || read_be(p, 4) == 1);
}

// Whether the packet is whole NAL units with lengths of the record's size: a first unit of
// 256-511 bytes starts with 00 00 01 too.
bool walks_as_lengths(const CodecParameters *par, const Packet *pkt)
{
    const uint8_t *x = par->extradata;
    const size_t xs = x ? size_t(par->extradata_size) : 0;
    if (xs < 4 || !is_config_record(x, xs))
        return false;
    int ls = 0;
    std::vector<uint8_t> sets;
    const int ret = par->codec_id == CODEC_ID_HEVC ? hvcc_to_annexb(x, xs, &ls, &sets)
                                                   : avcc_to_annexb(x, xs, &ls, &sets);
    if (ret < 0)
        return false;
    size_t at = 0;
    const size_t size = size_t(pkt->size);
    while (at < size) {
        if (size - at < size_t(ls))
            return false;
        // With ls = 4, the bytes 00 00 01 2C give n = 300, yet they also read as a three-byte
        // start code; only a walk that ends exactly at size tells the two apart.
        const size_t n = read_be(pkt->data + at, ls);
        at += size_t(ls);
        // The length is checked against the remaining bytes before data[at] is read, so a zero or
        // overlong length ends the walk inside the packet. The top bit of a NAL header must be
        // zero in both codecs.
        if (!n || n > size - at || (pkt->data[at] & 0x80))
            return false;
        at += n;
    }
    return true;
}

} // namespace

int prepare_config_record(FormatContext *s, Stream *st)
{
    CodecParameters *par = st->codecpar;
    const char *record = record_name(par->codec_id);
    if (!record)
        return 0;
    const uint8_t *x = par->extradata;
    const int size = x ? par->extradata_size : 0;
    // Three zero bytes count as Annex B too, because a four-byte start code is 00 00 00 01.
    const bool annexb = size >= 3 && !x[0] && !x[1] && (x[2] == 1 || !x[2]);
    if (size >= 4 && !annexb)
        return 0;
    const bool h2645 = par->codec_id != CODEC_ID_AV1;
    if (h2645 && size <= 0)
        return 1;
    std::vector<uint8_t> built;
    // AV1 gets here only with fewer than 4 bytes or with a start code prefix, and neither can be
    // converted, so it goes straight to the error.
    const int ret = !h2645 || !annexb                ? -EINVAL
                    : par->codec_id == CODEC_ID_HEVC ? build_hvcc(x, size_t(size), &built)
                                                     : build_avcc(x, size_t(size), &built);
    if (ret < 0) {
        log_message(s, LOG_ERROR,
                    "Stream #%d needs its decoder configuration record (%s) as extradata; none "
                    "can be built from the extradata given\n",
                    st->index, record);
        return -EINVAL;
    }
    return zm::detail::copy_extradata(&par->extradata, &par->extradata_size, built.data(),
                                      int(built.size()));
}

int annexb_to_mp4_check_bitstream(FormatContext *, Stream *st, const Packet *pkt)
{
    const int codec = st->codecpar->codec_id;
    if ((codec != CODEC_ID_H264 && codec != CODEC_ID_HEVC) ||
        !starts_with_start_code(pkt->data, pkt->size) || walks_as_lengths(st->codecpar, pkt))
        return 1;
    return attach_stream_filter(st, codec == CODEC_ID_HEVC ? "hevc_annexbtomp4" : "h264_annexbtomp4",
                                nullptr);
}

int take_new_record(FormatContext *s, const Packet *pkt)
{
    CodecParameters *par = s->streams[pkt->stream_index]->codecpar;
    size_t size = 0;
    const uint8_t *rec = packet_get_side_data(pkt, PKT_DATA_NEW_EXTRADATA, &size);
    if (!rec || !size || par->extradata_size > 0 || !record_name(par->codec_id))
        return 0;
    const int ret = zm::detail::copy_extradata(&par->extradata, &par->extradata_size, rec, int(size));
    return ret < 0 ? ret : 1;
}

int check_record_found(FormatContext *s, const Stream *st)
{
    const CodecParameters *par = st->codecpar;
    if (par->codec_id != CODEC_ID_H264 && par->codec_id != CODEC_ID_HEVC)
        return 0;
    if (par->extradata_size > 0)
        return 0;
    log_message(s, LOG_ERROR,
                "Stream #%d: no key packet carried the parameter sets for its %s record\n",
                st->index, record_name(par->codec_id));
    return -EINVAL;
}
