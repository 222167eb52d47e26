/*
 * Turns the children of a udta box into dictionary entries and chapters, and writes them back. One
 * table, kItems, serves both directions: readers look a box code up with key_for_item, the writer
 * looks a key up with item_for_key. read_udta walks the child boxes and hands each known type to a
 * helper, which gets its own copy of the Reader, so its progress does not move the caller's.
 * write_udta builds the items in a separate buffer first, because whether there are any decides
 * which boxes are written.
 */
#include "format/mov/mov_meta.h"

#include <algorithm>
#include <cstring>

#include "format/format_context.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/timestamp.h"

namespace zm::mov {

namespace {

struct ItemKey {
    uint32_t item;
    const char *key;
};

// The array reference makes the compiler insist on exactly three letters plus the terminator. 0xA9
// goes into the top byte, so "nam" gives 0xA96E616D.
constexpr uint32_t copyright_sign(const char (&s)[4])
{
    return 0xA9u << 24 | uint32_t(uint8_t(s[0])) << 16 | uint32_t(uint8_t(s[1])) << 8 |
           uint32_t(uint8_t(s[2]));
}

constexpr ItemKey kItems[] = {
    {copyright_sign("nam"), "title"},   {copyright_sign("ART"), "artist"},
    {fourcc("aART"), "album_artist"},   {copyright_sign("alb"), "album"},
    {copyright_sign("cmt"), "comment"}, {copyright_sign("day"), "date"},
    {copyright_sign("gen"), "genre"},   {copyright_sign("too"), "encoder"},
    {copyright_sign("wrt"), "composer"}, {fourcc("cprt"), "copyright"},
    {fourcc("desc"), "description"},    {copyright_sign("lyr"), "lyrics"},
    {copyright_sign("grp"), "grouping"},
};

constexpr uint32_t kUtf8 = 1;
// The chapter count is stored in one byte.
constexpr size_t kMaxChapters = 255;
// Nero chapters count in 100 ns.
constexpr Rational kChplTime = {1, 10000000};

// Takes the first data box of each item that has a key. A broken or non-text item is passed over
// and the walk goes on; a negative result comes from the item list itself or from a failed
// dict_set.
int read_ilst(Reader r, Dictionary **metadata)
{
    Box item;
    int ret;
    while ((ret = next_box(r, &item)) > 0) {
        const char *key = key_for_item(item.type);
        Box data;
        Reader body = item.body;
        while (key && next_box(body, &data) > 0) {
            if (data.type != fourcc("data"))
                continue;
            const uint32_t type = data.body.u32();
            data.body.skip(4); // locale
            if (!data.body.ok() || (type != kUtf8 && type != 0))
                break;
            // The box text has no terminator, so it is copied by length before it is passed on as
            // a C string.
            const std::string value(reinterpret_cast<const char *>(data.body.data()),
                                    data.body.left());
            if (dict_set(metadata, key, value.c_str(), 0) < 0)
                return -ENOMEM;
            break;
        }
    }
    return ret;
}

int read_meta(Reader r, Dictionary **metadata)
{
    // ISO meta is a full box; QuickTime's is not: a zero word here is version and flags.
    Reader peek = r;
    // A word that is not zero is the size of the first child box, so r stays where it is.
    if (peek.u32() == 0)
        r.skip(4);
    Box b;
    int ret;
    while ((ret = next_box(r, &b)) > 0)
        if (b.type == fourcc("ilst") && (ret = read_ilst(b.body, metadata)) < 0)
            return ret;
    return ret;
}

// Collects the list before creating anything, since a chapter ends where the next one starts. A
// list cut short keeps the entries read whole.
int read_chpl(FormatContext *s, Reader r)
{
    const uint8_t version = r.u8();
    r.skip(3);
    if (version)
        r.skip(4);
    const unsigned count = r.u8();
    std::vector<std::pair<int64_t, std::string>> chapters;
    for (unsigned i = 0; i < count && r.ok(); i++) {
        const uint64_t start = r.u64();
        const uint8_t len = r.u8();
        Reader text = r.take(len);
        if (!r.ok())
            break;
        // The file's start is unsigned; the cap keeps it positive as int64_t.
        chapters.emplace_back(static_cast<int64_t>(std::min<uint64_t>(start, INT64_MAX / 2)),
                              std::string(reinterpret_cast<const char *>(text.data()), len));
    }
    for (size_t i = 0; i < chapters.size(); i++) {
        const int64_t end = i + 1 < chapters.size() ? chapters[i + 1].first : NOPTS;
        // With starts 0, 50, 20 the second chapter would end before it begins and is dropped; the
        // others keep the ids 0 and 2.
        if (end != NOPTS && end < chapters[i].first)
            continue;
        if (!new_chapter(s, static_cast<int64_t>(i), kChplTime, chapters[i].first, end,
                         chapters[i].second.c_str()))
            return -ENOMEM;
    }
    return 0;
}

// QuickTime's own text boxes: a 16-bit length, a 16-bit language, the text.
int read_text_box(Reader r, const char *key, Dictionary **metadata)
{
    const uint16_t len = r.u16();
    r.skip(2);
    // A length beyond the box skips this text without failing the whole udta.
    if (!r.ok() || len > r.left())
        return 0;
    const std::string value(reinterpret_cast<const char *>(r.data()), len);
    return dict_set(metadata, key, value.c_str(), 0) < 0 ? -ENOMEM : 0;
}

} // namespace

uint32_t item_for_key(const char *key)
{
    for (const ItemKey &i : kItems)
        if (!strcasecmp(i.key, key))
            return i.item;
    return 0;
}

const char *key_for_item(uint32_t item)
{
    for (const ItemKey &i : kItems)
        if (i.item == item)
            return i.key;
    return nullptr;
}

int read_udta(FormatContext *s, Reader r, Dictionary **metadata)
{
    Box b;
    int ret;
    while ((ret = next_box(r, &b)) > 0) {
        if (b.type == fourcc("meta"))
            ret = read_meta(b.body, metadata);
        else if (b.type == fourcc("chpl") && s && !s->chapter_count)
            ret = read_chpl(s, b.body);
        else if ((b.type >> 24) == 0xA9 && key_for_item(b.type))
            ret = read_text_box(b.body, key_for_item(b.type), metadata);
        if (ret < 0)
            return ret;
    }
    return ret;
}

void write_udta(Writer &w, const FormatContext *s, const Dictionary *metadata)
{
    Writer items;
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(metadata, e));) {
        const uint32_t code = item_for_key(e->key);
        if (!code)
            continue;
        const size_t item = items.begin(code);
        const size_t data = items.begin(fourcc("data"));
        items.u32(kUtf8);
        items.u32(0);
        items.append(reinterpret_cast<const uint8_t *>(e->value), std::strlen(e->value));
        items.end(data);
        items.end(item);
    }
    const bool chapters = s && s->chapter_count > 0;
    // Without a mapped key or a chapter no udta is written at all.
    if (items.bytes.empty() && !chapters)
        return;
    const size_t udta = w.begin(fourcc("udta"));
    if (chapters) {
        const size_t chpl = w.begin_full(fourcc("chpl"), 1, 0);
        // read_chpl skips these four bytes because the version above is not 0.
        w.u32(0);
        const size_t n = std::min<size_t>(s->chapter_count, kMaxChapters);
        w.u8(static_cast<uint8_t>(n));
        for (size_t i = 0; i < n; i++) {
            const Chapter *c = s->chapters[i];
            w.u64(static_cast<uint64_t>(
                std::max<int64_t>(0, rescale_q(c->start, c->time_base, kChplTime))));
            const DictionaryEntry *t = dict_get(c->metadata, "title", nullptr, 0);
            // The title's length has one byte, so longer titles are cut at 255 bytes.
            const size_t len = t ? std::min<size_t>(std::strlen(t->value), 255) : 0;
            w.u8(static_cast<uint8_t>(len));
            if (len)
                w.append(reinterpret_cast<const uint8_t *>(t->value), len);
        }
        w.end(chpl);
    }
    if (!items.bytes.empty()) {
        const size_t meta = w.begin_full(fourcc("meta"), 0, 0);
        const size_t hdlr = w.begin_full(fourcc("hdlr"), 0, 0);
        w.u32(0);
        w.tag(fourcc("mdir"));
        w.tag(fourcc("appl"));
        // Eight reserved bytes and the terminator of an empty handler name.
        w.zeros(9);
        w.end(hdlr);
        const size_t ilst = w.begin(fourcc("ilst"));
        w.append(items.bytes);
        w.end(ilst);
        w.end(meta);
    }
    w.end(udta);
}

} // namespace zm::mov
