/*
 * Converts parameter sets between Annex B and the two MP4 record layouts. The builders group the
 * units that split_annexb finds by NAL type, check counts and sizes against the record's field
 * widths, parse the first sets for the header values, and only then write. The readers walk a
 * record through Reader, whose failure flag sticks, and emit each set behind a start code. A
 * failed call may leave old or partial bytes in the output vector.
 */
#include "codec/h2645/config_record.h"

#include "codec/h264/h264_ps.h"
#include "codec/h2645/nal.h"
#include "codec/hevc/hevc_ps.h"
#include "util/error.h"

namespace {

void put16(std::vector<uint8_t> *out, size_t v)
{
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}

// put16 keeps only the low 16 bits of the size, so callers must reject units over 65535 bytes
// first.
void put_nal(std::vector<uint8_t> *out, const NalUnit &u)
{
    put16(out, u.size);
    out->insert(out->end(), u.data, u.data + u.size);
}

// A bounds-checked reader over a record.
struct Reader {
    const uint8_t *p;
    size_t left;
    bool bad = false;
    // A failed read sets `left` to 0, so every later read of a byte or more fails too and yields
    // 0. A caller can read several fields and test `bad` once.
    uint32_t get(int bytes)
    {
        if (left < size_t(bytes)) {
            bad = true;
            left = 0;
            return 0;
        }
        const uint32_t v = read_be(p, bytes);
        p += bytes;
        left -= bytes;
        return v;
    }
    // Appends `n` bytes as one Annex B unit.
    void copy_nal(size_t n, std::vector<uint8_t> *out)
    {
        // A zero length counts as malformed, which also covers the 0 that get returns when the
        // length field itself is cut off.
        if (n > left || n == 0) {
            bad = true;
            left = 0;
            return;
        }
        annexb_append(out, p, n);
        p += n;
        left -= n;
    }
};

} // namespace

bool is_config_record(const uint8_t *data, size_t size)
{
    // Seven bytes are what an avcC takes with no sets in it: version, three profile bytes, length
    // size and two counts.
    return size >= 7 && data[0] == 1;
}

int build_avcc(const uint8_t *annexb, size_t size, std::vector<uint8_t> *out)
{
    std::vector<NalUnit> sps, pps, ext;
    for (const NalUnit &u : split_annexb(annexb, size)) {
        const int type = u.data[0] & 0x1F;
        if (u.size > 0xFFFF)
            return ERR_INVALIDDATA;
        if (type == H264_NAL_SPS)
            sps.push_back(u);
        else if (type == H264_NAL_PPS)
            pps.push_back(u);
        else if (type == H264_NAL_SPS_EXT)
            ext.push_back(u);
    }
    // The record holds the SPS count in five bits and the other two counts in a byte each.
    if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255 || ext.size() > 255)
        return ERR_INVALIDDATA;
    H264Sps first;
    if (h264_parse_sps(sps[0].data, sps[0].size, &first) < 0)
        return ERR_INVALIDDATA;
    out->clear();
    out->push_back(1);
    out->insert(out->end(), sps[0].data + 1, sps[0].data + 4); // profile, flags, level
    out->push_back(0xFF);                                      // 4-byte lengths
    // The top three bits are reserved ones; a single SPS gives 0xE1.
    out->push_back(uint8_t(0xE0 | sps.size()));
    for (const NalUnit &u : sps)
        put_nal(out, u);
    out->push_back(uint8_t(pps.size()));
    for (const NalUnit &u : pps)
        put_nal(out, u);
    const int p = first.profile_idc;
    // For these profiles the record goes on with chroma format and bit depths, their reserved bits
    // set: 10-bit luma gives 0xF8 | 2 = 0xFA.
    if (p == 100 || p == 110 || p == 122 || p == 144) {
        out->push_back(uint8_t(0xFC | first.chroma_format_idc));
        out->push_back(uint8_t(0xF8 | (first.bit_depth_luma - 8)));
        out->push_back(uint8_t(0xF8 | (first.bit_depth_chroma - 8)));
        out->push_back(uint8_t(ext.size()));
        for (const NalUnit &u : ext)
            put_nal(out, u);
    }
    return 0;
}

