// Side data and metadata blocks of version-4 frames: packet side data as named, typed items
// between the frame header and the frame data. Two blocks follow each other, each a count and
// its items: the first carries side data, the second the frame's string metadata.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>

#include "codec/packet/packet_side_data.h"
#include "format/nut/nut.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"

namespace zm::nut {

namespace {
// Value types of an item (non-negative types are integers holding their own value).
constexpr int64_t kTypeString = -1;
constexpr int64_t kTypeBinary = -2;
constexpr std::string_view kBinaryTypeName = "bin";

// "Param Change" flags carried by frames.
constexpr uint32_t kParamSampleRate = 4;
constexpr uint32_t kParamDimensions = 8;
// Block additions carry their 8-byte big-endian identifier in front.
constexpr size_t kAdditionIdSize = 8;

constexpr const char *kLibraryIdent = "Zmfm63.1.100";
constexpr const char *kBitexactIdent = "Zmfm";
constexpr char kCodecSpecificPrefix[] = "CodecSpecificSide";

// Names longer than this are skipped with their values.
constexpr size_t kMaxItemName = 255;
// The smallest item: a one-byte empty name and a one-byte type.
constexpr int64_t kMinItemBytes = 2;

uint32_t u32le(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_u32le(uint8_t *p, uint32_t v)
{
    for (int b = 0; b < 4; b++)
        p[b] = static_cast<uint8_t>(v >> (8 * b));
}

// One block's items, counted as they are added.
struct ItemBlock {
    ByteWriter items;
    uint64_t count = 0;

    void binary(std::string_view name, const uint8_t *data, size_t size)
    {
        items.put_str(name);
        items.put_s(kTypeBinary);
        items.put_str(kBinaryTypeName);
        items.put_v(size);
        items.put_bytes(data, size);
        count++;
    }
    void integer(std::string_view name, int64_t value)
    {
        items.put_str(name);
        items.put_s(value);
        count++;
    }
    void string(std::string_view name, std::string_view value)
    {
        items.put_str(name);
        items.put_s(kTypeString);
        items.put_str(value);
        count++;
    }
    void write_to(ByteWriter &w) const
    {
        w.put_v(count);
        w.put_bytes(items.bytes.data(), items.bytes.size());
    }
};

void put_param_change(ItemBlock &block, const uint8_t *d, size_t size)
{
    if (size < 4)
        return;
    const uint32_t flags = u32le(d);
    size_t at = 4;
    if ((flags & kParamSampleRate) && size >= at + 4) {
        block.integer("SampleRate", u32le(d + at));
        at += 4;
    }
    if ((flags & kParamDimensions) && size >= at + 8) {
        block.integer("Width", u32le(d + at));
        block.integer("Height", u32le(d + at + 4));
    }
}

// False when the bytes are no packed dictionary.
bool put_strings(ItemBlock &block, const uint8_t *d, size_t size)
{
    Dictionary *dict = nullptr;
    if (packet_unpack_dictionary(d, size, &dict) < 0) {
        dict_free(&dict);
        return false;
    }
    for (const DictionaryEntry *e = dict_iterate(dict, nullptr); e; e = dict_iterate(dict, e))
        block.string(e->key, e->value);
    dict_free(&dict);
    return true;
}
} // namespace

void Muxer::build_side_data(const Packet *pkt, ByteWriter &w) const
{
    ItemBlock side, meta;
    for (int i = 0; i < pkt->side_data_elems; i++) {
        const PacketSideData &sd = pkt->side_data[i];
        const uint8_t *d = sd.data;
        switch (sd.type) {
        case PKT_DATA_PALETTE: side.binary("Palette", d, sd.size); continue;
        case PKT_DATA_NEW_EXTRADATA: side.binary("Extradata", d, sd.size); continue;
        case PKT_DATA_MATROSKA_BLOCKADDITIONAL: {
            if (sd.size < kAdditionIdSize)
                continue;
            uint64_t id = 0;
            for (size_t b = 0; b < kAdditionIdSize; b++)
                id = id << 8 | d[b];
            char name[48];
            snprintf(name, sizeof name, "%s%" PRId64, kCodecSpecificPrefix,
                     static_cast<int64_t>(id));
            side.binary(name, d + kAdditionIdSize, sd.size - kAdditionIdSize);
            continue;
        }
        case PKT_DATA_SKIP_SAMPLES: {
            SkipSamples skip;
            if (skip_samples_read(d, sd.size, &skip) < 0)
                continue;
            side.integer("SkipStart", skip.skip_start);
            side.integer("SkipEnd", skip.discard_end);
            continue;
        }
        case PKT_DATA_PARAM_CHANGE: put_param_change(side, d, sd.size); continue;
        case PKT_DATA_STRINGS_METADATA:
            if (put_strings(meta, d, sd.size))
                continue;
            break; // not a dictionary: kept as user data
        default: break;
        }
        char name[64];
        snprintf(name, sizeof name, "UserData%s-SD-%d", bitexact ? kBitexactIdent : kLibraryIdent,
                 sd.type);
        side.binary(name, d, sd.size);
    }
    side.write_to(w);
    meta.write_to(w);
}

namespace {

// Reads of the blocks, bounded by the bytes the frame holds.
class ItemReader {
  public:
    ItemReader(IOContext *pb, int64_t size) : pb_(pb), start_(io_tell(pb)), size_(size) {}

