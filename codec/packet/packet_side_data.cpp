#include "codec/packet/packet_side_data.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "codec/packet/packet.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/mem.h"

using namespace zm::detail;

namespace {

constexpr const char *NAMES[PKT_DATA_NB] = {
    "Palette",
    "New Extradata",
    "Param Change",
    "H263 MB Info",
    "Replay Gain",
    "Display Matrix",
    "Stereo 3D",
    "Audio Service Type",
    "Quality stats",
    "Fallback track",
    "CPB properties",
    "Skip Samples",
    "JP Dual Mono",
    "Strings Metadata",
    "Subtitle Position",
    "Matroska BlockAdditional",
    "WebVTT ID",
    "WebVTT Settings",
    "Metadata Update",
    "MPEGTS Stream ID",
    "Mastering display metadata",
    "Spherical Mapping",
    "Content light level metadata",
    "A53 Closed Captions",
    "Encryption initialization data",
    "Encryption info",
    "Active Format Description data",
    "Producer Reference Time",
    "ICC Profile",
    "DOVI configuration record",
    "SMPTE ST 12-1:2014 timecode",
    "HDR10+ Dynamic Metadata (SMPTE 2094-40)",
    "IAMF Mix Gain Parameter Data",
    "IAMF Demixing Info Parameter Data",
    "IAMF Recon Gain Info Parameter Data",
    "Ambient viewing environment",
    "Frame Cropping",
    "LCEVC NAL data",
    "3D Reference Displays Info",
    "RTCP Sender Report",
    "EXIF metadata",
    "HDR Dynamic Metadata (SMPTE 2094-50)",
    "HEVC enhancement-layer decoder configuration",
};

PacketSideData *find(PacketSideData *arr, int n, int type)
{
    for (int i = 0; i < n; i++)
        if (arr[i].type == type)
            return &arr[i];
    return nullptr;
}

uint32_t read_le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void write_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

namespace zm::detail {

PacketSideData *side_data_array_put(PacketSideData **arr, int *n, int type, uint8_t *data,
                                    size_t size, int max_entries, bool *full)
{
    *full = false;
    PacketSideData *entry = find(*arr, *n, type);
    if (!entry) {
        if (*n >= max_entries) {
            *full = true;
            return nullptr;
        }
        auto *grown =
            static_cast<PacketSideData *>(mem_realloc_array(*arr, *n + 1, sizeof(PacketSideData)));
        if (!grown)
            return nullptr;
        *arr = grown;
        entry = &grown[(*n)++];
        entry->type = type;
    } else if (entry->data != data) {
        mem_free(entry->data);
    }
    entry->data = data;
    entry->size = size;
    return entry;
}

uint8_t *alloc_padded(size_t size, bool zero_all)
{
    if (size > SIZE_MAX - PACKET_PADDING)
        return nullptr;
    auto *data = static_cast<uint8_t *>(mem_alloc(size + PACKET_PADDING));
    if (data)
        memset(zero_all ? data : data + size, 0, zero_all ? size + PACKET_PADDING : PACKET_PADDING);
    return data;
}

} // namespace zm::detail

const char *packet_side_data_name(int type)
{
    return type >= 0 && type < PKT_DATA_NB ? NAMES[type] : nullptr;
}

PacketSideData *side_data_array_new(PacketSideData **arr, int *n, int type, size_t size, int flags)
{
    uint8_t *data = alloc_padded(size, false);
    if (!data)
        return nullptr;
    PacketSideData *entry = side_data_array_add(arr, n, type, data, size, flags);
    if (!entry)
        mem_free(data);
    return entry;
}

PacketSideData *side_data_array_add(PacketSideData **arr, int *n, int type, uint8_t *data,
                                    size_t size, int)
{
    bool full;
    return side_data_array_put(arr, n, type, data, size, INT_MAX, &full);
}

const PacketSideData *side_data_array_get(const PacketSideData *arr, int n, int type)
{
    return find(const_cast<PacketSideData *>(arr), n, type);
}

void side_data_array_remove(PacketSideData *arr, int *n, int type)
{
    for (int i = *n - 1; i >= 0; i--) {
        if (arr[i].type != type)
            continue;
        mem_free(arr[i].data);
        arr[i] = arr[--*n];
        return;
    }
}

void side_data_array_free(PacketSideData **arr, int *n)
{
    for (int i = 0; i < *n; i++)
        mem_free((*arr)[i].data);
    mem_freep(arr);
    *n = 0;
}

uint8_t *packet_pack_dictionary(const Dictionary *dict, size_t *size)
{
    *size = 0;
    size_t total = 0;
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(dict, e));) {
        const size_t pair = strlen(e->key) + strlen(e->value) + 2;
        if (__builtin_add_overflow(total, pair, &total))
            return nullptr;
    }
    if (!total)
        return nullptr;
    uint8_t *data = alloc_padded(total, false);
    if (!data)
        return nullptr;
    uint8_t *p = data;
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(dict, e));) {
        for (const char *text : {e->key, e->value}) {
            const size_t len = strlen(text) + 1;
            memcpy(p, text, len);
            p += len;
        }
    }
    *size = total;
    return data;
}

int packet_unpack_dictionary(const uint8_t *data, size_t size, Dictionary **dict)
{
    if (!data || !size || !dict)
        return 0;
    if (data[size - 1] != 0)
        return ERR_INVALIDDATA;
    const uint8_t *end = data + size;
    for (const uint8_t *p = data; p < end;) {
        // The final zero bounds every strlen below.
        const char *key = reinterpret_cast<const char *>(p);
        const size_t key_len = strlen(key);
        const uint8_t *value = p + key_len + 1;
        if (!key_len || value >= end)
            return ERR_INVALIDDATA;
        const char *text = reinterpret_cast<const char *>(value);
        int ret = dict_set(dict, key, text, 0);
        if (ret < 0)
            return ret;
        p = value + strlen(text) + 1;
    }
    return 0;
}

void skip_samples_write(uint8_t out[SKIP_SAMPLES_SIZE], const SkipSamples &s)
{
    write_le32(out, s.skip_start);
    write_le32(out + 4, s.discard_end);
    out[8] = s.skip_reason;
    out[9] = s.discard_reason;
}

int skip_samples_read(const uint8_t *data, size_t size, SkipSamples *out)
{
    if (!data || size < SKIP_SAMPLES_SIZE)
        return -EINVAL;
    out->skip_start = read_le32(data);
    out->discard_end = read_le32(data + 4);
    out->skip_reason = data[8];
    out->discard_reason = data[9];
    return 0;
}

SkipSamples packet_skip_samples(const Packet *pkt)
{
    size_t size = 0;
    const uint8_t *sd = packet_get_side_data(pkt, PKT_DATA_SKIP_SAMPLES, &size);
    SkipSamples skip{};
    if (!sd || skip_samples_read(sd, size, &skip) < 0)
        return {};
    return skip;
}
