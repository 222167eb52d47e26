// Value parsers over hostile text: channel layouts (through their whole interface), ratios,
// frame sizes and rates, colours, times, query tags. The first byte picks the parser.
#include <cstdint>
#include <ctime>
#include <string>

#include "fuzz/fuzz_input.h"
#include "util/audio/channel_layout.h"
#include "util/parse/parse.h"

namespace {

// A parsed layout goes through the whole interface: description and its reading back, checks,
// comparison, lookups by position, id and name, subsets, ambisonic order and every retype.
// `probe` is the text after a '|' (a channel name to look up); `bits` picks masks and orders.
void layout_interface(const char *text, const char *probe, uint64_t bits)
{
    ChannelLayout l{};
    if (layout_from_string(&l, text) >= 0) {
        char buf[256];
        ChannelLayout again{};
        if (layout_describe(&l, buf, sizeof buf) > 0 && layout_from_string(&again, buf) >= 0)
            av_channel_layout_compare(&l, &again);
        layout_uninit(&again);
        layout_check(&l);
        for (unsigned i = 0; i < 4; i++)
            layout_index_from_channel(&l, layout_channel_from_index(&l, i + unsigned(bits & 7)));
        layout_index_from_string(&l, probe);
        layout_channel_from_string(&l, probe);
        layout_subset(&l, bits);
        ambisonic_order(&l);
        ChannelLayout copy{};
        if (layout_copy(&copy, &l) >= 0) {
            layout_retype(&copy, int(bits >> 8) % 5, int(bits >> 16) & 3);
            layout_check(&copy);
            av_channel_layout_compare(&l, &copy);
        }
        layout_uninit(&copy);
    }
    layout_uninit(&l);
}

void layout_interface(const std::string &s, uint64_t bits)
{
    const size_t split = s.find('|');
    if (split == std::string::npos)
        return layout_interface(s.c_str(), "", bits);
    layout_interface(s.substr(0, split).c_str(), s.c_str() + split + 1, bits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zm::fuzz::FuzzInput in{data, size};
    const uint8_t which = in.u8();
    const uint64_t bits = which % 9 == 0 || which % 9 == 8 ? in.take(8) : 0;
    const std::string s = in.rest_text();
    const char *text = s.c_str();
    // Ratios and rates may be expressions.
    const bool slow = zm::fuzz::runs_long(s);
    switch (which % 9) {
    case 0: layout_interface(s, bits); break;
    case 1: {
        Rational q;
        if (!slow)
            parse_ratio(&q, text, 1 << (which >> 4), 0, nullptr);
        break;
    }
    case 2: {
        int w, h;
        parse_video_size(&w, &h, text);
        break;
    }
    case 3: {
        Rational r;
        if (!slow)
            parse_video_rate(&r, text);
        break;
    }
    case 4: {
        uint8_t rgba[4];
        parse_color(rgba, text, (which & 0x80) ? -1 : static_cast<int>(s.size() / 2), nullptr);
        break;
    }
    case 5: {
        int64_t t;
        parse_time(&t, text, which & 0x80);
        break;
    }
    case 6: {
        tm dt{};
        const size_t split = s.find('|');
        if (split != std::string::npos)
            if (small_strptime(text + split + 1, s.substr(0, split).c_str(), &dt))
                timegm_utc(&dt);
        break;
    }
    case 7: {
        char arg[64];
        const size_t split = s.find('|');
        if (split != std::string::npos)
            find_info_tag(arg, 1 + (which >> 3), s.substr(0, split).c_str(), text + split + 1);
        break;
    }
    default: layout_interface(s, bits); break;
    }
    return 0;
}
