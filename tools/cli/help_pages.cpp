/*
 * Looks up one named decoder, encoder, demuxer, muxer, bitstream filter or protocol and prints
 * what its registry entry says, followed by the options of its private class. Each page function
 * returns false when the lookup finds nothing, which lets the help code report the unknown name.
 * Decoders and encoders share one page body, and a constant table hands the functions to the help
 * code.
 */
#include "tools/cli/help_pages.h"

#include <cstdio>
#include <cstring>

#include "codec/bsf/bsf.h"
#include "codec/codec.h"
#include "codec/codec_desc.h"
#include "codec/supported_config.h"
#include "format/format_registry.h"
#include "format/io/protocols.h"
#include "util/audio/channel_layout.h"
#include "util/hw/hwcontext.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixdesc.h"
#include "util/audio/sample_format.h"

namespace {

constexpr size_t kLayoutTextMax = 128;

void show_private_options(const Class *cls, int flags)
{
    if (cls)
        show_help_class(cls, flags);
}

// `format` goes straight to printf and must hold exactly one %s. A null or empty value drops the
// whole line.
void show_if_known(const char *format, const char *value)
{
    if (value && *value)
        printf(format, value);
}

// ---- decoders and encoders ----

struct CapabilityName {
    int bit;
    const char *name;
};

// Only the bits listed here are shown; a codec with none of them gets "none", even if it has
// others.
constexpr CapabilityName kCapabilityNames[] = {
    {CODEC_CAP_DR1, "dr1"},
    {CODEC_CAP_DELAY, "delay"},
    {CODEC_CAP_SMALL_LAST_FRAME, "small"},
    {CODEC_CAP_EXPERIMENTAL, "exp"},
    {CODEC_CAP_CHANNEL_CONF, "channels"},
    {CODEC_CAP_PARAM_CHANGE, "paramchange"},
    {CODEC_CAP_VARIABLE_FRAME_SIZE, "variable"},
    {CODEC_CAP_AVOID_PROBING, "avoidprobe"},
    {CODEC_CAP_HARDWARE, "hardware"},
    {CODEC_CAP_ENCODER_REORDERED_OPAQUE, "reordered_opaque"},
    {CODEC_CAP_ENCODER_FLUSH, "flush"},
    {CODEC_CAP_ENCODER_RECON_FRAME, "recon"},
};

const char *threading_text(const Codec *c)
{
    const int both = CODEC_CAP_FRAME_THREADS | CODEC_CAP_SLICE_THREADS;
    // The mask leaves four possible values, so the default case is reached only with neither
    // threading bit set; the internal flag then separates "other" from "none".
    switch (c->capabilities & both) {
    case both: return "frame and slice";
    case CODEC_CAP_FRAME_THREADS: return "frame";
    case CODEC_CAP_SLICE_THREADS: return "slice";
    default: return c->caps_internal & CODEC_CAP_INTERNAL_AUTO_THREADS ? "other" : "none";
    }
}

void print_pix_fmt(const void *list, int i)
{
    const char *name = pix_fmt_name(static_cast<const int *>(list)[i]);
    printf(" %s", name ? name : "?");
}
void print_sample_rate(const void *list, int i)
{
    printf(" %d", static_cast<const int *>(list)[i]);
}
void print_sample_fmt(const void *list, int i)
{
    const char *name = sample_fmt_name(static_cast<const SampleFormat *>(list)[i]);
    printf(" %s", name ? name : "?");
}
void print_layout(const void *list, int i)
{
    char text[kLayoutTextMax];
    // A layout that yields no description is skipped instead of printing an unset buffer.
    if (layout_describe(&static_cast<const ChannelLayout *>(list)[i], text, sizeof(text)) > 0)
        printf(" %s", text);
}

// `print` casts the untyped list to the element type that belongs to `kind`, so a row pairing the
// wrong two would misread the array.
struct ConfigList {
    int kind;
    const char *title;
    void (*print)(const void *list, int index);
};

constexpr ConfigList kConfigLists[] = {
    {CODEC_CONFIG_PIX_FORMAT, "pixel formats", print_pix_fmt},
    {CODEC_CONFIG_SAMPLE_RATE, "sample rates", print_sample_rate},
    {CODEC_CONFIG_SAMPLE_FORMAT, "sample formats", print_sample_fmt},
    {CODEC_CONFIG_CHANNEL_LAYOUT, "channel layouts", print_layout},
};

void show_hw_devices(const Codec *c)
{
    // Entry 0 is probed first so that a codec without hardware configurations prints no heading;
    // the loop then starts again from 0.
    const CodecHWConfig *config = codec_get_hw_config(c, 0);
    if (!config)
        return;
    printf("    Supported hardware devices:");
    // Configurations without a device type (internal ones) name no device.
    for (int i = 0; (config = codec_get_hw_config(c, i)); i++)
        if (const char *name = hwdevice_get_type_name(config->device_type))
            printf(" %s", name);
    printf("\n");
}

void show_codec_page(const Codec *c, const char *kind)
{
    printf("%s %s [%s]:\n", kind, c->name, c->long_name ? c->long_name : "");
    printf("    General capabilities:");
    bool any = false;
    for (const CapabilityName &cap : kCapabilityNames)
        if (c->capabilities & cap.bit) {
            printf(" %s", cap.name);
            any = true;
        }
    printf("%s\n", any ? "" : " none");
    printf("    Threading capabilities: %s\n", threading_text(c));
    show_hw_devices(c);
    for (const ConfigList &l : kConfigLists) {
        const void *list = nullptr;
        int count = 0;
        // A failed query and a null list both skip the heading, and the loop below never sees a
        // null list.
        if (codec_get_supported_config(nullptr, c, l.kind, 0, &list, &count) < 0 || !list)
            continue;
        printf("    Supported %s:", l.title);
        for (int i = 0; i < count; i++)
            l.print(list, i);
        printf("\n");
    }
    // Both direction flags are passed because this body serves decoders and encoders alike.
    show_private_options(c->priv_class, OPTION_ENCODING | OPTION_DECODING);
}

bool decoder_page(const char *name)
{
    const Codec *c = find_decoder_by_name(name);
    if (c)
        show_codec_page(c, "Decoder");
    // The pointer converts to bool, so the result is true exactly when a codec was found.
    return c;
}

bool encoder_page(const char *name)
{
    const Codec *c = find_encoder_by_name(name);
    if (c)
        show_codec_page(c, "Encoder");
    return c;
}

// ---- containers ----

bool demuxer_page(const char *name)
{
    const InputFormat *f = find_demuxer(name);
    if (!f)
        return false;
    printf("Demuxer %s [%s]:\n", f->name, f->long_name ? f->long_name : "");
    show_if_known("    Common extensions: %s.\n", f->extensions);
    show_private_options(f->priv_class, OPTION_DECODING);
    return true;
}

// Turns "no default codec" into null, which makes show_if_known leave the line out.
const char *codec_name_if_set(int id)
{
    return id != CODEC_ID_NONE ? codec_get_name(id) : nullptr;
}

bool muxer_page(const char *name)
{
    // With no file name or MIME type passed, the guess rests on the format name alone; an empty
    // name is refused before the call.
    const OutputFormat *f = *name ? guess_muxer(name, nullptr, nullptr) : nullptr;
    if (!f)
        return false;
    printf("Muxer %s [%s]:\n", f->name, f->long_name ? f->long_name : "");
    show_if_known("    Common extensions: %s.\n", f->extensions);
    show_if_known("    Mime type: %s.\n", f->mime_type);
    show_if_known("    Default video codec: %s.\n", codec_name_if_set(f->video_codec));
    show_if_known("    Default audio codec: %s.\n", codec_name_if_set(f->audio_codec));
    show_if_known("    Default subtitle codec: %s.\n", codec_name_if_set(f->subtitle_codec));
    show_private_options(f->priv_class, OPTION_ENCODING);
    return true;
}

// ---- bitstream filters and protocols ----

bool bsf_page(const char *name)
{
    const BSFDescriptor *f = bsf_find(name);
    if (!f)
        return false;
    printf("Bit stream filter %s\n", f->name);
    printf("    Supported codecs:");
    if (!f->codecs)
        printf(" all"); // a filter without a list takes any codec
    // The list ends with a zero id. The null test also covers a filter without a list, for which
    // "all" has just been printed.
    for (const int *id = f->codecs; id && *id; id++)
        printf(" %s", codec_get_name(*id));
    printf("\n");
    show_private_options(f->options_class, OPTION_BSF | OPTION_VIDEO | OPTION_AUDIO);
    return true;
}

// Names must match exactly. No heading is printed, so a protocol without a private class shows
// nothing, yet still returns true and is not reported as unknown.
bool protocol_page(const char *name)
{
    for (const ProtocolDescriptor *const *p = protocol_list(); *p; p++)
        if (!strcmp((*p)->name, name)) {
            show_private_options((*p)->priv_class, OPTION_ENCODING | OPTION_DECODING);
            return true;
        }
    return false;
}

// The initializers are positional and must follow the field order of HelpPages. The null fifth
// entry is the filter page, so every filter name is reported as unknown.
constexpr HelpPages kPages = {decoder_page, encoder_page, demuxer_page, muxer_page,
                              nullptr,      bsf_page,     protocol_page};

} // namespace

// The table is static, so the pointer stays valid for the whole run.
const HelpPages *zembra_help_pages()
{
    return &kPages;
}
