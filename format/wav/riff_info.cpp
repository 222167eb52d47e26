#include "format/wav/riff_info.h"

#include <cstring>
#include <string_view>
#include <strings.h>

#include "format/io/io_context.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"

namespace {

constexpr int kIdSize = 4;
constexpr int kEntryHeader = 8; // id and size
// Entries read from one list and kept in the metadata, and bytes of the list written: files and
// users that pass them get the rest skipped rather than a dictionary that grows without end.
constexpr int kMaxEntries = 1024;
constexpr int64_t kMaxListBody = 16 * RIFF_INFO_MAX_VALUE;

struct InfoName {
    const char *id;
    const char *key;
};

// The common INFO ids; readers and writers share the names.
constexpr InfoName kInfoNames[] = {
    {"IARL", "archival_location"}, {"IART", "artist"},     {"ICMS", "commissioned"},
    {"ICMT", "comment"},           {"ICOP", "copyright"},  {"ICRD", "date"},
    {"ICRP", "cropped"},           {"IDIM", "dimensions"}, {"IDPI", "dots_per_inch"},
    {"IENG", "engineer"},          {"IGNR", "genre"},      {"IKEY", "keywords"},
    {"ILGT", "lightness"},         {"IMED", "medium"},     {"INAM", "title"},
    {"IPLT", "palette_entries"},   {"IPRD", "album"},      {"ISBJ", "subject"},
    {"ISFT", "encoder"},           {"ISHP", "sharpness"},  {"ISRC", "source"},
    {"ISRF", "source_form"},       {"ITCH", "technician"}, {"ITRK", "track"},
};

// Ids as files carry them: printable, so that they can serve as metadata keys.
bool printable_id(const char id[4])
{
    for (int i = 0; i < kIdSize; i++) {
        const auto c = static_cast<uint8_t>(id[i]);
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// A key that is itself an INFO id: 'I' and three upper-case letters or digits.
bool key_is_id(std::string_view key)
{
    if (key.size() != kIdSize || key[0] != 'I')
        return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

int skip_to(IOContext *pb, int64_t end)
{
    const int64_t left = end - io_tell(pb);
    if (left > 0 && io_skip(pb, left) < 0)
        return pb->error < 0 ? pb->error : ERR_INVALIDDATA;
    return 0;
}

// Reads a value of `length` bytes and stores the bytes before its first NUL, none when empty.
int read_entry(IOContext *pb, const char id[4], int64_t length, Dictionary **metadata)
{
    auto *value = static_cast<char *>(mem_alloc(static_cast<size_t>(length) + 1));
    if (!value)
        return -ENOMEM;
    if (length &&
        io_read(pb, reinterpret_cast<uint8_t *>(value), static_cast<int>(length)) != length) {
        mem_free(value);
        return ERR_EOF;
    }
    value[length] = '\0';
    if (!*value) {
        mem_free(value);
        return 0;
    }
    const char *key = riff_info_key(id);
    char own_key[kIdSize + 1] = {};
    std::memcpy(own_key, id, kIdSize);
    return dict_set(metadata, key ? key : own_key, value, DICT_DONT_COPY_VALUE);
}

int64_t stored_entry_size(size_t length)
{
    const int64_t stored = static_cast<int64_t>(length) + 1; // the NUL
    return kEntryHeader + stored + (stored & 1);
}

// The INFO id an entry is written under, when it has one and a value that fits.
const char *writable_id(const DictionaryEntry *e, char id[kIdSize + 1])
{
    if (!e->value || !*e->value || !riff_info_id(e->key, id))
        return nullptr;
    return static_cast<int64_t>(std::strlen(e->value)) < RIFF_INFO_MAX_VALUE ? id : nullptr;
}

// Whether an entry before `e` is written under the same id: the first one wins.
bool id_taken(const Dictionary *metadata, const DictionaryEntry *e, const char *id)
{
    char other[kIdSize + 1];
    for (const DictionaryEntry *p = nullptr; (p = dict_iterate(metadata, p)) && p != e;)
        if (writable_id(p, other) && !std::strcmp(other, id))
            return true;
    return false;
}

// Calls `visit(id, value, length)` for every entry of `metadata` the writer keeps, in order.
template <typename Visit>
void for_each_written(const Dictionary *metadata, void *log_ctx, Visit visit)
{
    int64_t body = kIdSize;
    const DictionaryEntry *e = nullptr;
    while ((e = dict_iterate(metadata, e))) {
        char id[kIdSize + 1];
        if (!riff_info_id(e->key, id) || !e->value || !*e->value || id_taken(metadata, e, id))
            continue;
        const size_t length = std::strlen(e->value);
        const int64_t entry = stored_entry_size(length);
        if (!writable_id(e, id) || body + entry > kMaxListBody) {
            log_message(log_ctx, LOG_WARNING,
                        "Metadata \"%s\" does not fit into the INFO list, skipped\n", e->key);
            continue;
        }
        body += entry;
        visit(id, e->value, length);
    }
}

} // namespace

const char *riff_info_key(const char id[4])
{
    for (const auto &n : kInfoNames)
        if (!std::memcmp(n.id, id, kIdSize))
            return n.key;
    return nullptr;
}

const char *riff_info_id(const char *key, char id[5])
{
    for (const auto &n : kInfoNames)
        if (!strcasecmp(key, n.key)) {
            std::memcpy(id, n.id, kIdSize + 1);
            return id;
        }
    if (!key_is_id(key))
        return nullptr;
    std::memcpy(id, key, kIdSize + 1);
    return id;
}

int riff_read_list(IOContext *pb, int64_t size, Dictionary **metadata, void *log_ctx)
{
    const int64_t end = io_tell(pb) + size;
    char type[kIdSize];
    if (size < kIdSize)
        return skip_to(pb, end);
    if (io_read(pb, reinterpret_cast<uint8_t *>(type), kIdSize) != kIdSize)
        return pb->error < 0 ? pb->error : ERR_INVALIDDATA;
    if (std::memcmp(type, "INFO", kIdSize))
        return skip_to(pb, end);
    for (int entries = 0; end - io_tell(pb) >= kEntryHeader; entries++) {
        if (entries == kMaxEntries || dict_count(*metadata) >= kMaxEntries) {
            log_message(log_ctx, LOG_WARNING, "More than %d INFO entries, the rest skipped\n",
                        kMaxEntries);
            break;
        }
        char id[kIdSize];
        if (io_read(pb, reinterpret_cast<uint8_t *>(id), kIdSize) != kIdSize)
            break;
        const int64_t length = io_read_u32le(pb);
        const int64_t left = end - io_tell(pb);
        if (pb->error < 0 || io_at_end(pb))
            break;
        if (length > left) {
            log_message(log_ctx, LOG_WARNING,
                        "INFO entry of %lld bytes runs past its list of %lld, list ends here\n",
                        static_cast<long long>(length), static_cast<long long>(size));
            break;
        }
        if (length >= RIFF_INFO_MAX_VALUE || !printable_id(id)) {
            if (length >= RIFF_INFO_MAX_VALUE)
                log_message(log_ctx, LOG_WARNING, "INFO entry of %lld bytes skipped\n",
                            static_cast<long long>(length));
            if (io_skip(pb, length) < 0)
                break;
        } else {
            const int ret = read_entry(pb, id, length, metadata);
            if (ret == ERR_EOF)
                break;
            if (ret < 0)
                return ret;
        }
        // Odd entries are padded to a word, except where the list itself ends.
        if ((length & 1) && io_tell(pb) < end && io_skip(pb, 1) < 0)
            break;
    }
    if (pb->error < 0)
        return pb->error;
    return skip_to(pb, end);
}

int64_t riff_write_info(IOContext *pb, const Dictionary *metadata, void *log_ctx)
{
    int64_t body = kIdSize; // the list type
    for_each_written(metadata, log_ctx, [&](const char *, const char *, size_t length) {
        body += stored_entry_size(length);
    });
    if (body == kIdSize)
        return 0;
    io_write(pb, reinterpret_cast<const uint8_t *>("LIST"), kIdSize);
    io_write_u32le(pb, static_cast<uint32_t>(body));
    io_write(pb, reinterpret_cast<const uint8_t *>("INFO"), kIdSize);
    for_each_written(metadata, nullptr, [&](const char *id, const char *value, size_t length) {
        const int64_t stored = static_cast<int64_t>(length) + 1;
        io_write(pb, reinterpret_cast<const uint8_t *>(id), kIdSize);
        io_write_u32le(pb, static_cast<uint32_t>(stored));
        io_write(pb, reinterpret_cast<const uint8_t *>(value), static_cast<int>(length));
        io_write_byte(pb, 0);
        if (stored & 1)
            io_write_byte(pb, 0);
    });
    return kEntryHeader + body;
}