    int64_t used() const { return io_tell(pb_) - start_; }
    int64_t left() const { return size_ - used(); }
    bool get_v(uint64_t *v) { return io_get_v(pb_, v) >= 0 && left() >= 0; }
    bool get_s(int64_t *v) { return io_get_s(pb_, v) >= 0 && left() >= 0; }
    // A string of up to `max_keep` bytes; a longer one is skipped and `kept` is false.
    bool get_str(size_t max_keep, std::vector<uint8_t> &out, bool *kept)
    {
        uint64_t len;
        if (!get_v(&len) || len > static_cast<uint64_t>(left()))
            return false;
        *kept = len <= max_keep;
        if (!*kept)
            return io_skip(pb_, static_cast<int64_t>(len)) >= 0;
        return read_bytes(pb_, len, out) >= 0;
    }

  private:
    IOContext *pb_;
    int64_t start_;
    int64_t size_;
};

std::string text(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// What the items of a frame say, gathered before they become side data.
struct FrameItems {
    int64_t skip_start = 0, skip_end = 0, sample_rate = 0, width = 0, height = 0;
    bool have_skip = false;
    Dictionary *strings = nullptr;
    ~FrameItems() { dict_free(&strings); }
};

int add_side_data(Packet *pkt, int type, const uint8_t *prefix, size_t prefix_size,
                  const std::vector<uint8_t> &value)
{
    uint8_t *dst = packet_new_side_data(pkt, type, prefix_size + value.size());
    if (!dst)
        return -ENOMEM;
    std::copy_n(prefix, prefix_size, dst);
    std::copy(value.begin(), value.end(), dst + prefix_size);
    return 0;
}

int binary_item(void *log_ctx, Packet *pkt, const std::string &name, const std::string &type_name,
                const std::vector<uint8_t> &value)
{
    if (name == "Palette")
        return add_side_data(pkt, PKT_DATA_PALETTE, nullptr, 0, value);
    if (name == "Extradata")
        return add_side_data(pkt, PKT_DATA_NEW_EXTRADATA, nullptr, 0, value);
    const std::string_view n(name);
    const std::string_view number = n.substr(std::min(n.size(), sizeof kCodecSpecificPrefix - 1));
    uint64_t id;
    char tail;
    if (n.starts_with(kCodecSpecificPrefix) && !number.empty() &&
        sscanf(std::string(number).c_str(), "%" SCNu64 "%c", &id, &tail) == 1) {
        uint8_t prefix[kAdditionIdSize];
        for (size_t b = 0; b < kAdditionIdSize; b++)
            prefix[b] = static_cast<uint8_t>(id >> (8 * (kAdditionIdSize - 1 - b)));
        return add_side_data(pkt, PKT_DATA_MATROSKA_BLOCKADDITIONAL, prefix, sizeof prefix, value);
    }
    if (name != "ChannelLayout")
        log_message(log_ctx, LOG_WARNING, "Unknown data %s / %s\n", name.c_str(),
                    type_name.c_str());
    return 0;
}

void integer_item(void *log_ctx, FrameItems &f, const std::string &name, int64_t value)
{
    if (name == "SkipStart") {
        f.skip_start = value;
        f.have_skip = true;
    } else if (name == "SkipEnd") {
        f.skip_end = value;
        f.have_skip = true;
    } else if (name == "SampleRate") {
        f.sample_rate = value;
    } else if (name == "Width") {
        f.width = value;
    } else if (name == "Height") {
        f.height = value;
    } else if (name != "Channels") {
        log_message(log_ctx, LOG_WARNING, "Unknown integer %s\n", name.c_str());
    }
}

uint32_t clamp_u32(int64_t v)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX));
}

int add_gathered_side_data(Packet *pkt, const FrameItems &f)
{
    if (f.have_skip) {
        uint8_t *dst = packet_new_side_data(pkt, PKT_DATA_SKIP_SAMPLES, SKIP_SAMPLES_SIZE);
        if (!dst)
            return -ENOMEM;
        skip_samples_write(dst, SkipSamples{clamp_u32(f.skip_start), clamp_u32(f.skip_end), 0, 0});
    }
    const bool rate = f.sample_rate > 0, dims = f.width > 0 && f.height > 0;
    if (rate || dims) {
        uint8_t *dst = packet_new_side_data(pkt, PKT_DATA_PARAM_CHANGE, 4 + 4 * rate + 8 * dims);
        if (!dst)
            return -ENOMEM;
        put_u32le(dst, (rate ? kParamSampleRate : 0) | (dims ? kParamDimensions : 0));
        uint8_t *p = dst + 4;
        if (rate) {
            put_u32le(p, clamp_u32(f.sample_rate));
            p += 4;
        }
        if (dims) {
            put_u32le(p, clamp_u32(f.width));
            put_u32le(p + 4, clamp_u32(f.height));
        }
    }
    if (f.strings) {
        size_t size;
        uint8_t *packed = packet_pack_dictionary(f.strings, &size);
        if (!packed)
            return -ENOMEM;
        const int ret = packet_add_side_data(pkt, PKT_DATA_STRINGS_METADATA, packed, size);
        if (ret < 0) {
            mem_free(packed);
            return ret;
        }
    }
    return 0;
}

} // namespace

