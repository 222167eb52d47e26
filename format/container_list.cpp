/*
 * Gathers the built-in demuxers and muxers into two null-terminated tables of pointers. Each table
 * is built on the first call of its function and the same array is returned from then on, so
 * callers may keep the pointer but must not free it.
 */
#include "format/container_list.h"

#include <array>
#include <cstddef>

#include "format/containers.h"
#include "util/assert.h"

namespace {

// Room for the implemented containers; outgrowing it is a build mistake, caught at start-up.
constexpr size_t kMaxFormats = 64;

template <class Format> struct FormatList {
    // The extra entry is never written and stays null, so even a list of 64 formats is terminated.
    std::array<const Format *, kMaxFormats + 1> entries{};
    size_t n = 0;
    void add(const Format *f)
    {
        zm_assert(n < kMaxFormats);
        entries[n++] = f;
    }
    // `list` must itself end with a null pointer.
    void add_all(const Format *const *list)
    {
        for (; *list; list++)
            add(*list);
    }
};

} // namespace

const InputFormat *const *builtin_demuxer_list()
{
    static const auto list = [] {
        FormatList<InputFormat> l;
        l.add(&h264_demuxer);
        l.add(&hevc_demuxer);
        l.add(&image2_demuxer);
        l.add(&image2pipe_demuxer);
        l.add(&matroska_demuxer);
        l.add(&mov_demuxer);
        l.add(&nut_demuxer);
        // The PCM formats come as a list of their own and take several entries.
        l.add_all(pcm_raw_demuxers());
        l.add(&rawvideo_demuxer);
        l.add(&srt_demuxer);
        l.add(&wav_demuxer);
        l.add(&yuv4mpegpipe_demuxer);
        return l;
    }();
    return list.entries.data();
}

const OutputFormat *const *builtin_muxer_list()
{
    static const auto list = [] {
        FormatList<OutputFormat> l;
        l.add(&framecrc_muxer);
        l.add(&framemd5_muxer);
        l.add(&h264_muxer);
        l.add(&hevc_muxer);
        l.add(&image2_muxer);
        l.add(&image2pipe_muxer);
        l.add(&ipod_muxer);
        l.add(&matroska_muxer);
        l.add(&mov_muxer);
        l.add(&mp4_muxer);
        l.add(&null_muxer);
        l.add(&nut_muxer);
        l.add_all(pcm_raw_muxers());
        l.add(&rawvideo_muxer);
        l.add(&srt_muxer);
        l.add(&wav_muxer);
        l.add(&webm_muxer);
        l.add(&yuv4mpegpipe_muxer);
        return l;
    }();
    return list.entries.data();
}
