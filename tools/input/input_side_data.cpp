/*
 * Turns the text of mastering display and light level options into fixed little-endian byte
 * layouts, and stores such blocks in a stream's parameters. The parsers write nothing to the
 * output until the whole text has been accepted. Another helper extends a decoder option that
 * lists side data names.
 */
#include "tools/input/input_side_data.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "codec/codec_par.h"
#include "codec/packet/packet_side_data.h"
#include "util/dict.h"
#include "util/mem.h"

namespace {

constexpr int kPrimaryDen = 50000;
constexpr int kLuminanceDen = 10000;
constexpr unsigned kMaxLightLevel = 65535;

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

void put_rational(uint8_t *p, unsigned num, int den)
{
    put32(p, num);
    put32(p + 4, uint32_t(den));
}

} // namespace

int mastering_display_parse(const char *text, uint8_t *out)
{
    unsigned g[2], b[2], r[2], wp[2], l[2];
    int end = 0;
    // The %n is not counted in the ten conversions. Without the last parenthesis all ten still
    // convert, but end stays 0 and text[0], the 'G', rejects the text.
    if (sscanf(text, "G(%u,%u)B(%u,%u)R(%u,%u)WP(%u,%u)L(%u,%u)%n", &g[0], &g[1], &b[0], &b[1],
               &r[0], &r[1], &wp[0], &wp[1], &l[0], &l[1], &end) != 10 ||
        text[end])
        return -EINVAL;
    // %u also takes "-1" and wraps it to 4294967295, which this limit refuses.
    for (const unsigned *v : {g, b, r, wp, l})
        if (v[0] > INT32_MAX || v[1] > INT32_MAX)
            return -EINVAL;
    // The text runs G, B, R but the layout runs R, G, B: red lands at byte 0, green at 16, blue at
    // 32.
    const unsigned *primaries[3] = {r, g, b};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 2; k++)
            put_rational(out + 16 * i + 8 * k, primaries[i][k], kPrimaryDen);
    put_rational(out + 48, wp[0], kPrimaryDen);
    put_rational(out + 56, wp[1], kPrimaryDen);
    // Minimum luminance comes first in the layout, though the text gives the maximum first.
    put_rational(out + 64, l[1], kLuminanceDen);
    put_rational(out + 72, l[0], kLuminanceDen);
    put32(out + 80, 1);
    put32(out + 84, 1);
    return 0;
}

int content_light_parse(const char *text, uint8_t *out)
{
    unsigned cll, fall;
    int end = 0;
    if (sscanf(text, "%u,%u%n", &cll, &fall, &end) != 2 || text[end] || cll > kMaxLightLevel ||
        fall > kMaxLightLevel)
        return -EINVAL;
    put32(out, cll);
    put32(out + 4, fall);
    return 0;
}

int stream_side_data_set(CodecParameters *par, int type, const uint8_t *data, int size)
{
    PacketSideData *sd =
        side_data_array_new(&par->coded_side_data, &par->nb_coded_side_data, type, size_t(size), 0);
    if (!sd)
        return -ENOMEM;
    memcpy(sd->data, data, size_t(size));
    return 0;
}

int prefer_packet_side_data(Dictionary **opts, const char *name)
{
    const DictionaryEntry *e = dict_get(*opts, "side_data_prefer_packet", nullptr, 0);
    // A missing or empty list takes the name alone, so no comma leads it; "a" plus "b" becomes
    // "a,b".
    if (!e || !*e->value)
        return dict_set(opts, "side_data_prefer_packet", name, 0);
    int ret = dict_set(opts, "side_data_prefer_packet", ",", DICT_APPEND);
    return ret < 0 ? ret : dict_set(opts, "side_data_prefer_packet", name, DICT_APPEND);
}
