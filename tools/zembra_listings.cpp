// The capability listings behind "-version", "-codecs", "-pix_fmts" and the like. Registries
// this program cannot reach yet (containers, filters, bitstream filters, devices)
// list their heading only.
#include <cstdio>
#include <cstring>

#include "codec/codec.h"
#include "codec/codec_desc.h"
#include "format/url.h"
#include "tools/zembra.h"
#include "tools/zembra_opt.h"
#include "tools/zembra_opt_handlers.h"
#include "util/channel_layout.h"
#include "util/media_type.h"
#include "util/parse.h"
#include "util/pixdesc.h"
#include "util/sample_format.h"

namespace {

// Shared size of the line buffers below. layout_describe cuts a longer text to 255 characters and
// a terminator.
constexpr size_t kLineMax = 256;

char media_letter(int type)
{
    switch (type) {
    case MEDIA_TYPE_VIDEO: return 'V';
    case MEDIA_TYPE_AUDIO: return 'A';
    case MEDIA_TYPE_SUBTITLE: return 'S';
    case MEDIA_TYPE_DATA: return 'D';
    // Attachments use T because A already means audio.
    case MEDIA_TYPE_ATTACHMENT: return 'T';
    default: return '?';
    }
}

void show_license()
{
    printf("%s version %s\n"
           "This program is free software; see the documentation that came with it for the terms\n"
           "under which it may be copied and changed.\n",
           PROGRAM_NAME, ZEMBRA_VERSION);
}

void show_version()
{
    printf("%s version %s\n", PROGRAM_NAME, ZEMBRA_VERSION);
}

void show_buildconf()
{
    printf("  configuration: C++20, gcc %s\n", __VERSION__);
}

void show_formats(const char *title, bool demux, bool mux)
{
    printf("%s:\n", title);
    // The flags choose which legend lines appear; the dots keep D and E in their own columns.
    if (demux)
        printf(" D. = Demuxing supported\n");
    if (mux)
        printf(" .E = Muxing supported\n");
    printf(" --\n");
}

void show_all_formats()
{
    show_formats("Formats", true, true);
}
void show_muxers()
{
    show_formats("Muxers", false, true);
}
void show_demuxers()
{
    show_formats("Demuxers", true, false);
}
void show_devices()
{
    show_formats("Devices", true, true);
}

void show_codecs()
{
    printf("Codecs:\n D. = decoder available\n .E = encoder available\n --\n");
    // The walk starts from null and ends when the next descriptor is null.
    for (const CodecDescriptor *d = nullptr; (d = codec_descriptor_next(d));) {
        // The three letters are decoder, encoder and media type, so a video codec that can only be
        // decoded shows "D.V".
        printf(" %c%c%c %-20s %s\n", find_decoder(d->id) ? 'D' : '.',
               find_encoder(d->id) ? 'E' : '.', media_letter(d->type), d->name,
               d->long_name ? d->long_name : "");
    }
}

// Lists Codec entries, where show_codecs lists descriptors, so the names here are those of
// implementations.
void show_codec_list(bool encoders)
{
    printf("%s:\n", encoders ? "Encoders" : "Decoders");
    // The iteration state lives in this local, so each call starts from the first codec again.
    void *cursor = nullptr;
    while (const Codec *c = codec_iterate(&cursor)) {
        if (encoders ? !codec_is_encoder(c) : !codec_is_decoder(c))
            continue;
        printf(" %c %-20s %s\n", media_letter(c->type), c->name, c->long_name ? c->long_name : "");
    }
}

void show_decoders()
{
    show_codec_list(false);
}
void show_encoders()
{
    show_codec_list(true);
}
void show_bsfs()
{
    printf("Bitstream filters:\n");
}
void show_protocols()
{
    printf("Supported file protocols:\nInput:\nOutput:\n");
}
void show_filters()
{
    printf("Filters:\n");
}
void show_dispositions()
{
    printf("Dispositions:\n");
}
void show_sources()
{
    printf("Sources:\n");
}
void show_sinks()
{
    printf("Sinks:\n");
}

void show_pix_fmts()
{
    printf("Pixel formats:\n%s\n", PIX_FMT_LISTING_HEADER);
    char line[kLineMax];
    // Passing the previous descriptor back yields the next one, and null ends the list.
    for (const PixelFormatDescriptor *d = nullptr; (d = pix_fmt_desc_next(d));) {
        pix_fmt_listing_line(d, line, sizeof(line));
        printf("%s\n", line);
    }
}

void show_layouts()
{
    printf("Standard channel layouts:\n");
    char line[kLineMax];
    void *opaque = nullptr;
    while (const ChannelLayout *l = layout_standard(&opaque)) {
        // A successful description returns its length with the terminator, so a positive result
        // means there is text to print; a layout that cannot be described is skipped.
        if (layout_describe(l, line, sizeof(line)) > 0)
            printf("%s\n", line);
    }
}

void show_sample_fmts()
{
    char line[kLineMax];
    // Index -1 is asked for first, ahead of the real formats, to get the heading in the same
    // column widths.
    printf("%s\n", sample_fmt_string(line, sizeof(line), -1));
    // Formats are numbered without gaps from 0, and the first null result ends the loop.
    for (int fmt = 0; sample_fmt_string(line, sizeof(line), fmt); fmt++)
        printf("%s\n", line);
}

void show_colors()
{
    printf("%-32s #RRGGBB\n", "name");
    uint8_t rgb[3];
    // The name column is 32 wide as in the heading, and each component takes two hex digits: 255,
    // 0, 10 prints as #ff000a.
    for (int i = 0; const char *name = color_name_at(i, rgb); i++)
        printf("%-32s #%02x%02x%02x\n", name, rgb[0], rgb[1], rgb[2]);
}

void show_hwaccels()
{
    print_hw_device_types("Hardware acceleration methods:");
}

// Ties an option name, without its dash, to the function that prints its listing.
struct Listing {
    const char *name;
    void (*show)();
};

// Searched from the top by opt_listing. Two names may share one function, as "L" and "license" do.
constexpr Listing kListings[] = {
    {"L", show_license},
    {"license", show_license},
    {"version", show_version},
    {"buildconf", show_buildconf},
    {"formats", show_all_formats},
    {"muxers", show_muxers},
    {"demuxers", show_demuxers},
    {"devices", show_devices},
    {"codecs", show_codecs},
    {"decoders", show_decoders},
    {"encoders", show_encoders},
    {"bsfs", show_bsfs},
    {"protocols", show_protocols},
    {"filters", show_filters},
    {"pix_fmts", show_pix_fmts},
    {"layouts", show_layouts},
    {"sample_fmts", show_sample_fmts},
    {"dispositions", show_dispositions},
    {"colors", show_colors},
    {"sources", show_sources},
    {"sinks", show_sinks},
    {"hwaccels", show_hwaccels},
};

} // namespace

// One handler serves all the listing options and finds out from the option's own name which one
// was given.
int opt_listing(void *, const char *opt, const char *)
{
    // Anything from a colon on is ignored, so "codecs:v" is looked up by its first 6 characters as
    // "codecs".
    const size_t len = strcspn(opt, ":");
    for (const Listing &l : kListings) {
        // The length has to match too, because strncmp alone would let "codec" select "codecs".
        if (strlen(l.name) == len && !strncmp(opt, l.name, len)) {
            l.show();
            // Standard output may be buffered while stderr is not, so the flush puts the listing
            // out before later log messages.
            fflush(stdout);
            return 0;
        }
    }
    // A name that is not in the table prints nothing and gives 0 as well.
    return 0;
}
