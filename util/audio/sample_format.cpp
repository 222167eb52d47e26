#include "util/audio/sample_format.h"

#include <cstdio>
#include <cstring>

namespace {

struct SampleFormatInfo {
    const char *name;
    int bits;
    bool planar;
    SampleFormat twin;
};

constexpr SampleFormatInfo kFormats[SAMPLE_FMT_NB] = {
    {"u8", 8, false, SAMPLE_FMT_U8P},    {"s16", 16, false, SAMPLE_FMT_S16P},
    {"s32", 32, false, SAMPLE_FMT_S32P}, {"flt", 32, false, SAMPLE_FMT_FLTP},
    {"dbl", 64, false, SAMPLE_FMT_DBLP}, {"u8p", 8, true, SAMPLE_FMT_U8},
    {"s16p", 16, true, SAMPLE_FMT_S16},  {"s32p", 32, true, SAMPLE_FMT_S32},
    {"fltp", 32, true, SAMPLE_FMT_FLT},  {"dblp", 64, true, SAMPLE_FMT_DBL},
    {"s64", 64, false, SAMPLE_FMT_S64P}, {"s64p", 64, true, SAMPLE_FMT_S64},
};

const SampleFormatInfo *info(int fmt)
{
    return fmt >= 0 && fmt < SAMPLE_FMT_NB ? &kFormats[fmt] : nullptr;
}

} // namespace

const char *sample_fmt_name(int fmt)
{
    const SampleFormatInfo *f = info(fmt);
    return f ? f->name : nullptr;
}

SampleFormat sample_fmt_from_name(const char *name)
{
    if (!name)
        return SAMPLE_FMT_NONE;
    for (int i = 0; i < SAMPLE_FMT_NB; i++)
        if (!strcmp(kFormats[i].name, name))
            return SampleFormat(i);
    return SAMPLE_FMT_NONE;
}

int bytes_per_sample(int fmt)
{
    const SampleFormatInfo *f = info(fmt);
    return f ? f->bits / 8 : 0;
}

int sample_fmt_is_planar(int fmt)
{
    const SampleFormatInfo *f = info(fmt);
    return f && f->planar;
}

SampleFormat alt_sample_fmt(int fmt, int planar)
{
    const SampleFormatInfo *f = info(fmt);
    if (!f)
        return SAMPLE_FMT_NONE;
    return f->planar == (planar != 0) ? SampleFormat(fmt) : f->twin;
}

SampleFormat packed_sample_fmt(int fmt)
{
    return alt_sample_fmt(fmt, 0);
}

SampleFormat planar_sample_fmt(int fmt)
{
    return alt_sample_fmt(fmt, 1);
}

char *sample_fmt_string(char *buf, size_t size, int fmt)
{
    if (!buf || !size)
        return nullptr;
    if (fmt < 0) {
        snprintf(buf, size, "name   depth");
        return buf;
    }
    const SampleFormatInfo *f = info(fmt);
    if (!f) {
        buf[0] = '\0';
        return nullptr;
    }
    snprintf(buf, size, "%-6s   %2d ", f->name, f->bits);
    return buf;
}
