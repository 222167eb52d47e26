// Value parsers over hostile text: channel layouts (and their description read back), ratios,
// frame sizes and rates, colours, times, query tags. The first byte picks the parser.
#include <cstdint>
#include <ctime>
#include <string>

#include "fuzz/fuzz_input.h"
#include "util/audio/channel_layout.h"
#include "util/parse/parse.h"

namespace {

void layout_round_trip(const char *text)
{
    ChannelLayout l{};
    if (layout_from_string(&l, text) >= 0) {
        char buf[256];
        if (layout_describe(&l, buf, sizeof buf) > 0) {
            ChannelLayout again{};
            layout_from_string(&again, buf);
            layout_uninit(&again);
        }
        layout_check(&l);
    }
    layout_uninit(&l);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zm::fuzz::FuzzInput in{data, size};
    const uint8_t which = in.u8();
    const std::string s = in.rest_text();
    const char *text = s.c_str();
    // Ratios and rates may be expressions.
    const bool slow = zm::fuzz::runs_long(s);
    switch (which % 9) {
    case 0: layout_round_trip(text); break;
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
    default: layout_round_trip(text); break;
    }
    return 0;
}
