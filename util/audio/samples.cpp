/*
 * Works out how many bytes a run of audio samples takes, lays its planes out in one contiguous
 * block, and allocates, copies and silences such blocks. samples_get_buffer_size holds the size
 * arithmetic, and the fill and allocation functions build on it, so their sizes and line lengths
 * agree. Copying and silencing instead turn sample offsets into byte ranges through run_bytes and
 * then walk the planes. No state is kept between calls.
 */
#include "util/audio/samples.h"

#include "util/mem.h"
#include "util/audio/sample_format.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Counts above this cannot be rounded up to a multiple of 32 within an int.
constexpr int kMaxUnalignedSamples = INT_MAX - 31;
constexpr int kDefaultSampleRounding = 32;
constexpr uint8_t kUnsignedSilence = 0x80;

// align must be positive but need not be a power of two: 100 with align 32 gives 131 / 32 = 4,
// times 32 = 128.
int64_t round_up(int64_t v, int64_t align)
{
    return (v + align - 1) / align * align;
}

int plane_count(int fmt, int channels)
{
    return sample_fmt_is_planar(fmt) ? channels : 1;
}

// Bytes of one sample position within a plane.
int64_t block_size(int fmt, int channels)
{
    int64_t bytes = bytes_per_sample(fmt);
    return sample_fmt_is_planar(fmt) ? bytes : bytes * channels;
}

// Byte offset and length of a run of samples in a plane; false when they do not fit.
bool run_bytes(int fmt, int channels, int offset, int nb_samples, size_t *off, size_t *len)
{
    if (bytes_per_sample(fmt) == 0 || channels <= 0 || offset < 0 || nb_samples < 0)
        return false;
    // A packed block spans the channels: 2-byte stereo has a block of 4, so offset 10 and 5
    // samples give an offset of 40 and a length of 20 bytes; planar gives 20 and 10. The real
    // length of the plane is not known here, so the caller must keep the range inside it.
    int64_t block = block_size(fmt, channels);
    int64_t o, n, end;
    if (__builtin_mul_overflow(block, int64_t(offset), &o) ||
        __builtin_mul_overflow(block, int64_t(nb_samples), &n) ||
        __builtin_add_overflow(o, n, &end))
        return false;
    *off = size_t(o);
    *len = size_t(n);
    return true;
}

uint8_t silence_byte(int fmt)
{
    // Callers can fill byte by byte because the non-zero value belongs to formats whose samples
    // are a single byte.
    return fmt == SAMPLE_FMT_U8 || fmt == SAMPLE_FMT_U8P ? kUnsignedSilence : 0;
}

bool planes_present(const uint8_t *const *planes, int count)
{
    for (int i = 0; i < count; i++)
        if (!planes[i])
            return false;
    return true;
}

bool ranges_overlap(const uint8_t *a, const uint8_t *b, size_t len)
{
    auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    // Both ranges have the same length, so they overlap exactly when their starts are closer than
    // that: starts 8 bytes apart overlap for len 16 but merely touch for len 8.
    return (x > y ? x - y : y - x) < len;
}

} // namespace

int samples_get_buffer_size(int *linesize, int channels, int nb_samples, int fmt, int align)
{
    int bytes = bytes_per_sample(fmt);
    if (bytes == 0 || nb_samples <= 0 || channels <= 0 || align < 0)
        return -EINVAL;
    if (align == 0) {
        if (nb_samples > kMaxUnalignedSamples)
            return -EINVAL;
        nb_samples = int(round_up(nb_samples, kDefaultSampleRounding));
        align = 1;
    }
    // Rounding adds less than align bytes to a line, and planar layouts have one line per channel,
    // so align * channels bytes are held back before dividing. The first test keeps that reserve
    // within INT_MAX, so the dividend cannot go negative.
    if (channels > INT_MAX / align ||
        int64_t(channels) * nb_samples > (INT_MAX - int64_t(align) * channels) / bytes)
        return -EINVAL;
    bool planar = sample_fmt_is_planar(fmt);
    // 100 samples of 2-byte stereo with align 64: packed is one line of 400 rounded up to 448;
    // planar is two lines of 200 rounded up to 256, 512 in total.
    int64_t line = round_up(int64_t(nb_samples) * bytes * (planar ? 1 : channels), align);
    int64_t total = planar ? line * channels : line;
    if (total > INT_MAX)
        return -EINVAL;
    if (linesize)
        *linesize = int(line);
    return int(total);
}

