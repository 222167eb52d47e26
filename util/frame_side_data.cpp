/*
 * Maintains a growable array of pointers to side data entries, each entry holding a buffer
 * reference and optional metadata. side_data_new, side_data_add and side_data_clone first obtain a
 * buffer reference and then go through insert(), which weighs the type's properties against the
 * caller's flags and fails, replaces in place or appends. The reference passes to the entry only
 * on success, so these three settle their own reference when insert() fails. The array pointer and
 * the count live with the caller and travel by address, because insertion may move the array and
 * both insertion and removal change the count.
 */
#include "util/frame_side_data.h"

#include <cerrno>
#include <climits>

#include "util/buffer/buffer.h"
#include "util/dict.h"
#include "util/mem.h"

using namespace zm::detail;

namespace {

// Indexed directly by type, so the rows must stay in the order of FrameSideDataType. A row too
// many does not compile, but a missing one shifts the later names and leaves the last slot with a
// null name and no properties.
constexpr SideDataDescriptor DESCRIPTORS[FRAME_DATA_NB] = {
    {"PanScan", SD_PROP_SIZE_DEPENDENT},
    {"ATSC A53 Part 4 Closed Captions", 0},
    {"Stereo 3D", SD_PROP_GLOBAL},
    {"MatrixEncoding", SD_PROP_CHANNEL_DEPENDENT},
    {"Metadata relevant to a downmix procedure", SD_PROP_CHANNEL_DEPENDENT},
    {"ReplayGain", SD_PROP_GLOBAL},
    {"3x3 displaymatrix", SD_PROP_GLOBAL},
    {"Active format description", 0},
    {"Motion vectors", SD_PROP_SIZE_DEPENDENT},
    {"Skip samples", 0},
    {"Audio service type", SD_PROP_GLOBAL},
    {"Mastering display metadata", SD_PROP_GLOBAL | SD_PROP_COLOR_DEPENDENT},
    {"GOP timecode", 0},
    {"Spherical Mapping", SD_PROP_GLOBAL | SD_PROP_SIZE_DEPENDENT},
    {"Content light level metadata", SD_PROP_GLOBAL | SD_PROP_COLOR_DEPENDENT},
    {"ICC profile", SD_PROP_GLOBAL | SD_PROP_COLOR_DEPENDENT},
    {"SMPTE 12-1 timecode", 0},
    {"HDR Dynamic Metadata SMPTE2094-40 (HDR10+)", SD_PROP_COLOR_DEPENDENT},
    {"Regions Of Interest", SD_PROP_SIZE_DEPENDENT},
    {"Video encoding parameters", 0},
    {"H.26[45] User Data Unregistered SEI message", SD_PROP_MULTI},
    {"Film grain parameters", 0},
    {"Bounding boxes for object detection and classification", SD_PROP_SIZE_DEPENDENT},
    {"Dolby Vision RPU Data", SD_PROP_COLOR_DEPENDENT},
    {"Dolby Vision Metadata", SD_PROP_COLOR_DEPENDENT},
    {"HDR Dynamic Metadata CUVA 005.1 2021 (Vivid)", SD_PROP_COLOR_DEPENDENT},
    {"Ambient viewing environment", SD_PROP_GLOBAL},
    {"Encoding video hint", SD_PROP_SIZE_DEPENDENT},
    {"LCEVC NAL data", SD_PROP_SIZE_DEPENDENT},
    {"View ID", 0},
    {"3D Reference Displays Information", SD_PROP_GLOBAL},
    {"EXIF metadata", SD_PROP_GLOBAL},
    {"HDR Dynamic Metadata SMPTE2094-50", SD_PROP_COLOR_DEPENDENT},
    {"IAMF Mix Gain Parameter Data", 0},
    {"IAMF Demixing Info Parameter Data", SD_PROP_CHANNEL_DEPENDENT},
    {"IAMF Recon Gain Info Parameter Data", 0},
    {"RAW camera color parameters", SD_PROP_GLOBAL | SD_PROP_COLOR_DEPENDENT},
};

// Takes the address of the array slot; the buffer and metadata go first because they are reached
// through the entry.
void free_entry(FrameSideData **entry)
{
    buffer_unref(&(*entry)->buf);
    dict_free(&(*entry)->metadata);
    mem_freep(entry);
}

// Removes every entry `doomed` picks, from the last to the first, each hole taking the then-last
// entry.
template <class Pred> void remove_where(FrameSideData ***arr, int *n, Pred doomed)
{
    // Going downwards means that the entry moved into a hole has already been examined and kept.
    // Removing A from {A, B, A, C}: C stays, index 2 takes C (count 3), B stays, index 0 takes C
    // (count 2), which leaves {C, B}. The array block itself is not shrunk.
    for (int i = *n - 1; i >= 0; i--) {
        if (!doomed((*arr)[i]))
            continue;
        free_entry(&(*arr)[i]);
        (*arr)[i] = (*arr)[--*n];
    }
}

FrameSideData *find(FrameSideData *const *arr, int n, int type)
{
    for (int i = 0; i < n; i++)
        if (arr[i]->type == type)
            return arr[i];
    return nullptr;
}

// Exposes the whole buffer; side_data_clone narrows the range afterwards.
void set_buffer(FrameSideData *entry, BufferRef *buf)
{
    entry->buf = buf;
    entry->data = buf->data;
    entry->size = buf->size;
}

// The insertion rules; on success the entry owns `buf`, on failure the caller still does.
// *err tells why it failed; *appended whether the entry is a new one.
FrameSideData *insert(FrameSideData ***arr, int *n, int type, BufferRef *buf, unsigned flags,
                      int *err, bool *appended = nullptr)
{
    *err = -ENOMEM;
    if (appended)
        *appended = false;
    // This happens before anything that can fail, so the old entries are not restored if the
    // append below runs out of memory.
    if (flags & SD_UNIQUE)
        side_data_remove(arr, n, type);
    const SideDataDescriptor *desc = side_data_desc(type);
    // A type without a descriptor is treated like one that may occur once.
    if (!desc || !(desc->props & SD_PROP_MULTI)) {
        FrameSideData *existing = find(*arr, *n, type);
        if (existing && !(flags & SD_REPLACE)) {
            *err = -EEXIST;
            return nullptr;
        }
        // Replacing allocates nothing and so cannot fail; the entry keeps its address and its
        // index, but loses its old metadata.
        if (existing) {
            dict_free(&existing->metadata);
            buffer_unref(&existing->buf);
            set_buffer(existing, buf);
            return existing;
        }
    }
    FrameSideData *entry = side_data_append(arr, n, type, buf);
    if (entry && appended)
        *appended = true;
    return entry;
}

} // namespace

