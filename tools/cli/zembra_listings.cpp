// The capability listings behind "-version", "-formats", "-codecs", "-pix_fmts" and the like:
// a legend, then one line per registered entry with its capability columns.
#include <cstdio>
#include <cstring>

#include "codec/bsf/bsf.h"
#include "codec/codec.h"
#include "codec/codec_desc.h"
#include "filter/filter.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/io/protocols.h"
#include "tools/zembra.h"
#include "tools/options/zembra_opt.h"
#include "tools/options/zembra_opt_handlers.h"
#include "util/audio/channel_layout.h"
#include "util/class.h"
#include "util/error.h"
#include "util/media_type.h"
#include "util/parse/parse.h"
#include "util/pixfmt/pixdesc.h"
#include "util/audio/sample_format.h"

namespace {

// Size of the text buffers for channel, layout and sample format descriptions.
constexpr size_t kLineMax = 256;
// show_layouts probes the channel positions 0 to 63.
constexpr int kNativeChannels = 64;

// Upper-case letters for the tables, in contrast to the lower-case ones that media_type_letter
// gives for specifiers.
char media_letter(int type)
{
    switch (type) {
    case MEDIA_TYPE_VIDEO: return 'V';
    case MEDIA_TYPE_AUDIO: return 'A';
    case MEDIA_TYPE_SUBTITLE: return 'S';
    case MEDIA_TYPE_DATA: return 'D';
    case MEDIA_TYPE_ATTACHMENT: return 'T';
    default: return '?';
    }
}

// Lets a missing description go to a %s, for which a null pointer is undefined behaviour.
const char *text_or_empty(const char *text)
{
    return text ? text : "";
}

// A column of flags: its letter when the entry has the property, '.' otherwise.
template <class T> struct FlagColumn {
    char letter;
    // A plain function pointer is enough because the lambdas in the tables capture nothing, and it
    // lets the tables be constexpr.
    bool (*has)(const T &);
};

// N is deduced from the table, so a new row there adds a column to each line. The legends are
// written out by hand and have to be changed along with the tables.
template <class T, size_t N> void print_flags(const FlagColumn<T> (&columns)[N], const T &entry)
{
    for (const FlagColumn<T> &c : columns)
        putchar(c.has(entry) ? c.letter : '.');
}

void show_license(const char *)
{
    printf("%s version %s\n"
           "This program is free software; see the documentation that came with it for the terms\n"
           "under which it may be copied and changed.\n",
           PROGRAM_NAME, ZEMBRA_VERSION);
}

void show_version(const char *)
{
    printf("%s version %s\n", PROGRAM_NAME, ZEMBRA_VERSION);
}

void show_buildconf(const char *)
{
    printf("  configuration: C++20, gcc %s\n", __VERSION__);
}

// ---- containers ----

bool is_device(const Class *priv_class)
{
    // A range test, so it relies on the device categories being consecutive enumerators between
    // these two. An entry without a class is not a device.
    return priv_class && priv_class->default_category >= CLASS_CATEGORY_DEVICE_VIDEO_OUTPUT &&
           priv_class->default_category <= CLASS_CATEGORY_DEVICE_INPUT;
}

// One line of a container listing: demuxers and muxers of the same name share it.
struct FormatRow {
    // Null while the current pass has found no entry. Both names are borrowed from the registry
    // entry, not copied.
    const char *name = nullptr;
    const char *long_name = nullptr;
    bool demux = false;
    bool mux = false;
};

// Makes `row` the alphabetically first name after `last` among those seen so far.
void consider(FormatRow &row, const char *last, const char *name, const char *long_name, bool demux)
{
    // Names up to and including `last` were printed by earlier passes. Entries without a name are
    // ignored.
    if (!name || (last && strcmp(name, last) <= 0))
        return;
    // An empty row accepts any name. A smaller name replaces the row and clears its flags, and an
    // equal one adds its flag. Meeting demuxer "c", demuxer "b" and muxer "b" in turn, the row
    // becomes "c" with D, then "b" with D, then "b" with D and E.
    int order = row.name ? strcmp(name, row.name) : -1;
    if (order < 0)
        row = {name, long_name};
    if (order <= 0) {
        (demux ? row.demux : row.mux) = true;
        // When a demuxer and a muxer share the row, the first description that is not null is
        // kept.
        if (!row.long_name)
            row.long_name = long_name;
    }
}

void show_formats(const char *title, bool demuxers, bool muxers, bool devices_only)
{
    printf("%s:\n", title);
    if (demuxers)
        printf(" D. = Demuxing supported\n");
    if (muxers)
        printf(" .E = Muxing supported\n");
    printf(" --\n");
    // Sorts without storing anything: each pass walks the registries and prints the smallest name
    // greater than `last`. Equal names merge into one line, and a pass that finds nothing ends the
    // listing. The price is a full walk for each line printed.
    for (const char *last = nullptr;;) {
        FormatRow row;
        void *it = nullptr;
        // When `demuxers` is false the condition is null at once, so the registry is not walked;
        // the muxer loop below works the same way.
        while (const InputFormat *f = demuxers ? demuxer_iterate(&it) : nullptr)
            if (!devices_only || is_device(f->priv_class))
                consider(row, last, f->name, f->long_name, true);
        // The muxer walk needs a fresh iterator, because the demuxer walk has left its own
        // position in it.
        it = nullptr;
        while (const OutputFormat *f = muxers ? muxer_iterate(&it) : nullptr)
            if (!devices_only || is_device(f->priv_class))
                consider(row, last, f->name, f->long_name, false);
        if (!row.name)
            return;
        printf(" %c%c %-15s %s\n", row.demux ? 'D' : ' ', row.mux ? 'E' : ' ', row.name,
               text_or_empty(row.long_name));
        // The pointer belongs to the registry entry, so it remains usable after `row` goes out of
        // scope.
        last = row.name;
    }
}

void show_all_formats(const char *)
{
    show_formats("File formats", true, true, false);
}
void show_muxers(const char *)
{
    show_formats("File formats", false, true, false);
}
void show_demuxers(const char *)
{
    show_formats("File formats", true, false, false);
}
void show_devices(const char *)
{
    // Devices are kept in the same registries as file formats and are told apart only by their
    // class, so both are walked with the filter on.
    show_formats("Devices", true, true, true);
}

// ---- codecs ----

constexpr FlagColumn<CodecDescriptor> kCodecAvailability[] = {
    {'D', [](const CodecDescriptor &d) { return find_decoder(d.id) != nullptr; }},
    {'E', [](const CodecDescriptor &d) { return find_encoder(d.id) != nullptr; }},
};
// Printed after the media letter, with the availability columns before it, to make up the six
// columns of the legend. A codec that can only be decoded and is lossy, intra-only video shows as
// "D.VIL.".
constexpr FlagColumn<CodecDescriptor> kCodecProperties[] = {
    {'I', [](const CodecDescriptor &d) { return (d.props & CODEC_PROP_INTRA_ONLY) != 0; }},
    {'L', [](const CodecDescriptor &d) { return (d.props & CODEC_PROP_LOSSY) != 0; }},
    {'S', [](const CodecDescriptor &d) { return (d.props & CODEC_PROP_LOSSLESS) != 0; }},
};

// " (decoders: a b)" when an implementation of the codec goes by another name.
void print_implementations(const CodecDescriptor &d, bool encoders)
{
    // Two walks are needed because the opening text may be printed only once a differing name is
    // known to exist. A codec "x" whose only decoder is "x" prints nothing; with a second decoder
    // "x_hw", both are listed, as " (decoders: x x_hw)".
    bool other_name = false;
    void *cursor = nullptr;
    while (const Codec *c = codec_iterate(&cursor))
        if (c->id == d.id && codec_is_encoder(c) == encoders && strcmp(c->name, d.name))
            other_name = true;
    if (!other_name)
        return;
    printf(" (%s:", encoders ? "encoders" : "decoders");
    // The first walk ran to the end, so the second must start again from null.
    cursor = nullptr;
    while (const Codec *c = codec_iterate(&cursor))
        if (c->id == d.id && codec_is_encoder(c) == encoders)
            printf(" %s", c->name);
    printf(")");
}

void show_codecs(const char *)
{
    printf("Codecs:\n"
           " D..... = Decoding supported\n"
           " .E.... = Encoding supported\n"
           " ..V... = Video codec\n"
           " ..A... = Audio codec\n"
           " ..S... = Subtitle codec\n"
           " ..D... = Data codec\n"
           " ..T... = Attachment codec\n"
           " ...I.. = Intra frame-only codec\n"
           " ....L. = Lossy compression\n"
           " .....S = Lossless compression\n"
           " -------\n");
    // Passing null asks for the first descriptor, and a null result ends the loop.
    for (const CodecDescriptor *d = nullptr; (d = codec_descriptor_next(d));) {
        printf(" ");
        print_flags(kCodecAvailability, *d);
        putchar(media_letter(d->type));
        print_flags(kCodecProperties, *d);
        printf(" %-20s %s", d->name, text_or_empty(d->long_name));
        print_implementations(*d, false);
        print_implementations(*d, true);
        printf("\n");
    }
}

// Follows the media letter in the order of the legend in show_codec_list. A video codec with frame
// threads and direct rendering shows as "VF..D".
constexpr FlagColumn<Codec> kImplementationColumns[] = {
    {'F', [](const Codec &c) { return (c.capabilities & CODEC_CAP_FRAME_THREADS) != 0; }},
    {'S', [](const Codec &c) { return (c.capabilities & CODEC_CAP_SLICE_THREADS) != 0; }},
    {'X', [](const Codec &c) { return (c.capabilities & CODEC_CAP_EXPERIMENTAL) != 0; }},
    {'D', [](const Codec &c) { return (c.capabilities & CODEC_CAP_DR1) != 0; }},
};

void show_codec_list(bool encoders)
{
    printf("%s:\n"
           " V.... = Video\n"
           " A.... = Audio\n"
           " S.... = Subtitle\n"
           " .F... = Frame-level multithreading\n"
           " ..S.. = Slice-level multithreading\n"
           " ...X. = Codec is experimental\n"
           " ....D = Supports direct rendering method 1\n"
           " ------\n",
           encoders ? "Encoders" : "Decoders");
    void *cursor = nullptr;
    while (const Codec *c = codec_iterate(&cursor)) {
        // Encoders and decoders share one registry, so the other kind is passed over here.
        if (codec_is_encoder(c) != encoders)
            continue;
        printf(" %c", media_letter(c->type));
        print_flags(kImplementationColumns, *c);
        printf(" %-20s %s", c->name, text_or_empty(c->long_name));
        const char *codec = codec_get_name(c->id);
        // The codec is named only when the implementation goes by a different name, which avoids
        // repeating the same word on the line.
        if (strcmp(codec, c->name))
            printf(" (codec %s)", codec);
        printf("\n");
    }
}

void show_decoders(const char *)
{
    show_codec_list(false);
}
void show_encoders(const char *)
{
    show_codec_list(true);
}

// ---- bitstream filters and protocols ----

void show_bsfs(const char *)
{
    printf("Bitstream filters:\n");
    void *cursor = nullptr;
    while (const BSFDescriptor *f = bsf_next(&cursor))
        printf("%s\n", f->name);
}

// Names the URL layer only knows, without an implementation in this build, are left out.
void show_protocols(const char *)
{
    printf("Supported file protocols:\n");
    // The first round lists inputs and the second outputs. The direction is judged by the read or
    // write callback, so a protocol with both appears in both lists.
    for (int output = 0; output < 2; output++) {
        printf("%s:\n", output ? "Output" : "Input");
        for (const ProtocolDescriptor *const *p = protocol_list(); *p; p++)
            if (protocol_is_implemented(*p) &&
                (output ? (*p)->write != nullptr : (*p)->read != nullptr))
                printf("  %s\n", (*p)->name);
    }
}

// ---- filters and devices ----

// The pads of one side as letters: V and A per static pad, N for pads made at init, | for none.
void pad_letters(char *out, size_t size, const FilterPad *pads, unsigned n, bool dynamic)
{
    // The bounds keep one byte for the terminator, so a 16-byte buffer shows at most 15 letters
    // and further pads are dropped. Two audio pads give "AA", and one video pad on a dynamic side
    // gives "VN". `size` must be at least 2, the room needed for '|' and the terminator.
    size_t len = 0;
    for (unsigned i = 0; i < n && len + 1 < size; i++)
        out[len++] = pads[i].type == MEDIA_TYPE_AUDIO ? 'A' : 'V';
    if (dynamic && len + 1 < size)
        out[len++] = 'N';
    if (!len)
        out[len++] = '|';
    out[len] = 0;
}

void show_filters(const char *)
{
    printf("Filters:\n"
           "  T.. = Timeline support\n"
           "  .S. = Slice threading\n"
           "  ..C = Command support\n"
           "  A = Audio input/output\n"
           "  V = Video input/output\n"
           "  N = Dynamic number and/or type of input/output\n"
           "  | = Source or sink filter\n");
    void *it = nullptr;
    while (const FilterDescriptor *f = filter_iterate(&it)) {
        // Two sides of up to 15 letters with "->" between them take 32 characters and a
        // terminator, which fits in `io`.
        char in[16], out[16], io[40];
        pad_letters(in, sizeof(in), f->inputs, f->nb_inputs, f->flags & FILTER_FLAG_DYNAMIC_INPUTS);
        pad_letters(out, sizeof(out), f->outputs, f->nb_outputs, f->flags & FILTER_FLAG_DYNAMIC_OUTPUTS);
        snprintf(io, sizeof(io), "%s->%s", in, out);
        // The T and S columns come from flags, but C depends on whether the filter has a command
        // callback.
        printf(" %c%c%c %-17s %-10s %s\n", f->flags & FILTER_FLAG_TIMELINE ? 'T' : '.',
               f->flags & FILTER_FLAG_SLICE_THREADS ? 'S' : '.', f->process_command ? 'C' : '.', f->name, io,
               f->description);
    }
}

// The input (or output) devices named `arg` (any when null), each with its detected entries.
template <class Format>
void show_device_entries(const char *arg, const Format *(*iterate)(void **), const char *what,
                         const char *direction)
{
    // Only the text before the first ',' names the device, so "x,y=1" selects "x". A null or empty
    // argument gives a length of 0, which turns the name test off.
    size_t name_len = arg ? strcspn(arg, ",") : 0;
    bool found = false;
    void *it = nullptr;
    while (const Format *f = iterate(&it)) {
        // The lengths are compared as well, because strncmp alone would let "vid" select a device
        // called "video".
        if (!is_device(f->priv_class) ||
            (name_len && (strlen(f->name) != name_len || strncmp(f->name, arg, name_len))))
            continue;
        found = true;
        printf("Auto-detected %s for %s:\n", what, f->name);
        // Device enumeration comes with the first device that can list what it sees.
        printf("Cannot list %s: %s\n", what, zm::err_str(-ENOSYS).text);
    }
    // Also reached when devices exist but none has the requested name.
    if (!found)
        printf("No %s devices found.\n", direction);
}

void show_sources(const char *arg)
{
    // Sources are read from, so they are looked up among the demuxers. The format type is deduced
    // from the iterator that is passed in.
    show_device_entries(arg, demuxer_iterate, "sources", "input");
}
void show_sinks(const char *arg)
{
    show_device_entries(arg, muxer_iterate, "sinks", "output");
}

// ---- media descriptions ----

// No converter between software formats is built yet, so no format is offered for conversion.
bool convertible(const PixelFormatDescriptor &)
{
    return false;
}

// The order must match the FLAGS column of the legend: a format with only the palette flag shows
// as "...P.".
constexpr FlagColumn<PixelFormatDescriptor> kPixFmtColumns[] = {
    {'I', convertible},
    {'O', convertible},
    {'H', [](const PixelFormatDescriptor &d) { return (d.flags & PIXFMT_FLAG_HWACCEL) != 0; }},
    {'P', [](const PixelFormatDescriptor &d) { return (d.flags & PIXFMT_FLAG_PAL) != 0; }},
    {'B', [](const PixelFormatDescriptor &d) { return (d.flags & PIXFMT_FLAG_BITSTREAM) != 0; }},
};

void show_pix_fmts(const char *)
{
    printf("Pixel formats:\n"
           "I.... = Supported Input  format for conversion\n"
           ".O... = Supported Output format for conversion\n"
           "..H.. = Hardware accelerated format\n"
           "...P. = Paletted format\n"
           "....B = Bitstream format\n"
           "FLAGS NAME            NB_COMPONENTS BITS_PER_PIXEL BIT_DEPTHS\n"
           "-----\n");
    for (const PixelFormatDescriptor *d = nullptr; (d = pix_fmt_desc_next(d));) {
        print_flags(kPixFmtColumns, *d);
        printf(" %-16s       %d            %3d", d->name, d->nb_components, bits_per_pixel(d));
        // Gives one depth per component, joined by '-': three components of 8 bits print as
        // "8-8-8". The first is preceded by padding instead of a dash.
        for (int c = 0; c < d->nb_components; c++)
            printf("%s%d", c ? "-" : "      ", d->comp[c].depth);
        printf("\n");
    }
}

void show_layouts(const char *)
{
    char name[kLineMax], text[kLineMax];
    printf("Individual channels:\nNAME           DESCRIPTION\n");
    // A position is listed only when it has both a name and a description.
    for (int id = 0; id < kNativeChannels; id++) {
        // Positions without a name of their own are reported as user channels: skip them.
        if (channel_name(name, sizeof(name), id) > 0 && strncmp(name, "USR", 3) &&
            channel_description(text, sizeof(text), id) > 0)
            printf("%-14s %s\n", name, text);
    }
    printf("\nStandard channel layouts:\nNAME           DECOMPOSITION\n");
    void *opaque = nullptr;
    while (const ChannelLayout *l = layout_standard(&opaque)) {
        // A layout that yields no description is left out, since it would have nothing in the NAME
        // column.
        if (layout_describe(l, text, sizeof(text)) <= 0)
            continue;
        printf("%-14s ", text);
        // `text` is already printed, and `name` is reused for each channel in turn. The names are
        // joined by '+', in the layout's own channel order.
        for (int i = 0; i < l->nb_channels; i++)
            if (channel_name(name, sizeof(name), layout_channel_from_index(l, i)) > 0)
                printf("%s%s", i ? "+" : "", name);
        printf("\n");
    }
}

void show_sample_fmts(const char *)
{
    char line[kLineMax];
    // Index -1 yields the heading line. The formats are then numbered from 0, and the first null
    // ends the list, so it relies on numbering without gaps.
    printf("%s\n", sample_fmt_string(line, sizeof(line), -1));
    for (int fmt = 0; sample_fmt_string(line, sizeof(line), fmt); fmt++)
        printf("%s\n", line);
}

void show_dispositions(const char *)
{
    printf("Dispositions:\n");
    // Bits 0 to 30 are the ones that give a positive int. Bits without a name are skipped rather
    // than ending the loop, so gaps between the named ones do no harm.
    for (int bit = 0; bit < 31; bit++)
        if (const char *name = disposition_to_string(1 << bit))
            printf("%s\n", name);
}

void show_colors(const char *)
{
    printf("%-32s #RRGGBB\n", "name");
    uint8_t rgb[3];
    // The condition is evaluated on each round, so `rgb` is filled for the current name before the
    // body prints it. The values 255, 165 and 0 print as #ffa500.
    for (int i = 0; const char *name = color_name_at(i, rgb); i++)
        printf("%-32s #%02x%02x%02x\n", name, rgb[0], rgb[1], rgb[2]);
}

void show_hwaccels(const char *)
{
    print_hw_device_types("Hardware acceleration methods:");
}

// All handlers take the argument so that one pointer type fits the table; only the sources and
// sinks handlers use it.
struct Listing {
    const char *name;
    void (*show)(const char *arg);
};

// Maps option names to handlers. "L" and "license" are two names for the same one.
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

int opt_listing(void *, const char *opt, const char *arg)
{
    // Anything from a ':' on is ignored, so "codecs:v" is looked up as "codecs". The length has to
    // match too, otherwise "format" would be accepted for "formats".
    const size_t len = strcspn(opt, ":");
    for (const Listing &l : kListings) {
        if (strlen(l.name) == len && !strncmp(opt, l.name, len)) {
            l.show(arg);
            // Empties the stdio buffer before returning, so that messages written to stderr
            // afterwards do not appear ahead of the listing.
            fflush(stdout);
            return 0;
        }
    }
    return 0;
}