int samples_fill_arrays(uint8_t **data, int *linesize, const uint8_t *buf, int channels,
                        int nb_samples, int fmt, int align)
{
    if (!data)
        return -EINVAL;
    int line = 0;
    int size = samples_get_buffer_size(&line, channels, nb_samples, fmt, align);
    if (size < 0)
        return size;
    int planes = plane_count(fmt, channels);
    memset(data, 0, sizeof(*data) * size_t(planes));
    if (buf) {
        // The caller hands writable memory through a const view, as frames keep their planes.
        auto *base = const_cast<uint8_t *>(buf);
        for (int i = 0; i < planes; i++)
            data[i] = base + size_t(i) * size_t(line);
    }
    if (linesize)
        *linesize = line;
    return size;
}

int samples_alloc(uint8_t **data, int *linesize, int channels, int nb_samples, int fmt, int align)
{
    if (!data)
        return -EINVAL;
    int size = samples_get_buffer_size(nullptr, channels, nb_samples, fmt, align);
    if (size < 0)
        return size;
    auto *buf = static_cast<uint8_t *>(mem_alloc(size_t(size)));
    if (!buf)
        return -ENOMEM;
    int ret = samples_fill_arrays(data, linesize, buf, channels, nb_samples, fmt, align);
    if (ret < 0) {
        mem_free(buf);
        return ret;
    }
    memset(buf, silence_byte(fmt), size_t(size));
    return size;
}

int samples_alloc_array_and_samples(uint8_t ***data, int *linesize, int channels, int nb_samples,
                                    int fmt, int align)
{
    if (!data)
        return -EINVAL;
    *data = nullptr;
    // Checked before plane_count sizes the array, since a negative channel count would become a
    // huge size_t. samples_alloc checks the remaining arguments.
    if (channels <= 0 || bytes_per_sample(fmt) == 0)
        return -EINVAL;
    auto **planes =
        static_cast<uint8_t **>(mem_calloc(size_t(plane_count(fmt, channels)), sizeof(uint8_t *)));
    if (!planes)
        return -ENOMEM;
    int ret = samples_alloc(planes, linesize, channels, nb_samples, fmt, align);
    if (ret < 0) {
        mem_free(planes);
        return ret;
    }
    *data = planes;
    return ret;
}

int samples_copy(uint8_t *const *dst, const uint8_t *const *src, int dst_offset, int src_offset,
                 int nb_samples, int channels, int fmt)
{
    size_t dst_off, src_off, len;
    if (!dst || !src || !run_bytes(fmt, channels, dst_offset, nb_samples, &dst_off, &len) ||
        !run_bytes(fmt, channels, src_offset, nb_samples, &src_off, &len))
        return -EINVAL;
    // An empty run succeeds before the planes are looked at, so null plane pointers are accepted
    // with it.
    if (len == 0)
        return 0;
    int planes = plane_count(fmt, channels);
    if (!planes_present(dst, planes) || !planes_present(src, planes))
        return -EINVAL;
    for (int i = 0; i < planes; i++) {
        uint8_t *d = dst[i] + dst_off;
        const uint8_t *s = src[i] + src_off;
        if (ranges_overlap(d, s, len))
            memmove(d, s, len);
        else
            memcpy(d, s, len);
    }
    return 0;
}

int samples_set_silence(uint8_t *const *data, int offset, int nb_samples, int channels, int fmt)
{
    size_t off, len;
    if (!data || !run_bytes(fmt, channels, offset, nb_samples, &off, &len))
        return -EINVAL;
    if (len == 0)
        return 0;
    int planes = plane_count(fmt, channels);
    if (!planes_present(data, planes))
        return -EINVAL;
    uint8_t fill = silence_byte(fmt);
    for (int i = 0; i < planes; i++)
        memset(data[i] + off, fill, len);
    return 0;
}