int build_hvcc(const uint8_t *annexb, size_t size, std::vector<uint8_t> *out)
{
    // Arrays in the order readers expect: VPS, SPS, PPS, prefix SEI, suffix SEI.
    static constexpr int order[5] = {HEVC_NAL_VPS, HEVC_NAL_SPS, HEVC_NAL_PPS, HEVC_NAL_SEI_PREFIX,
                                     HEVC_NAL_SEI_SUFFIX};
    std::vector<NalUnit> arrays[5];
    for (const NalUnit &u : split_annexb(annexb, size)) {
        if (u.size < 2)
            continue;
        // The type is bits 1 to 6 of the first header byte: 0x42 gives 33, an SPS.
        const int type = (u.data[0] >> 1) & 0x3F;
        for (int i = 0; i < 5; i++)
            if (type == order[i]) {
                if (u.size > 0xFFFF || arrays[i].size() >= 0xFFFF)
                    return ERR_INVALIDDATA;
                arrays[i].push_back(u);
            }
    }
    if (arrays[0].empty() || arrays[1].empty() || arrays[2].empty())
        return ERR_INVALIDDATA;
    HevcVps vps;
    HevcSps sps;
    if (hevc_parse_vps(arrays[0][0].data, arrays[0][0].size, &vps) < 0 ||
        hevc_parse_sps(arrays[1][0].data, arrays[1][0].size, &sps) < 0)
        return ERR_INVALIDDATA;
    const HevcProfileTierLevel &ptl = sps.ptl;
    out->clear();
    out->push_back(1);
    out->push_back(uint8_t(ptl.profile_space << 6 | ptl.tier_flag << 5 | ptl.profile_idc));
    for (int s = 24; s >= 0; s -= 8)
        out->push_back(uint8_t(ptl.compatibility_flags >> s));
    for (int s = 40; s >= 0; s -= 8)
        out->push_back(uint8_t(ptl.constraint_flags >> s));
    out->push_back(uint8_t(ptl.level_idc));
    const int seg = sps.vui.min_spatial_segmentation & 0xFFF;
    put16(out, 0xF000 | seg);
    out->push_back(0xFC); // parallelism unknown
    out->push_back(uint8_t(0xFC | sps.chroma_format_idc));
    out->push_back(uint8_t(0xF8 | (sps.bit_depth_luma - 8)));
    out->push_back(uint8_t(0xF8 | (sps.bit_depth_chroma - 8)));
    put16(out, 0); // average frame rate unknown
    const int layers =
        vps.max_sub_layers > sps.max_sub_layers ? vps.max_sub_layers : sps.max_sub_layers;
    // The low bits hold the length size minus one, so 3 means four bytes. One layer with nesting
    // set gives 8 | 4 | 3 = 0x0F.
    out->push_back(uint8_t(layers << 3 | sps.temporal_id_nesting << 2 | 3));
    int count = 0;
    // Empty arrays are left out below, so they must not be counted here.
    for (const auto &a : arrays)
        count += !a.empty();
    out->push_back(uint8_t(count));
    for (int i = 0; i < 5; i++) {
        if (arrays[i].empty())
            continue;
        // Parameter-set arrays are complete: every set is in the record.
        out->push_back(uint8_t((i < 3 ? 0x80 : 0) | order[i]));
        put16(out, arrays[i].size());
        for (const NalUnit &u : arrays[i])
            put_nal(out, u);
    }
    return 0;
}

int avcc_to_annexb(const uint8_t *rec, size_t size, int *length_size, std::vector<uint8_t> *out)
{
    Reader r{rec, size};
    if (r.get(1) != 1)
        return ERR_INVALIDDATA;
    r.get(3);
    // Stored as the size minus one: 0xFF gives 4, and a stored 2 gives the reserved size 3.
    const int ls = int(r.get(1) & 3) + 1;
    if (ls == 3)
        return ERR_INVALIDDATA;
    out->clear();
    const uint32_t nsps = r.get(1) & 0x1F;
    for (uint32_t i = 0; i < nsps && !r.bad; i++)
        r.copy_nal(r.get(2), out);
    const uint32_t npps = r.get(1);
    for (uint32_t i = 0; i < npps && !r.bad; i++)
        r.copy_nal(r.get(2), out);
    if (r.bad)
        return ERR_INVALIDDATA;
    *length_size = ls;
    return 0;
}

int hvcc_to_annexb(const uint8_t *rec, size_t size, int *length_size, std::vector<uint8_t> *out)
{
    Reader r{rec, size};
    // A record without arrays takes 23 bytes: version, the 20 bytes skipped below, length size and
    // array count. Past this check only the array loop can run out of data.
    if (size < 23 || r.get(1) != 1)
        return ERR_INVALIDDATA;
    r.get(4);
    r.get(4);
    r.get(4);
    r.get(4);
    r.get(4); // profile, flags, level, segmentation, formats, rate
    const int ls = int(r.get(1) & 3) + 1;
    if (ls == 3)
        return ERR_INVALIDDATA;
    out->clear();
    const uint32_t arrays = r.get(1);
    for (uint32_t a = 0; a < arrays && !r.bad; a++) {
        // The array's type byte is dropped, as each unit's own header carries its type.
        r.get(1);
        const uint32_t n = r.get(2);
        for (uint32_t i = 0; i < n && !r.bad; i++)
            r.copy_nal(r.get(2), out);
    }
    if (r.bad)
        return ERR_INVALIDDATA;
    *length_size = ls;
    return 0;
}
