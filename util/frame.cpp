/*
 * Manages the life of a frame: creating it, giving it planes, sharing or copying those planes,
 * cropping, and releasing everything it holds. A frame owns buffer references, side data,
 * metadata, a channel layout and sometimes a separate plane pointer array, while extended_data
 * otherwise points back into the frame itself. Because of that self-pointer, code that copies a
 * frame's contents or frees its pointer array has to compare extended_data with data first. Most
 * operations set the geometry first, then copy properties, then attach or allocate buffers, since
 * the later steps read the earlier fields. When a step fails, the public functions clean up a
 * half-built destination through frame_unref.
 */
#include "util/frame.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "util/dict.h"
#include "util/error.h"
#include "util/hw/hwcontext.h"
#include "util/pixfmt/image.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"
#include "util/buffer/refobject.h"
#include "util/audio/sample_format.h"
#include "util/audio/samples.h"
#include "util/timestamp.h"

using namespace zm::detail;

namespace {

// Rows of height padding and the least per-plane padding of frame_get_buffer.
constexpr int HEIGHT_PADDING = 32;
constexpr int MIN_PLANE_PADDING = 32;
// What frame_ref and frame_make_writable allocate with.
constexpr int DEFAULT_ALIGN = 32;
// The alignment cropping keeps, as a power of two.
constexpr int CROP_ALIGN_LOG2 = 5;

// Overwrites the whole struct without releasing anything, so it is right only for fresh memory,
// for a frame whose contents were just released, or for one whose contents now belong to another
// frame.
void set_defaults(Frame *f)
{
    memset(static_cast<void *>(f), 0, sizeof(*f));
    f->extended_data = f->data;
    f->format = -1;
    f->sample_aspect_ratio = Rational{0, 1};
    f->pts = NOPTS;
    f->pkt_dts = NOPTS;
    f->guessed_pts = NOPTS;
    f->time_base = Rational{0, 1};
    f->color_primaries = 2;
    f->color_trc = 2;
    f->colorspace = 2;
}

// Clearing the lowest set bit leaves zero just for powers of two: 12 & 11 is 8, so 12 is refused.
// The v > 0 test keeps out zero, which the bit test alone would accept.
bool is_power_of_two(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// Works by masking, so `a` must be a power of two. With a = 32, 33 becomes (33 + 31) & ~31 = 64,
// while 32 stays 32.
int64_t align_up(int64_t v, int64_t a)
{
    return (v + a - 1) & ~(a - 1);
}

// Moves the pointer forward by at most a - 1 bytes, so the block behind it needs that much spare
// room.
uint8_t *align_ptr(uint8_t *p, int a)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return p + (align_up(static_cast<int64_t>(v), a) - static_cast<int64_t>(v));
}

// The range is half-open, so the address just past the block is outside and a block of size zero
// contains nothing. Testing at >= start first keeps the unsigned subtraction from wrapping.
bool contains(const BufferRef *ref, const uint8_t *p)
{
    const auto start = reinterpret_cast<uintptr_t>(ref->data);
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= start && at - start < ref->size;
}

// Copies only fields that own nothing. Format, dimensions and sample count are left to
// copy_geometry, and metadata, side data and references to copy_props.
void copy_plain_props(Frame *dst, const Frame *src)
{
    dst->pict_type = src->pict_type;
    dst->sample_aspect_ratio = src->sample_aspect_ratio;
    dst->pts = src->pts;
    dst->pkt_dts = src->pkt_dts;
    dst->time_base = src->time_base;
    dst->quality = src->quality;
    dst->opaque = src->opaque;
    dst->repeat_count = src->repeat_count;
    dst->sample_rate = src->sample_rate;
    dst->flags = src->flags;
    dst->color_range = src->color_range;
    dst->color_primaries = src->color_primaries;
    dst->color_trc = src->color_trc;
    dst->colorspace = src->colorspace;
    dst->chroma_location = src->chroma_location;
    dst->guessed_pts = src->guessed_pts;
    dst->decode_errors = src->decode_errors;
    dst->crop_top = src->crop_top;
    dst->crop_bottom = src->crop_bottom;
    dst->crop_left = src->crop_left;
    dst->crop_right = src->crop_right;
    dst->duration = src->duration;
    dst->alpha_mode = src->alpha_mode;
}

// A reference for a copy of an entry: its own bytes (deep) or the same buffer (shallow).
BufferRef *side_data_copy_buffer(const FrameSideData *sd, bool deep)
{
    if (!deep)
        return buffer_ref(sd->buf);
    // The new block holds just the entry's own bytes, which need not be the whole of the buffer it
    // came from. A null result means the allocation failed, and the caller has to check for it.
    BufferRef *buf = buffer_alloc(sd->size);
    if (buf && sd->size)
        memcpy(buf->data, sd->data, sd->size);
    return buf;
}

// Appends to whatever entries dst already has. A failure frees the whole list of dst, including
// entries that were there before the call.
int copy_side_data(Frame *dst, const Frame *src, bool deep)
{
    // dst must already have its final dimensions here. If they are still unset, the sizes differ
    // and pan-scan entries are dropped.
    const bool same_size = dst->width == src->width && dst->height == src->height;
    for (int i = 0; i < src->nb_side_data; i++) {
        const FrameSideData *sd = src->side_data[i];
        if (sd->type == FRAME_DATA_PANSCAN && !same_size)
            continue;
        BufferRef *buf = side_data_copy_buffer(sd, deep);
        FrameSideData *entry =
            buf ? side_data_append(&dst->side_data, &dst->nb_side_data, sd->type, buf) : nullptr;
        if (!entry) {
            // A failed append leaves the reference with us, so it has to be dropped here.
            buffer_unref(&buf);
            side_data_free(&dst->side_data, &dst->nb_side_data);
            return -ENOMEM;
        }
        if (!deep) {
            // A shared entry must show the same bytes as its source, so the source's pointer and
            // size are taken over instead of relying on the extent of the buffer.
            entry->data = sd->data;
            entry->size = sd->size;
        }
        if (dict_copy(&entry->metadata, sd->metadata, 0) < 0) {
            side_data_free(&dst->side_data, &dst->nb_side_data);
            return -ENOMEM;
        }
    }
    return 0;
}

// Metadata and side data are added to what dst holds, not swapped for it, so a caller that wants
// an exact match clears both first, as replace_into does. On failure dst may be partly filled. The
// channel layout is not copied here.
int copy_props(Frame *dst, const Frame *src, bool deep)
{
    copy_plain_props(dst, src);
    int ret = dict_copy(&dst->metadata, src->metadata, 0);
    if (ret < 0)
        return ret;
    ret = copy_side_data(dst, src, deep);
    if (ret < 0)
        return ret;
    refobj_replace(&dst->private_ref, src->private_ref);
    return buffer_replace(&dst->opaque_ref, src->opaque_ref);
}

// Tells a frame that carries only properties from one whose planes are not reference-counted.
// Looking at the first four pointers is enough for video planes and for the first audio planes.
bool has_plane_pointers(const Frame *frame)
{
    for (int i = 0; i < 4; i++)
        if (frame->data[i])
            return true;
    return false;
}

void copy_geometry(Frame *dst, const Frame *src)
{
    dst->format = src->format;
    dst->width = src->width;
    dst->height = src->height;
    dst->nb_samples = src->nb_samples;
}

// Points dst->extended_data at its own data, or at a copy of src's separate pointer array.
int copy_extended_data(Frame *dst, const Frame *src)
{
    dst->extended_data = dst->data;
    if (src->extended_data == src->data)
        return 0;
    // The separate array has one pointer per channel, so its length comes from the source's
    // layout. dst->extended_data already points at its own array by now, which keeps the frame
    // releasable if this fails.
    const int ch = src->ch_layout.nb_channels;
    if (ch <= 0)
        return -EINVAL;
    auto **ext = static_cast<uint8_t **>(mem_alloc_array(ch, sizeof(uint8_t *)));
    if (!ext)
        return -ENOMEM;
    memcpy(ext, src->extended_data, ch * sizeof(uint8_t *));
    dst->extended_data = ext;
    return 0;
}

void copy_plane_pointers(Frame *dst, const Frame *src)
{
    memcpy(dst->data, src->data, sizeof(src->data));
    memcpy(dst->linesize, src->linesize, sizeof(src->linesize));
}

// Expects empty slots in dst, since it overwrites them without releasing. A failure midway leaves
// the references taken so far in place for the caller to release with frame_unref.
int ref_buffers(Frame *dst, const Frame *src)
{
    for (int i = 0; i < NUM_DATA_POINTERS; i++) {
        if (src->buf[i] && !(dst->buf[i] = buffer_ref(src->buf[i])))
            return -ENOMEM;
    }
    if (src->extended_buf) {
        dst->extended_buf =
            static_cast<BufferRef **>(mem_calloc(src->nb_extended_buf, sizeof(BufferRef *)));
        if (!dst->extended_buf)
            return -ENOMEM;
        // The count is set before the slots are filled. They start out null, so a later failure
        // still lets frame_unref walk the array and release those already taken.
        dst->nb_extended_buf = src->nb_extended_buf;
        for (int i = 0; i < src->nb_extended_buf; i++)
            if (!(dst->extended_buf[i] = buffer_ref(src->extended_buf[i])))
                return -ENOMEM;
    }
    if (src->hw_frames_ctx && !(dst->hw_frames_ctx = buffer_ref(src->hw_frames_ctx)))
        return -ENOMEM;
    return 0;
}

// Resizes dst's extended_buf to src's count and makes each slot refer to src's.
int replace_extended_buffers(Frame *dst, const Frame *src)
{
    if (!src->extended_buf) {
        for (int i = 0; i < dst->nb_extended_buf; i++)
            buffer_unref(&dst->extended_buf[i]);
        mem_freep(&dst->extended_buf);
        dst->nb_extended_buf = 0;
        return 0;
    }
    const int n = src->nb_extended_buf;
    if (n != dst->nb_extended_buf) {
        // Surplus references must go before the array shrinks, or they would leak. Going from 4
        // slots to 2 releases slots 2 and 3 first.
        for (int i = n; i < dst->nb_extended_buf; i++)
            buffer_unref(&dst->extended_buf[i]);
        auto **arr = static_cast<BufferRef **>(
            mem_realloc_array(dst->extended_buf, std::max(n, 1), sizeof(BufferRef *)));
        if (!arr) {
            // When reallocation fails the old array is still valid, so it stays in the frame. The
            // count is lowered so that it covers only slots not released above.
            dst->nb_extended_buf = std::min(dst->nb_extended_buf, n);
            return -ENOMEM;
        }
        // Slots gained by growing hold garbage until cleared, and buffer_replace below reads the
        // old value of each slot. Growing from 2 to 4 clears slots 2 and 3.
        for (int i = dst->nb_extended_buf; i < n; i++)
            arr[i] = nullptr;
        dst->extended_buf = arr;
        dst->nb_extended_buf = n;
    }
    for (int i = 0; i < n; i++) {
        int ret = buffer_replace(&dst->extended_buf[i], src->extended_buf[i]);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Updates a frame in use step by step, so an early return leaves a mixture of old and new
// contents. frame_replace answers that by emptying dst.
int replace_into(Frame *dst, const Frame *src)
{
    copy_geometry(dst, src);
    layout_uninit(&dst->ch_layout);
    int ret = layout_copy(&dst->ch_layout, &src->ch_layout);
    if (ret < 0)
        return ret;
    // Both lists have to be emptied before copy_props, which would otherwise add the new entries
    // to the old ones.
    side_data_free(&dst->side_data, &dst->nb_side_data);
    dict_free(&dst->metadata);
    if ((ret = copy_props(dst, src, false)) < 0)
        return ret;
    for (int i = 0; i < NUM_DATA_POINTERS; i++)
        if ((ret = buffer_replace(&dst->buf[i], src->buf[i])) < 0)
            return ret;
    if ((ret = replace_extended_buffers(dst, src)) < 0)
        return ret;
    if ((ret = buffer_replace(&dst->hw_frames_ctx, src->hw_frames_ctx)) < 0)
        return ret;
    // The old separate array is freed before copy_extended_data overwrites the only pointer to it.
    // The comparison keeps the frame's embedded array from being passed to the allocator.
    if (dst->extended_data != dst->data)
        mem_freep(&dst->extended_data);
    if ((ret = copy_extended_data(dst, src)) < 0)
        return ret;
    copy_plane_pointers(dst, src);
    return 0;
}

int get_video_buffer(Frame *frame, int align)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(frame->format);
    if (!desc)
        return -EINVAL;
    int ret = av_image_check_size(frame->width, frame->height, 0, nullptr);
    if (ret < 0)
        return ret;

    // Line sizes set by the caller are kept as they are. Otherwise the width is widened in growing
    // powers of two until the first plane's line size is a multiple of `align`. At one byte per
    // pixel, width 100 and align 32, the steps give 100, 100, 100, 104, 112 and 128, and 128 ends
    // the search.
    if (!frame->linesize[0]) {
        for (int a = 1; a <= align; a *= 2) {
            const int64_t width = align_up(frame->width, a);
            if (width > INT_MAX)
                return -EINVAL;
            ret = image_fill_linesizes(frame->linesize, frame->format, static_cast<int>(width));
            if (ret < 0)
                return ret;
            if (frame->linesize[0] % align == 0)
                break;
        }
        // The search looked only at plane 0, so the other planes are rounded up here.
        for (int i = 0; i < 4; i++) {
            const int64_t padded = align_up(frame->linesize[i], align);
            if (padded > INT_MAX)
                return -EINVAL;
            frame->linesize[i] = static_cast<int>(padded);
        }
    }
    // Checks line sizes from the caller too: a negative one, meaning rows stored bottom-up, cannot
    // be used to lay out a new block.
    for (int i = 0; i < 4; i++)
        if (frame->linesize[i] < 0)
            return -EINVAL;

    // Only the allocation uses the padded height; a height of 1080 reserves 1088 rows while
    // frame->height stays 1080.
    const int padded_height = static_cast<int>(align_up(frame->height, HEIGHT_PADDING));
    size_t sizes[4];
    if ((ret = image_fill_plane_sizes(sizes, frame->format, padded_height, frame->linesize)) < 0)
        return ret;

    // Room for aligning every plane start, plus padding between and after the planes.
    const size_t plane_padding = std::max(MIN_PLANE_PADDING, align);
    // With align 32 this starts at 4 * (32 + 32) = 256 bytes. The last plane can move by at most
    // 31 for the base, 96 for the padding and 31 for its own alignment, 158 in all, so at least 98
    // bytes remain behind it.
    size_t total = 4 * (static_cast<size_t>(align) + plane_padding);
    for (size_t size : sizes)
        if (__builtin_add_overflow(total, size, &total))
            return -EINVAL;

    // All planes share this one block, so buf[0] alone keeps the picture alive.
    frame->buf[0] = buffer_alloc(total);
    if (!frame->buf[0])
        return -ENOMEM;
    // The allocator only promises 16 bytes, so the first plane is aligned here as well.
    uint8_t *base = align_ptr(frame->buf[0]->data, align);
    if ((ret = image_fill_pointers(frame->data, frame->format, padded_height, base,
                                   frame->linesize)) < 0)
        return ret;
    // Plane i moves by i * plane_padding plus at most align - 1 bytes. As plane_padding is at
    // least `align`, that is always less than the smallest move of plane i + 1, so neighbouring
    // planes cannot run into each other.
    for (int i = 1; i < 4; i++)
        if (frame->data[i])
            frame->data[i] = align_ptr(frame->data[i] + i * plane_padding, align);
    frame->extended_data = frame->data;
    return 0;
}

// Gives each plane a buffer of its own, unlike video. Interleaved audio counts as one plane
// whatever its number of channels, and linesize[0] is the size for every plane.
int get_audio_buffer(Frame *frame, int align)
{
    const int channels = frame->ch_layout.nb_channels;
    const int planes = sample_fmt_is_planar(frame->format) ? channels : 1;
    if (frame->linesize[0] < 0)
        return -EINVAL;
    if (!frame->linesize[0]) {
        int ret = samples_get_buffer_size(&frame->linesize[0], channels, frame->nb_samples,
                                          frame->format, align);
        if (ret < 0)
            return ret;
    }
    if (frame->linesize[0] > INT_MAX - align)
        return -EINVAL;

    // Has to come before the loop, because frame_plane_slot and extended_data refer to the arrays
    // set up here.
    int ret = frame_alloc_plane_arrays(frame, planes);
    if (ret < 0)
        return ret;
    for (int i = 0; i < planes; i++) {
        BufferRef *&slot = frame_plane_slot(frame, i);
        // The extra `align` bytes make room for moving the start forward to an aligned address.
        slot = buffer_alloc(static_cast<size_t>(frame->linesize[0]) + align);
        if (!slot)
            return -ENOMEM;
        frame->extended_data[i] = align_ptr(slot->data, align);
        // With more than eight planes extended_data is a separate array, so the first eight
        // pointers are mirrored in data. With ten planar channels, planes 8 and 9 appear in
        // extended_data only.
        if (i < NUM_DATA_POINTERS)
            frame->data[i] = frame->extended_data[i];
    }
    return 0;
}

int copy_video(Frame *dst, const Frame *src)
{
    // The destination may be larger than the source. Only the source's width and height are
    // copied, and the rest of dst is left untouched.
    if (dst->width < src->width || dst->height < src->height)
        return -EINVAL;
    // One side with a hardware context is enough to need a transfer, so this is decided before the
    // checks that apply to plain memory.
    if (src->hw_frames_ctx || dst->hw_frames_ctx)
        return hwframe_transfer_data(dst, src, 0);
    // Tiled and hardware surfaces have no generic plane layout to copy.
    if (pix_fmt_is_sand(dst->format))
        return -ENOSYS;
    if (pix_fmt_is_hwaccel(dst->format))
        return -EINVAL;
    const int planes = av_pix_fmt_count_planes(dst->format);
    if (planes < 0)
        return planes;
    for (int i = 0; i < planes; i++)
        if (!dst->data[i] || !src->data[i])
            return -EINVAL;
    image_copy(dst->data, dst->linesize, src->data, src->linesize, dst->format, src->width,
               src->height);
    return 0;
}

int copy_audio(Frame *dst, const Frame *src)
{
    // Unlike video, audio must match exactly in sample count and layout. Any nonzero result of the
    // comparison, whether a difference or an error, is refused.
    if (!layout_check(&dst->ch_layout) || dst->nb_samples != src->nb_samples ||
        av_channel_layout_compare(&dst->ch_layout, &src->ch_layout))
        return -EINVAL;
    const int channels = dst->ch_layout.nb_channels;
    const int planes = sample_fmt_is_planar(dst->format) ? channels : 1;
    for (int i = 0; i < planes; i++)
        if (!dst->extended_data[i] || !src->extended_data[i])
            return -EINVAL;
    return samples_copy(dst->extended_data, src->extended_data, 0, 0, dst->nb_samples, channels,
                        dst->format);
}

// Byte offset of the crop origin in each plane; ERR_BUG for a descriptor without a component
// in a used plane.
int crop_offsets(const Frame *frame, const PixelFormatDescriptor *desc, size_t crop_left,
                 int64_t offsets[4])
{
    for (int i = 0; i < 4; i++)
        offsets[i] = 0;
    for (int i = 0; i < 4 && frame->data[i]; i++) {
        if ((desc->flags & PIXFMT_FLAG_PAL) && i == 1)
            break; // the palette does not move
        // Takes the first component stored in the plane; its step is the distance in bytes between
        // neighbouring pixels, which turns columns into bytes.
        const ComponentDescriptor *comp = nullptr;
        for (int c = 0; c < desc->nb_components && !comp; c++)
            if (desc->comp[c].plane == i)
                comp = &desc->comp[c];
        if (!comp)
            return ERR_BUG;
        // Only planes 1 and 2 are subsampled; plane 3 uses full resolution like plane 0. For 8-bit
        // planar 4:2:0 with crop_top 10 and a left crop of 16, plane 0 moves 10 rows and 16 bytes,
        // planes 1 and 2 move 5 rows and 8 bytes. Odd crops round down in subsampled planes.
        const bool chroma = i == 1 || i == 2;
        const int shift_x = chroma ? desc->log2_chroma_w : 0;
        const int shift_y = chroma ? desc->log2_chroma_h : 0;
        offsets[i] = static_cast<int64_t>(frame->crop_top >> shift_y) * frame->linesize[i] +
                     static_cast<int64_t>(crop_left >> shift_x) * comp->step;
    }
    return 0;
}

constexpr int NO_LOW_BITS = INT_MAX; // trailing-zero count of 0: larger than any

// The builtin is undefined for zero. Returning a huge count instead makes a plane that does not
// move count as perfectly aligned.
int trailing_zeros(uint64_t v)
{
    return v ? __builtin_ctzll(v) : NO_LOW_BITS;
}

// Clears as few low bits of crop_left as make every plane offset keep the crop alignment.
size_t aligned_crop_left(size_t crop_left, const int64_t offsets[4])
{
    if (!crop_left)
        return 0;
    // m is the alignment of the worst plane, as a power of two. Take a left crop of 100 in 8-bit
    // 4:2:0 with line sizes that are multiples of 32: the offsets contribute 100 (two zero bits)
    // and 50 (one), so m is 1.
    int m = NO_LOW_BITS;
    for (int i = 0; i < 4; i++)
        m = std::min(m, trailing_zeros(static_cast<uint64_t>(offsets[i])));
    if (m >= CROP_ALIGN_LOG2)
        return crop_left;
    // The crop's own zero bits plus the missing alignment give the number of bits to clear. For
    // the crop of 100 that is 5 + 2 - 1 = 6, leaving 64, and the column offsets become 64 and 32,
    // both multiples of 32.
    const int clear = std::max(0, CROP_ALIGN_LOG2 + trailing_zeros(crop_left) - m);
    // Shifting a 64-bit value by 64 or more is undefined, so that case is answered with no left
    // crop.
    return clear >= 64 ? 0 : crop_left & ~((uint64_t{1} << clear) - 1);
}

} // namespace

// The memory arrives uninitialised, so the defaults must be set before any other function may see
// the frame.
Frame *frame_alloc()
{
    auto *frame = static_cast<Frame *>(mem_alloc(sizeof(Frame)));
    if (frame)
        set_defaults(frame);
    return frame;
}

// Accepts a null argument as well as a pointer to a null frame.
void frame_free(Frame **frame)
{
    if (!frame || !*frame)
        return;
    frame_unref(*frame);
    mem_freep(frame);
}

void frame_unref(Frame *frame)
{
    if (!frame)
        return;
    side_data_free(&frame->side_data, &frame->nb_side_data);
    for (auto &ref : frame->buf)
        buffer_unref(&ref);
    for (int i = 0; i < frame->nb_extended_buf; i++)
        buffer_unref(&frame->extended_buf[i]);
    mem_freep(&frame->extended_buf);
    dict_free(&frame->metadata);
    buffer_unref(&frame->hw_frames_ctx);
    buffer_unref(&frame->opaque_ref);
    refobj_unref(&frame->private_ref);
    // Only a separate array came from the allocator; data is a member of the frame and must not be
    // freed.
    if (frame->extended_data != frame->data)
        mem_freep(&frame->extended_data);
    layout_uninit(&frame->ch_layout);
    // This wipes every pointer, so each owned field has to be released above. A new owning field
    // that is not added there would leak.
    set_defaults(frame);
}

void frame_move_ref(Frame *dst, Frame *src)
{
    *dst = *src;
    // The struct copy also copied the address of src's embedded array, which would make dst read
    // another frame's memory. A separate array needs no change, as its ownership simply moves.
    if (src->extended_data == src->data)
        dst->extended_data = dst->data;
    // src is reset without releasing, because dst now owns the same references.
    set_defaults(src);
}

int frame_ref(Frame *dst, const Frame *src)
{
    // Geometry comes first: the side data copy compares dimensions, and frame_get_buffer sizes the
    // planes from them. The layout likewise has to be in place before audio is allocated.
    copy_geometry(dst, src);
    int ret = copy_props(dst, src, false);
    if (ret >= 0)
        ret = layout_copy(&dst->ch_layout, &src->ch_layout);
    if (ret >= 0 && !src->buf[0] && !has_plane_pointers(src)) {
        // Nothing but properties.
    } else if (ret >= 0 && !src->buf[0]) {
        // Data that is not reference-counted gets copied into buffers of our own.
        ret = frame_get_buffer(dst, DEFAULT_ALIGN);
        if (ret >= 0)
            ret = frame_copy(dst, src);
    } else if (ret >= 0) {
        ret = ref_buffers(dst, src);
        if (ret >= 0)
            ret = copy_extended_data(dst, src);
        if (ret >= 0)
            copy_plane_pointers(dst, src);
    }
    // Emptying dst releases whatever the failed branch had already taken, which is how dst returns
    // to the default state.
    if (ret < 0)
        frame_unref(dst);
    return ret < 0 ? ret : 0;
}

int frame_replace(Frame *dst, const Frame *src)
{
    if (dst == src)
        return -EINVAL;
    // A source without references either owns plain data, which frame_ref copies into new buffers,
    // or has no planes at all. The second kind goes on to replace_into, which then transfers just
    // the properties.
    if (!src->buf[0]) {
        frame_unref(dst);
        if (has_plane_pointers(src))
            return frame_ref(dst, src);
    }
    int ret = replace_into(dst, src);
    if (ret < 0)
        frame_unref(dst);
    return ret;
}

// Any failure to fill the new frame gives null, with nothing left allocated.
Frame *frame_clone(const Frame *src)
{
    Frame *frame = frame_alloc();
    if (frame && frame_ref(frame, src) < 0)
        frame_free(&frame);
    return frame;
}

int frame_get_buffer(Frame *frame, int align)
{
    if (frame->format < 0 || !is_power_of_two(align))
        return -EINVAL;
    // The helpers fill in line sizes before they allocate, so the caller's values are kept for
    // putting back after a refusal.
    int saved_linesize[NUM_DATA_POINTERS];
    memcpy(saved_linesize, frame->linesize, sizeof(saved_linesize));
    int ret;
    // Positive dimensions make the request video even if a sample count is also set. frame_copy
    // chooses in the same order, so both treat a frame alike.
    if (frame->width > 0 && frame->height > 0)
        ret = get_video_buffer(frame, align);
    else if (frame->nb_samples > 0 && layout_check(&frame->ch_layout))
        ret = get_audio_buffer(frame, align);
    else
        return -EINVAL;
    if (ret >= 0)
        return 0;
    // A refused request leaves the frame as it was; a failure once memory was taken empties it.
    if (frame->buf[0] || frame->extended_buf || frame->extended_data != frame->data)
        frame_unref(frame);
    else
        memcpy(frame->linesize, saved_linesize, sizeof(saved_linesize));
    return ret;
}

int frame_is_writable(const Frame *frame)
{
    // Planes without a reference have no known owner, so they count as not writable and
    // frame_make_writable copies them.
    if (!frame->buf[0])
        return 0;
    for (const BufferRef *ref : frame->buf)
        if (ref && !buffer_is_writable(ref))
            return 0;
    // One shared buffer anywhere makes the whole frame read-only.
    for (int i = 0; i < frame->nb_extended_buf; i++)
        if (!buffer_is_writable(frame->extended_buf[i]))
            return 0;
    return 1;
}

int frame_make_writable(Frame *frame)
{
    if (frame_is_writable(frame))
        return 0;
    // The copy is completed in a temporary frame, so any failure leaves the original as it was.
    Frame tmp;
    set_defaults(&tmp);
    copy_geometry(&tmp, frame);
    int ret = layout_copy(&tmp.ch_layout, &frame->ch_layout);
    if (ret >= 0)
        ret = frame->hw_frames_ctx ? hwframe_get_buffer(frame->hw_frames_ctx, &tmp, 0)
                                   : frame_get_buffer(&tmp, DEFAULT_ALIGN);
    if (ret >= 0)
        ret = frame_copy(&tmp, frame);
    // Runs after the geometry is set, so pan-scan entries see equal dimensions and are kept.
    if (ret >= 0)
        ret = frame_copy_props(&tmp, frame);
    if (ret < 0) {
        frame_unref(&tmp);
        return ret;
    }
    // frame_move_ref overwrites its target without releasing, so the old contents must be dropped
    // first.
    frame_unref(frame);
    frame_move_ref(frame, &tmp);
    return 0;
}

int frame_copy(Frame *dst, const Frame *src)
{
    if (dst->format != src->format || dst->format < 0)
        return -EINVAL;
    if (dst->width > 0 && dst->height > 0)
        return copy_video(dst, src);
    if (dst->nb_samples > 0)
        return copy_audio(dst, src);
    return -EINVAL;
}

// The caller sets dimensions first if pan-scan side data is to survive, and the format, sample
// count and channel layout are left alone.
int frame_copy_props(Frame *dst, const Frame *src)
{
    return copy_props(dst, src, true);
}

BufferRef *frame_get_plane_buffer(const Frame *frame, int plane)
{
    if (plane < 0)
        return nullptr;
    // A nonzero sample count marks audio, where the plane limit depends on the channels. Video has
    // a fixed limit of four.
    if (frame->nb_samples) {
        const int channels = frame->ch_layout.nb_channels;
        const int planes = sample_fmt_is_planar(frame->format) ? channels : 1;
        if (!channels || plane >= planes)
            return nullptr;
    } else if (plane >= 4) {
        return nullptr;
    }
    const uint8_t *start = frame->extended_data[plane];
    if (!start)
        return nullptr;
    // Searches by address because plane and buffer numbers need not agree: all planes of a picture
    // from frame_get_buffer lie in buf[0], so asking for plane 2 returns that one. The result is
    // borrowed, with no new reference taken.
    for (BufferRef *ref : frame->buf)
        if (ref && contains(ref, start))
            return ref;
    for (int i = 0; i < frame->nb_extended_buf; i++)
        if (contains(frame->extended_buf[i], start))
            return frame->extended_buf[i];
    return nullptr;
}

// The payload starts zeroed. If it cannot be appended the buffer is still ours and is released
// before returning null.
FrameSideData *frame_new_side_data(Frame *frame, int type, size_t size)
{
    BufferRef *buf = buffer_allocz(size);
    if (!buf)
        return nullptr;
    FrameSideData *entry = side_data_append(&frame->side_data, &frame->nb_side_data, type, buf);
    if (!entry)
        buffer_unref(&buf);
    return entry;
}

FrameSideData *frame_new_side_data_from_buf(Frame *frame, int type, BufferRef *buf)
{
    return buf ? side_data_append(&frame->side_data, &frame->nb_side_data, type, buf) : nullptr;
}

// The entry can be modified even though the frame is passed as const.
FrameSideData *frame_get_side_data(const Frame *frame, int type)
{
    return const_cast<FrameSideData *>(side_data_get(frame->side_data, frame->nb_side_data, type));
}

void frame_remove_side_data(Frame *frame, int type)
{
    side_data_remove(&frame->side_data, &frame->nb_side_data, type);
}

int frame_apply_cropping(Frame *frame, int flags)
{
    if (frame->width <= 0 || frame->height <= 0)
        return -EINVAL;
    // Each test keeps the subtraction from wrapping.
    if (frame->crop_right > INT_MAX || frame->crop_left >= INT_MAX - frame->crop_right ||
        frame->crop_bottom > INT_MAX || frame->crop_top >= INT_MAX - frame->crop_bottom ||
        frame->crop_left + frame->crop_right >= static_cast<size_t>(frame->width) ||
        frame->crop_top + frame->crop_bottom >= static_cast<size_t>(frame->height))
        return -ERANGE;

    // Consumers of column-tiled pictures crop them themselves.
    if (pix_fmt_is_sand(frame->format))
        return 0;
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(frame->format);
    if (!desc)
        return ERR_BUG;
    // For these formats the start of the picture cannot be moved by adding bytes to a pointer, so
    // only the right and bottom edges are cut. The left and top crops stay in the frame.
    if (desc->flags & (PIXFMT_FLAG_HWACCEL | PIXFMT_FLAG_BITSTREAM)) {
        frame->width -= static_cast<int>(frame->crop_right);
        frame->height -= static_cast<int>(frame->crop_bottom);
        frame->crop_right = 0;
        frame->crop_bottom = 0;
        return 0;
    }

    int64_t offsets[4];
    int ret = crop_offsets(frame, desc, frame->crop_left, offsets);
    if (ret < 0)
        return ret;
    if (!(flags & FRAME_CROP_UNALIGNED)) {
        const size_t left = aligned_crop_left(frame->crop_left, offsets);
        if (left != frame->crop_left) {
            frame->crop_left = left;
            // The result needs no check, since the same descriptor and planes already passed in
            // the first call.
            crop_offsets(frame, desc, left, offsets);
        }
    }
    for (int i = 0; i < 4 && frame->data[i]; i++)
        frame->data[i] += offsets[i];
    // Uses the reduced left crop, so columns given back for alignment stay visible. If 100 was
    // lowered to 64 with no right crop, a width of 1920 becomes 1856, not 1820.
    frame->width -= static_cast<int>(frame->crop_left + frame->crop_right);
    frame->height -= static_cast<int>(frame->crop_top + frame->crop_bottom);
    // Cleared so that a second call does not crop again.
    frame->crop_left = frame->crop_right = frame->crop_top = frame->crop_bottom = 0;
    return 0;
}

namespace zm::detail {

// Overwrites the pointers without freeing, so any earlier separate arrays must already be gone.
int frame_alloc_plane_arrays(Frame *frame, int planes)
{
    if (planes <= NUM_DATA_POINTERS) {
        frame->extended_data = frame->data;
        return 0;
    }
    // Holds pointers for all planes, while extended_buf holds only those past the eighth: ten
    // planes need ten pointers and two extra slots. Zeroed slots let frame_unref clean up when a
    // later plane fails to allocate.
    frame->extended_data = static_cast<uint8_t **>(mem_calloc(planes, sizeof(uint8_t *)));
    frame->extended_buf =
        static_cast<BufferRef **>(mem_calloc(planes - NUM_DATA_POINTERS, sizeof(BufferRef *)));
    if (!frame->extended_data || !frame->extended_buf) {
        // Keep a null array from being mistaken for a separate one by frame_unref.
        if (!frame->extended_data)
            frame->extended_data = frame->data;
        return -ENOMEM;
    }
    frame->nb_extended_buf = planes - NUM_DATA_POINTERS;
    return 0;
}

// Returns the slot itself so the caller can store into it; plane 9 maps to extended_buf[1]. Beyond
// the eighth plane, frame_alloc_plane_arrays must have run first.
BufferRef *&frame_plane_slot(Frame *frame, int plane)
{
    return plane < NUM_DATA_POINTERS ? frame->buf[plane]
                                     : frame->extended_buf[plane - NUM_DATA_POINTERS];
}

} // namespace zm::detail