namespace zm::detail {

FrameSideData *side_data_append(FrameSideData ***arr, int *n, int type, BufferRef *buf)
{
    // Keeps *n + 1 below from overflowing an int.
    if (*n >= INT_MAX)
        return nullptr;
    auto **grown =
        static_cast<FrameSideData **>(mem_realloc_array(*arr, *n + 1, sizeof(FrameSideData *)));
    if (!grown)
        return nullptr;
    *arr = grown;
    // The grown array is already stored in *arr because reallocation may have moved it. If this
    // allocation fails, the array merely has a spare slot, and *n still counts the valid entries.
    auto *entry = static_cast<FrameSideData *>(mem_allocz(sizeof(FrameSideData)));
    if (!entry)
        return nullptr;
    // The metadata pointer stays null from the zeroed allocation, and the count rises only once
    // the entry is complete.
    entry->type = type;
    set_buffer(entry, buf);
    grown[(*n)++] = entry;
    return entry;
}

} // namespace zm::detail

const SideDataDescriptor *side_data_desc(int type)
{
    return type >= 0 && type < FRAME_DATA_NB ? &DESCRIPTORS[type] : nullptr;
}

const char *frame_side_data_name(int type)
{
    const SideDataDescriptor *desc = side_data_desc(type);
    return desc ? desc->name : nullptr;
}

FrameSideData *side_data_new(FrameSideData ***arr, int *n, int type, size_t size, unsigned flags)
{
    BufferRef *buf = buffer_allocz(size);
    if (!buf)
        return nullptr;
    // The reason for a failure is dropped here, since the caller just gets null.
    int err;
    FrameSideData *entry = insert(arr, n, type, buf, flags, &err);
    if (!entry)
        buffer_unref(&buf);
    return entry;
}

FrameSideData *side_data_add(FrameSideData ***arr, int *n, int type, BufferRef **pbuf,
                             unsigned flags)
{
    if (!pbuf || !*pbuf)
        return nullptr;
    BufferRef *buf = *pbuf;
    // With SD_NEW_REF the entry receives its own reference, which has to be dropped again if
    // insertion fails. Without it the caller's reference is handed over, and the pointer is
    // cleared only after success so that it is not released twice.
    if (flags & SD_NEW_REF) {
        buf = buffer_ref(*pbuf);
        if (!buf)
            return nullptr;
    }
    int err;
    FrameSideData *entry = insert(arr, n, type, buf, flags, &err);
    if (!entry) {
        if (flags & SD_NEW_REF)
            buffer_unref(&buf);
        return nullptr;
    }
    if (!(flags & SD_NEW_REF))
        *pbuf = nullptr;
    return entry;
}

int side_data_clone(FrameSideData ***arr, int *n, const FrameSideData *src, unsigned flags)
{
    // A null array is accepted as long as the count is 0, which is how an empty array starts out.
    if (!arr || !n || !src || (*n && !*arr))
        return -EINVAL;
    BufferRef *buf = buffer_ref(src->buf);
    if (!buf)
        return -ENOMEM;
    int err;
    bool appended;
    FrameSideData *entry = insert(arr, n, src->type, buf, flags, &err, &appended);
    if (!entry) {
        buffer_unref(&buf);
        return err;
    }
    // The entry shares the source's range, which may be narrower than its buffer.
    entry->data = src->data;
    entry->size = src->size;
    int ret = dict_copy(&entry->metadata, src->metadata, 0);
    // The removal matches by address, not by type, so that other entries of an SD_PROP_MULTI type
    // survive.
    if (ret < 0) {
        // A replaced entry stays (with no metadata); a new one goes again.
        if (appended)
            remove_where(arr, n, [entry](const FrameSideData *sd) { return sd == entry; });
        return ret;
    }
    return 0;
}

const FrameSideData *side_data_get(FrameSideData *const *arr, int n, int type)
{
    return find(arr, n, type);
}

void side_data_remove(FrameSideData ***arr, int *n, int type)
{
    remove_where(arr, n, [type](const FrameSideData *sd) { return sd->type == type; });
}

void side_data_remove_by_props(FrameSideData ***arr, int *n, unsigned props)
{
    // One shared bit is enough: props of 4 removes Spherical Mapping, whose properties are 1 | 4 =
    // 5. Entries without a descriptor are kept.
    remove_where(arr, n, [props](const FrameSideData *sd) {
        const SideDataDescriptor *desc = side_data_desc(sd->type);
        return desc && (desc->props & props);
    });
}

void side_data_free(FrameSideData ***arr, int *n)
{
    for (int i = 0; i < *n; i++)
        free_entry(&(*arr)[i]);
    mem_freep(arr);
    *n = 0;
}