int Demuxer::read_sm_data(Packet *pkt, int64_t *size)
{
    ItemReader r(pb, *size);
    FrameItems f;
    auto malformed = [&] {
        log_message(log_ctx, LOG_ERROR, "get_str failed while reading sm data\n");
        return ERR_INVALIDDATA;
    };
    std::vector<uint8_t> name_bytes, type_bytes, value;
    for (int block = 0; block < 2; block++) {
        const bool metadata = block == 1;
        uint64_t count;
        if (!r.get_v(&count) || count > static_cast<uint64_t>(r.left() / kMinItemBytes))
            return ERR_INVALIDDATA;
        for (uint64_t i = 0; i < count; i++) {
            bool name_kept;
            if (!r.get_str(kMaxItemName, name_bytes, &name_kept))
                return malformed();
            const std::string name = name_kept ? text(name_bytes) : std::string();
            int64_t type;
            if (!r.get_s(&type))
                return ERR_INVALIDDATA;
            if (type >= 0) {
                if (name_kept)
                    integer_item(log_ctx, f, name, type);
                continue;
            }
            if (type != kTypeString && type != kTypeBinary) {
                uint64_t ignored; // a signed integer, a timestamp or a rational's denominator
                if (!r.get_v(&ignored))
                    return ERR_INVALIDDATA;
                continue;
            }
            bool kept = true;
            type_bytes.assign({'U', 'T', 'F', '-', '8'});
            if (type == kTypeBinary && !r.get_str(kMaxItemName, type_bytes, &kept))
                return malformed();
            if (!r.get_str(SIZE_MAX, value, &kept))
                return malformed();
            if (!name_kept)
                continue;
            const std::string type_name = text(type_bytes);
            int ret = 0;
            if (type == kTypeBinary) {
                ret = binary_item(log_ctx, pkt, name, type_name, value);
            } else if (metadata) {
                if (!name.empty())
                    ret = dict_set(&f.strings, name.c_str(), text(value).c_str(), 0);
            } else {
                log_message(log_ctx, LOG_WARNING, "Unknown string %s / %s\n", name.c_str(),
                            text(value).c_str());
            }
            if (ret < 0)
                return ret;
        }
    }
    const int ret = add_gathered_side_data(pkt, f);
    if (ret < 0)
        return ret;
    *size -= r.used();
    return 0;
}

} // namespace zm::nut
