// "-target": the settings of the disc and tape formats, for the norm given or guessed from the
// inputs' video frame rates.
#include <cerrno>
#include <cstring>

#include "tools/cli/option_routing.h"
#include "tools/options/zembra_opt.h"
#include "tools/options/zembra_opt_handlers.h"
#include "util/log.h"

namespace {

// The first three values index kFrameRates, so both have to keep the same order. kUnknown has no
// entry there and must be ruled out before the lookup.
enum Norm { kPal, kNtsc, kFilm, kUnknown };

struct NormPrefix {
    const char *prefix;
    Norm norm;
};
constexpr NormPrefix kPrefixes[] = {{"pal-", kPal}, {"ntsc-", kNtsc}, {"film-", kFilm}};
// Kept as exact fractions in text, since they are passed on as the value of the "r" option.
constexpr const char *kFrameRates[] = {"25", "30000/1001", "24000/1001"};

// Milli-frames per second as the time base gives them.
constexpr int64_t kPalRate = 25000;
// The division in norm_of_stream truncates: 30000 * 1000 / 1001 is 29970.03, hence 29970.
constexpr int64_t kNtscRate = 29970;
// Likewise 24000 * 1000 / 1001 is 23976.02, hence 23976.
constexpr int64_t kFilmRate = 23976;

struct Setting {
    const char *key;
    const char *value;
};

Norm norm_of_stream(const InputStreamView &st)
{
    // A time base without a positive numerator says nothing about the rate.
    if (st.time_base.num <= 0 || st.time_base.den <= 0)
        return kUnknown;
    // Widened to 64 bits first, because a denominator above about 2.1 million times 1000 would
    // overflow int. A time base of 1/25 gives 25000, while 1/90000 gives 90000000 and matches no
    // norm.
    int64_t rate = int64_t(st.time_base.den) * 1000 / st.time_base.num;
    if (rate == kPalRate)
        return kPal;
    // A film-rate input counts as NTSC, so kFilm is reached through the "film-" prefix alone.
    if (rate == kNtscRate || rate == kFilmRate)
        return kNtsc;
    return kUnknown;
}

// Takes the first video stream with a recognised rate, in input order; video streams with other
// rates are passed over. It can find something only once the inputs are open.
Norm guess_norm()
{
    for (int i = 0; i < nb_input_views(); i++) {
        const InputFileView *in = input_view(i);
        for (int j = 0; in && j < in->streams.nb_streams; j++) {
            if (in->streams.streams[j].media_type != SPEC_MEDIA_VIDEO)
                continue;
            Norm norm = norm_of_stream(in->stream_info[j]);
            if (norm != kUnknown) {
                log_message(nullptr, LOG_INFO, "Assuming %s for target.\n",
                            norm == kPal ? "PAL" : "NTSC");
                return norm;
            }
        }
    }
    return kUnknown;
}

int unknown_norm()
{
    log_message(nullptr, LOG_FATAL, "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n");
    log_message(nullptr, LOG_FATAL,
                "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n");
    log_message(nullptr, LOG_FATAL, "or set a framerate with \"-r xxx\".\n");
    return -EINVAL;
}

// Applies each setting as if it had been typed for this file. The first failure ends the loop, and
// settings applied before it stay.
int apply_tool_options(FileOptions *o, const Setting *settings, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (int ret = parse_option(o, settings[i].key, settings[i].value, zembra_options); ret < 0)
            return ret;
    return 0;
}

// The routed settings go through a pending set of their own, so that nothing pending from
// elsewhere reaches this file and nothing of this file stays pending for the next one.
int apply_routed_options(FileOptions *o, const Setting *settings, size_t count)
{
    RoutedOptions *pending = pending_routed_options();
    // A plain copy of the struct keeps the earlier pending dictionaries reachable. Emptying
    // *pending next means that the release below frees what this call added and not what was
    // saved.
    RoutedOptions saved = *pending;
    *pending = RoutedOptions{};
    int ret = 0;
    for (size_t i = 0; i < count && ret >= 0; i++) {
        ret = route_unknown_option(settings[i].key, settings[i].value);
        // A library that lacks the option cannot take the setting; the rest still applies.
        if (ret == ERR_OPTION_NOT_FOUND) {
            log_message(nullptr, LOG_VERBOSE, "Target setting %s=%s has no taker; ignored.\n",
                        settings[i].key, settings[i].value);
            ret = 0;
        }
    }
    // Entries the file's group already holds win over the target's: with "b:v" present, the
    // target's bit rate is not copied.
    if (ret >= 0 && o->g)
        ret = dict_copy(&o->g->codec_opts, pending->codec_opts, DICT_DONT_OVERWRITE);
    if (ret >= 0 && o->g)
        ret = dict_copy(&o->g->format_opts, pending->format_opts, DICT_DONT_OVERWRITE);
    // Reached after a failure too, so the earlier pending set is put back in either case.
    routed_options_uninit(pending);
    *pending = saved;
    return ret;
}

// Takes the arrays by reference so that their lengths are deduced and cannot disagree with the
// tables. Routed settings are tried after all tool settings were accepted.
template <size_t N, size_t M>
int apply_target(FileOptions *o, const Setting (&tool)[N], const Setting (&routed)[M])
{
    int ret = apply_tool_options(o, tool, N);
    return ret < 0 ? ret : apply_routed_options(o, routed, M);
}

int target_vcd(FileOptions *o, Norm norm, const char *rate, const char *gop)
{
    const Setting tool[] = {{"codec:v", "mpeg1video"},
                            {"codec:a", "mp2"},
                            {"f", "vcd"},
                            {"s", norm == kPal ? "352x288" : "352x240"},
                            {"r", rate},
                            {"ar", "44100"},
                            {"ac", "2"},
                            {"muxpreload", "0.44"}};
    // Equal values for b, maxrate and minrate ask for a constant video rate of 1150000 bits per
    // second.
    const Setting routed[] = {{"g", gop},
                              {"b:v", "1150000"},
                              {"maxrate:v", "1150000"},
                              {"minrate:v", "1150000"},
                              {"bufsize:v", "327680"},
                              {"b:a", "224000"},
                              {"packetsize", "2324"},
                              {"muxrate", "1411200"}};
    return apply_target(o, tool, routed);
}

// Unlike the VCD settings, the video rate may vary, from a minimum of 0 up to 2516000, and the
// channel count is left alone.
int target_svcd(FileOptions *o, Norm norm, const char *rate, const char *gop)
{
    const Setting tool[] = {{"codec:v", "mpeg2video"},
                            {"codec:a", "mp2"},
                            {"f", "svcd"},
                            {"s", norm == kPal ? "480x576" : "480x480"},
                            {"r", rate},
                            {"pix_fmt", "yuv420p"},
                            {"ar", "44100"}};
    const Setting routed[] = {
        {"g", gop},         {"b:v", "2040000"},       {"maxrate:v", "2516000"},
        {"minrate:v", "0"}, {"bufsize:v", "1835008"}, {"scan_offset", "1"},
        {"b:a", "224000"},  {"packetsize", "2324"}};
    return apply_target(o, tool, routed);
}

int target_dvd(FileOptions *o, Norm norm, const char *rate, const char *gop)
{
    // The frame height follows the norm, 576 for PAL and 480 for both NTSC and film.
    const Setting tool[] = {{"codec:v", "mpeg2video"},
                            {"codec:a", "ac3"},
                            {"f", "dvd"},
                            {"s", norm == kPal ? "720x576" : "720x480"},
                            {"r", rate},
                            {"pix_fmt", "yuv420p"},
                            {"ar", "48000"}};
    const Setting routed[] = {{"g", gop},
                              {"b:v", "6000000"},
                              {"maxrate:v", "9000000"},
                              {"minrate:v", "0"},
                              {"bufsize:v", "1835008"},
                              {"packetsize", "2048"},
                              {"muxrate", "10080000"},
                              {"b:a", "448000"}};
    return apply_target(o, tool, routed);
}

int target_dv(FileOptions *o, Norm norm, const char *rate, const char *name)
{
    // "dv50" gets yuv422p in each norm. Other names get yuv420p for PAL and yuv411p for NTSC and
    // film.
    const char *pix_fmt = !strcmp(name, "dv50") ? "yuv422p" : norm == kPal ? "yuv420p" : "yuv411p";
    const Setting tool[] = {{"f", "dv"},          {"s", norm == kPal ? "720x576" : "720x480"},
                            {"pix_fmt", pix_fmt}, {"r", rate},
                            {"ar", "48000"},      {"ac", "2"}};
    return apply_tool_options(o, tool, sizeof(tool) / sizeof(tool[0]));
}

} // namespace

