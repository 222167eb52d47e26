/*
 * Looks up container formats by short name, file extension or MIME type, and picks codecs to go
 * with an output. The lookups walk null-terminated pointer arrays through the two iterate
 * functions, which yield the built-in or overriding list first and the device list after it. Where
 * several entries match equally, the earlier one wins. The four list pointers are shared atomics
 * that can be swapped at run time; the arrays behind them are not copied, so they must outlive
 * their use here.
 */
#include "format/format_registry.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/codec_desc.h"
#include "format/container_list.h"
#include "format/image2/frame_filename.h"
#include "util/media_type.h"
#include "util/parse/token.h"

namespace {

// Only implemented containers are listed.
const InputFormat *const *const builtin_demuxers = builtin_demuxer_list();
const OutputFormat *const *const builtin_muxers = builtin_muxer_list();

// These start from the two pointers above, and objects in one source file are initialised top to
// bottom, so they must stay below them.
std::atomic<const InputFormat *const *> demuxer_list{builtin_demuxers};
std::atomic<const OutputFormat *const *> muxer_list{builtin_muxers};
std::atomic<const InputFormat *const *> input_devices{nullptr};
std::atomic<const OutputFormat *const *> output_devices{nullptr};

// The iterator holds no pointer, just the next index stored as one, so callers start from null
// (index 0). It advances only when an entry is returned, so calling again after the end gives null
// again. The index counts through both lists: with 3 built-ins, index 4 means devices[1].
template <class Format>
const Format *iterate(void **iterator, const Format *const *builtin, const Format *const *devices)
{
    auto i = reinterpret_cast<uintptr_t>(*iterator);
    size_t n_builtin = 0;
    while (builtin[n_builtin])
        n_builtin++;
    const Format *f = nullptr;
    if (i < n_builtin) {
        f = builtin[i];
    } else if (devices) {
        size_t j = i - n_builtin;
        // The device list's length is unknown, so each slot up to j is checked; reading devices[j]
        // directly could run past the terminator.
        for (size_t k = 0; k <= j; k++)
            if (!devices[k])
                return nullptr;
        f = devices[j];
    }
    if (f)
        *iterator = reinterpret_cast<void *>(i + 1);
    return f;
}

const char *extension_of(const char *filename)
{
    if (!filename)
        return nullptr;
    const char *dot = std::strrchr(filename, '.');
    return dot ? dot + 1 : nullptr;
}

const OutputFormat *muxer_by_name(const char *name)
{
    void *it = nullptr;
    while (const OutputFormat *f = muxer_iterate(&it))
        if (match_name(name, f->name))
            return f;
    return nullptr;
}

// Image codecs of image sequences by file extension.
struct ImageExtension {
    const char *extensions;
    const char *codec;
};
constexpr ImageExtension image_extensions[] = {
    {"png", "png"},
    {"jpg,jpeg,jps,mpo", "mjpeg"},
    {"bmp", "bmp"},
    {"tif,tiff", "tiff"},
    {"gif", "gif"},
    {"ppm,pnm", "ppm"},
    {"pgm", "pgm"},
    {"pbm", "pbm"},
    {"pam", "pam"},
    {"webp", "webp"},
    {"dpx", "dpx"},
    {"exr", "exr"},
    {"j2k,jp2,j2c", "jpeg2000"},
    {"tga", "targa"},
    {"sgi,rgb", "sgi"},
};

} // namespace

// Returns 0 when no row matches the extension or the codec name has no descriptor, so callers can
// test the result as a boolean.
int image_codec_from_filename(const char *filename)
{
    for (const auto &e : image_extensions)
        if (match_extension(filename, e.extensions)) {
            const CodecDescriptor *d = codec_descriptor_get_by_name(e.codec);
            return d ? d->id : 0;
        }
    return 0;
}

const InputFormat *demuxer_iterate(void **iterator)
{
    return iterate(iterator, demuxer_list.load(), input_devices.load());
}

