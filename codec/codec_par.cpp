/*
 * Manages the lifetime and deep copying of stream parameter records, and stores cropping and
 * display-matrix values as side data attached to them. Allocation, freeing and copying all go
 * through one reset routine, which releases the owned members and restores the "unknown" defaults.
 * Copying then duplicates the extradata, side data and channel layout, so source and destination
 * share none of those buffers. The helpers report failure as negative errno values.
 */
#include "codec/codec_par.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/codec_desc.h"
#include "util/display_matrix.h"
#include "util/pixfmt/color_props.h"
#include "util/media_type.h"
#include "util/mem.h"

namespace zm::detail {

// The owned pointers must be valid or null on entry, because they are freed before the record is
// overwritten. Overwriting it also drops the stale extradata pointer.
void codec_parameters_reset(CodecParameters *par)
{
    mem_free(par->extradata);
    side_data_array_free(&par->coded_side_data, &par->nb_coded_side_data);
    layout_uninit(&par->ch_layout);

    *par = CodecParameters{};
    par->codec_type = MEDIA_TYPE_UNKNOWN;
    par->format = -1;
    par->profile = PROFILE_UNKNOWN;
    par->level = LEVEL_UNKNOWN;
    par->sample_aspect_ratio = Rational{0, 1};
    par->framerate = Rational{0, 1};
    par->color_primaries = COLOR_PRI_UNSPECIFIED;
    par->color_trc = COLOR_TRC_UNSPECIFIED;
    par->color_space = COLOR_SPACE_UNSPECIFIED;
}

// The old buffer goes first, so on every error the destination is left empty with size 0. For the
// same reason `src` must not point into `*dst`. The stored size excludes the padding.
int copy_extradata(uint8_t **dst, int *dst_size, const uint8_t *src, int size)
{
    mem_freep(dst);
    *dst_size = 0;
    if (size < 0 || (size > 0 && !src))
        return -EINVAL;
    if (size == 0)
        return 0;
    uint8_t *copy = alloc_padded(static_cast<size_t>(size), false);
    if (!copy)
        return -ENOMEM;
    std::memcpy(copy, src, static_cast<size_t>(size));
    *dst = copy;
    *dst_size = size;
    return 0;
}

int copy_side_data_array(PacketSideData **dst, int *dst_n, const PacketSideData *src, int n)
{
    side_data_array_free(dst, dst_n);
    if (n <= 0 || !src)
        return n < 0 ? -EINVAL : 0;
    auto *arr =
        static_cast<PacketSideData *>(mem_calloc(static_cast<size_t>(n), sizeof(PacketSideData)));
    if (!arr)
        return -ENOMEM;
    *dst = arr;
    // The count rises only after an entry is filled, so if an allocation fails midway it covers
    // just the finished entries and the array can still be freed.
    for (int i = 0; i < n; i++) {
        uint8_t *data = alloc_padded(src[i].size, false);
        if (!data)
            return -ENOMEM;
        if (src[i].size)
            std::memcpy(data, src[i].data, src[i].size);
        arr[i] = PacketSideData{data, src[i].size, src[i].type};
        *dst_n = i + 1;
    }
    return 0;
}

int add_frame_cropping(CodecParameters *par, const uint32_t crop[4])
{
    PacketSideData *sd = side_data_array_new(&par->coded_side_data, &par->nb_coded_side_data,
                                             PKT_DATA_FRAME_CROPPING, 16, 0);
    if (!sd)
        return -ENOMEM;
    // Each value is stored lowest byte first, whatever the host's byte order: 1080 (0x438) becomes
    // 38 04 00 00.
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
            sd->data[4 * i + k] = uint8_t(crop[i] >> (8 * k));
    return 0;
}

bool frame_cropping(const CodecParameters *par, uint32_t crop[4])
{
    const PacketSideData *sd = side_data_array_get(par->coded_side_data, par->nb_coded_side_data,
                                                   PKT_DATA_FRAME_CROPPING);
    if (!sd || sd->size < 16)
        return false;
    uint32_t v[4];
    for (int i = 0; i < 4; i++)
        v[i] = uint32_t(sd->data[4 * i]) | uint32_t(sd->data[4 * i + 1]) << 8 |
               uint32_t(sd->data[4 * i + 2]) << 16 | uint32_t(sd->data[4 * i + 3]) << 24;
    // All-zero cropping counts as none. Each pair must leave at least one row or column: with
    // height 1080, 0 and 8 pass, but 540 and 540 fail. Summing in 64 bits stops large values
    // wrapping, and a height or width of zero or less rejects everything. `crop` is untouched on
    // failure.
    if (!(v[0] | v[1] | v[2] | v[3]) || uint64_t{v[0]} + v[1] >= uint64_t(std::max(par->height, 0)) ||
        uint64_t{v[2]} + v[3] >= uint64_t(std::max(par->width, 0)))
        return false;
    memcpy(crop, v, sizeof v);
    return true;
}

int add_display_matrix(CodecParameters *par, const int32_t m[9])
{
    PacketSideData *sd = side_data_array_new(&par->coded_side_data, &par->nb_coded_side_data,
                                             PKT_DATA_DISPLAYMATRIX, DISPLAY_MATRIX_SIZE, 0);
    if (!sd)
        return -ENOMEM;
    display_matrix_to_bytes(m, sd->data);
    return 0;
}

} // namespace zm::detail

CodecParameters *codec_parameters_alloc()
{
    // Zeroed memory is required here, since the reset frees whatever the owned pointers hold.
    auto *par = static_cast<CodecParameters *>(mem_allocz(sizeof(CodecParameters)));
    if (par)
        zm::detail::codec_parameters_reset(par);
    return par;
}

void codec_parameters_free(CodecParameters **par)
{
    if (!par || !*par)
        return;
    zm::detail::codec_parameters_reset(*par);
    mem_freep(par);
}

int codec_parameters_copy(CodecParameters *dst, const CodecParameters *src)
{
    using namespace zm::detail;
    if (dst == src)
        return 0;
    codec_parameters_reset(dst);
    // Plain fields first; the owned members are then replaced by copies of their own.
    *dst = *src;
    // These still point at the source's buffers after the plain assignment. The copy helpers free
    // their destination first, so without clearing they would free the source's data.
    dst->extradata = nullptr;
    dst->extradata_size = 0;
    dst->coded_side_data = nullptr;
    dst->nb_coded_side_data = 0;
    dst->ch_layout = ChannelLayout{};

    int ret =
        copy_extradata(&dst->extradata, &dst->extradata_size, src->extradata, src->extradata_size);
    if (ret < 0)
        return ret;
    ret = copy_side_data_array(&dst->coded_side_data, &dst->nb_coded_side_data,
                               src->coded_side_data, src->nb_coded_side_data);
    if (ret < 0)
        return ret;
    return layout_copy(&dst->ch_layout, &src->ch_layout);
}