// Strips an optional norm prefix and picks the settings by the remaining name. "pal-dvd" gives
// kPal and "dvd", and so 720x576 at rate "25" with a GOP of 15.
int opt_target(void *optctx, const char *, const char *arg)
{
    auto *o = static_cast<FileOptions *>(optctx);
    Norm norm = kUnknown;
    for (const NormPrefix &p : kPrefixes) {
        if (!strncmp(arg, p.prefix, strlen(p.prefix))) {
            norm = p.norm;
            arg += strlen(p.prefix);
            break;
        }
    }
    // An explicit prefix skips the guess, so the inputs are not consulted.
    if (norm == kUnknown)
        norm = guess_norm();
    if (norm == kUnknown)
        return unknown_norm();

    const char *rate = kFrameRates[norm];
    // 15 frames at 25 per second and 18 at 29.97 both last about 0.6 seconds; at the film rate 18
    // frames last about 0.75.
    const char *gop = norm == kPal ? "15" : "18";
    if (!strcmp(arg, "vcd"))
        return target_vcd(o, norm, rate, gop);
    if (!strcmp(arg, "svcd"))
        return target_svcd(o, norm, rate, gop);
    if (!strcmp(arg, "dvd"))
        return target_dvd(o, norm, rate, gop);
    // Matches by the first two letters so that "dv50" is taken as well. It has to come after the
    // "dvd" test, since that name also begins with "dv".
    if (!strncmp(arg, "dv", 2))
        return target_dv(o, norm, rate, arg);
    log_message(nullptr, LOG_ERROR, "Unknown target: %s\n", arg);
    return -EINVAL;
}