const OutputFormat *muxer_iterate(void **iterator)
{
    return iterate(iterator, muxer_list.load(), output_devices.load());
}

// Null for either list means no devices of that kind. The two stores are separate, so a concurrent
// reader may see the new outputs with the old inputs.
void register_device_lists(const OutputFormat *const *outputs, const InputFormat *const *inputs)
{
    output_devices.store(outputs);
    input_devices.store(inputs);
}

const InputFormat *find_demuxer(const char *short_name)
{
    if (!short_name)
        return nullptr;
    void *it = nullptr;
    while (const InputFormat *f = demuxer_iterate(&it))
        if (match_name(short_name, f->name))
            return f;
    return nullptr;
}

int match_extension(const char *filename, const char *extensions)
{
    const char *ext = extension_of(filename);
    if (!ext || !extensions)
        return 0;
    return match_name(ext, extensions);
}

int filename_number_test(const char *filename)
{
    if (!filename)
        return 0;
    // Only the pattern's validity matters here, not whether the name fits.
    char name[16];
    return frame_filename(name, sizeof name, filename, 1) != -EINVAL;
}

const OutputFormat *guess_muxer(const char *short_name, const char *filename, const char *mime_type)
{
    // A numbered image name goes straight to image2, ahead of the MIME type, unless the caller
    // named a format. Without a registered image2, scoring decides.
    if (!short_name && filename && filename_number_test(filename) &&
        image_codec_from_filename(filename)) {
        if (const OutputFormat *image2 = muxer_by_name("image2"))
            return image2;
    }
    const OutputFormat *best = nullptr;
    int best_score = 0;
    void *it = nullptr;
    while (const OutputFormat *f = muxer_iterate(&it)) {
        // Experimental muxers compete only when the caller gave a short name.
        if ((f->flags & FORMAT_EXPERIMENTAL) && !short_name)
            continue;
        int score = 0;
        if (short_name && f->name && match_name(short_name, f->name))
            score += 100;
        if (mime_type && f->mime_type && !std::strcmp(mime_type, f->mime_type))
            score += 10;
        if (filename && f->extensions && match_extension(filename, f->extensions))
            score += 5;
        // A name match (100) outweighs MIME type and extension together (10 + 5 = 15). The strict
        // comparison keeps the earlier muxer on a tie, and a score of 0 never wins, so no match
        // gives null.
        if (score > best_score) {
            best_score = score;
            best = f;
        }
    }
    return best;
}

int guess_muxer_codec(const OutputFormat *fmt, const char *short_name, const char *filename,
                      const char *mime_type, int type)
{
    (void)short_name;
    (void)mime_type;
    if (!fmt)
        return 0;
    // A segment muxer wraps another container, so the codec defaults come from the one the
    // filename suggests; if none is found, its own remain.
    if (fmt->name && (match_name("segment", fmt->name) || match_name("ssegment", fmt->name))) {
        if (const OutputFormat *inner = guess_muxer(nullptr, filename, nullptr))
            fmt = inner;
    }
    switch (type) {
    case MEDIA_TYPE_VIDEO:
        if (!std::strcmp(fmt->name, "image2") || !std::strcmp(fmt->name, "image2pipe")) {
            if (int id = image_codec_from_filename(filename))
                return id;
        }
        return fmt->video_codec;
    case MEDIA_TYPE_AUDIO: return fmt->audio_codec;
    case MEDIA_TYPE_SUBTITLE: return fmt->subtitle_codec;
    default: return 0;
    }
}

// Null restores the built-in list. Device lists are untouched, and an iteration under way carries
// its index into the new list.
void zm::detail::format_lists_override(const InputFormat *const *demuxers,
                                       const OutputFormat *const *muxers)
{
    demuxer_list.store(demuxers ? demuxers : builtin_demuxers);
    muxer_list.store(muxers ? muxers : builtin_muxers);
}
