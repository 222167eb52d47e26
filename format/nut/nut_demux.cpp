// NUT reader: headers, info packets, syncpoints, frames through the frame-code table, resync
// after damage, the index and seeking.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <new>
#include <strings.h>

#include "codec/codec_id.h"
#include "format/format_context.h"
#include "format/format_internal.h"
#include "format/nut/nut.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/color_props.h"
#include "util/timestamp.h"

namespace zm::nut {

namespace {
// Numerators and denominators up to this value fit an int, so decode_main_header can cast them
// once they have passed the check.
constexpr int64_t kMaxTimeBaseValue = INT32_MAX;
// Keeps the extradata size within an int. decode_stream_header also holds it to the bytes left in
// the packet.
constexpr int64_t kMaxExtradata = 0x3FFFFFFF;
constexpr int64_t kMaxDecodeDelay = 999;
constexpr int kMaxPtsShift = 15;
// Longest item name and text that decode_info_header asks get_str to keep. An item beyond them is
// dropped without failing the packet.
constexpr size_t kMaxInfoName = 255;
constexpr size_t kMaxInfoValue = 1023;
// Frame rates from info packets at or above this are not believed.
constexpr int kMaxFrameRate = 1000;
// The index's trailing pointer and the packet checksum.
constexpr int kIndexTail = 12;
// A syncpoint found through a back pointer lies at most this far after the seek position.
constexpr int kBackPtrSlack = 15;
// First stretch before the end of the file that find_duration_by_scan searches. It doubles with
// every try that finds no syncpoint.
constexpr int64_t kDurationScanStep = 1 << 16;

using Items = std::vector<std::pair<std::string, std::string>>;

// A header packet after its start code; damage of any kind is invalid data.
int read_payload(IOContext *pb, uint64_t startcode, PacketPayload *p)
{
    // -ENOMEM is kept apart from damage because callers act differently on the two: they give up
    // when memory runs out, but pass over a damaged packet and go on. A result of zero or more
    // becomes plain 0.
    const int ret = get_packet(pb, startcode, p);
    return ret >= 0 ? 0 : ret == -ENOMEM ? ret : ERR_INVALIDDATA;
}

// The messages print with PRId64, where a value above INT64_MAX would show as negative. It serves
// the messages only, never the decoded values.
int64_t clamp_log(uint64_t v)
{
    return v > INT64_MAX ? INT64_MAX : static_cast<int64_t>(v);
}

// Takes a picture property item into the stream's parameters; false for other items. A value
// this reader does not know leaves the property unset.
bool take_picture_property(const std::string &name, const std::string &value, CodecParameters *par)
{
    // A true result means the item is used up. That holds for an unknown value or a stream that is
    // not video as well, so such an item never reaches the stream's metadata.
    if (name == NUT_INFO_CHROMA_LOCATION) {
        const int location = chroma_location_from_name(value.c_str());
        if (location >= 0 && par && par->codec_type == MEDIA_TYPE_VIDEO)
            par->chroma_location = location;
        return true;
    }
    if (name == NUT_INFO_COLOR_RANGE) {
        const int range = color_range_from_name(value.c_str());
        if (range >= 0 && par && par->codec_type == MEDIA_TYPE_VIDEO)
            par->color_range = range;
        return true;
    }
    return false;
}
} // namespace

// The demuxer owns the parameters and dictionaries of its streams and chapters. The publish
// functions below hand copies to the format context, so freeing them here leaves the context's own
// ones alone.
Demuxer::~Demuxer()
{
    for (InputStream &st : streams) {
        codec_parameters_free(&st.par);
        dict_free(&st.metadata);
    }
    for (InputChapter &ch : chapters)
        dict_free(&ch.metadata);
    dict_free(&metadata);
}

// Fills a local table set and stores it in tables_ as the last step, so a header that fails
// anywhere leaves tables_ as it was and read_header can try the next one. Each count is checked
// before it sizes a loop or is cast to a smaller type, because the checksum is judged only after
// the parsing.
int Demuxer::decode_main_header()
{
    PacketPayload p;
    int ret = get_packet(pb, NUT_MAIN_STARTCODE, &p);
    if (ret < 0) {
        log_message(log_ctx, LOG_ERROR, "main header checksum mismatch\n");
        return ret == -ENOMEM ? ret : ERR_INVALIDDATA;
    }
    ByteReader r(p.bytes.data(), p.bytes.size());
    NutTables t{};
    const uint64_t version = r.get_v();
    if (version < NUT_MIN_VERSION || version > NUT_MAX_VERSION) {
        log_message(log_ctx, LOG_ERROR, "Version %d not supported.\n",
                    static_cast<int>(std::min<uint64_t>(version, INT32_MAX)));
        return ERR_INVALIDDATA;
    }
    t.version = static_cast<int>(version);
    // The minor version is in the header only above the stable version. Reading it for an older
    // file would eat the stream count.
    if (t.version > NUT_STABLE_VERSION)
        t.minor_version = static_cast<int>(std::min<uint64_t>(r.get_v(), INT32_MAX));
    const uint64_t stream_count = r.get_v();
    if (stream_count < 1 || stream_count > NUT_MAX_STREAMS) {
        log_message(log_ctx, LOG_ERROR, "Error stream_count is (%" PRId64 ")\n",
                    clamp_log(stream_count));
        return ERR_INVALIDDATA;
    }
    t.stream_count = static_cast<int>(stream_count);
    const uint64_t max_distance = r.get_v();
    // An excessive distance is lowered to the cap and not refused. The value later limits how far
    // a frame may lie from its syncpoint.
    t.max_distance = static_cast<int64_t>(std::min<uint64_t>(max_distance, NUT_MAX_DISTANCE_CAP));
    if (max_distance > NUT_MAX_DISTANCE_CAP)
        log_message(log_ctx, LOG_DEBUG, "max_distance %d\n", static_cast<int>(t.max_distance));
    const uint64_t tb_count = r.get_v();
    // A time base takes at least two bytes, one for each number, so a count the packet cannot hold
    // is refused before the loop: 10 time bases need 20 bytes, and a forward_ptr of 20 or less
    // fails. The upper limit is tested first, which keeps 2 * tb_count from wrapping.
    if (tb_count < 1 || tb_count > NUT_MAX_TIME_BASES ||
        2 * tb_count >= static_cast<uint64_t>(p.forward_ptr)) {
        log_message(log_ctx, LOG_ERROR, "Error nut->time_base_count is (%" PRId64 ")\n",
                    clamp_log(tb_count));
        return ERR_INVALIDDATA;
    }
    for (uint64_t i = 0; i < tb_count; i++) {
        const uint64_t num = r.get_v(), den = r.get_v();
        if (num < 1 || num > kMaxTimeBaseValue) {
            log_message(log_ctx, LOG_ERROR, "Error nut->time_base[i].num is (%" PRId64 ")\n",
                        clamp_log(num));
            return ERR_INVALIDDATA;
        }
        if (den < 1 || den > kMaxTimeBaseValue) {
            log_message(log_ctx, LOG_ERROR, "Error nut->time_base[i].den is (%" PRId64 ")\n",
                        clamp_log(den));
            return ERR_INVALIDDATA;
        }
        // Only fractions in lowest terms pass: 1/25 is accepted, 2/50 is not.
        if (gcd64(static_cast<int64_t>(num), static_cast<int64_t>(den)) != 1) {
            log_message(log_ctx, LOG_ERROR, "invalid time base %d/%d\n", static_cast<int>(num),
                        static_cast<int>(den));
            return ERR_INVALIDDATA;
        }
        // The place in this vector is the time base id that stream headers, chapters, syncpoints
        // and the index refer to, so the file's order must be kept.
        t.time_base.push_back({static_cast<int>(num), static_cast<int>(den)});
    }
    ret = read_frame_codes(log_ctx, r, t.stream_count, t.frame_code);
    if (ret < 0)
        return ret;
    // Entry 0 is the empty header, with length 0 from the zeroed table. It stands for "nothing
    // elided", and it is the one entry left when the packet ends before the list.
    t.header_count = 1;
    if (r.remaining() > 0) {
        const uint64_t count = r.get_v();
        // The file does not count the empty entry 0, so one is added below. Refusing count ==
        // NUT_MAX_HEADERS keeps the total at NUT_MAX_HEADERS or less.
        if (count >= NUT_MAX_HEADERS) {
            log_message(log_ctx, LOG_ERROR, "Error nut->header_count is (%" PRId64 ")\n",
                        clamp_log(count));
            return ERR_INVALIDDATA;
        }
        t.header_count = static_cast<int>(count) + 1;
        // Bytes that all elision headers together may still take. With a budget of 100, lengths 60
        // and 50 fail at the second one, since 50 > 40.
        int budget = NUT_MAX_HEADER_BYTES;
        for (int i = 1; i < t.header_count; i++) {
            const uint64_t len = r.get_v();
            // A length of 0 is left to entry 0. The upper limit comes before the casts to int and
            // uint8_t below.
            if (len < 1 || len > NUT_MAX_HEADER_LEN) {
                log_message(log_ctx, LOG_ERROR, "Error nut->header_len[i] is (%" PRId64 ")\n",
                            clamp_log(len));
                return ERR_INVALIDDATA;
            }
            if (static_cast<int>(len) > budget) {
                log_message(log_ctx, LOG_ERROR, "invalid elision header %d : %d > %d\n", i,
                            static_cast<int>(len), budget);
                return ERR_INVALIDDATA;
            }
            budget -= static_cast<int>(len);
            t.header_len[i] = static_cast<uint8_t>(len);
            // The source is noted before skip moves the cursor, and the copy is made only when
            // skip reports that all len bytes were there.
            const uint8_t *src = r.cursor;
            if (!r.skip(len))
                break;
            std::copy_n(src, len, t.header[i]);
        }
    }
    // The flags exist only above the stable version and may be missing even then. Bits other than
    // these two are dropped.
    if (t.version > NUT_STABLE_VERSION && r.remaining() > 0)
        t.flags = static_cast<int>(r.get_v() & (NUT_BROADCAST | NUT_PIPE));
    // One test after the last field covers all the reads above: a packet that ended too early or
    // has a bad checksum is refused as a whole.
    if (r.overrun || !p.checksum_ok) {
        log_message(log_ctx, LOG_ERROR, "main header checksum mismatch\n");
        return ERR_INVALIDDATA;
    }
    tables_ = t;
    return 0;
}

// Reads one stream header into the stream it names. Parameters are written along the way, but the
// coding state and the defined mark are set at the end, so a header that fails leaves the stream
// undefined and a later copy of it can still fill it in.
int Demuxer::decode_stream_header()
{
    PacketPayload p;
    int ret = read_payload(pb, NUT_STREAM_STARTCODE, &p);
    if (ret < 0)
        return ret;
    ByteReader r(p.bytes.data(), p.bytes.size());
    const uint64_t id = r.get_v();
    // The range test comes first because id indexes streams. Refusing a stream that is already
    // defined means read_header counts each stream once, even when the file repeats its headers.
    if (id >= static_cast<uint64_t>(tables_.stream_count) || streams[id].defined) {
        log_message(log_ctx, LOG_ERROR, "Error stream_id is (%" PRId64 ")\n", clamp_log(id));
        return ERR_INVALIDDATA;
    }
    const int stream_id = static_cast<int>(id);
    InputStream &st = streams[stream_id];
    CodecParameters *par = st.par;
    const uint64_t cls = r.get_v();
    const uint64_t tag_len = r.get_v();
    uint32_t tag = 0;
    if (tag_len == 2)
        tag = static_cast<uint32_t>(r.get_byte() | (r.get_byte() << 8));
    else if (tag_len == 4)
        tag = static_cast<uint32_t>(r.get_u32be());
    else {
        log_message(log_ctx, LOG_ERROR, "Unsupported fourcc length %d\n",
                    static_cast<int>(std::min<uint64_t>(tag_len, INT32_MAX)));
        return ERR_INVALIDDATA;
    }
    // The four bytes were read high byte first, so the swap puts the first one in the lowest bits:
    // 'H' '2' '6' '4' comes in as 0x48323634 and becomes 0x34363248.
    if (tag_len == 4) // stored little-endian
        tag = __builtin_bswap32(tag);
    par->codec_tag = tag;
    switch (cls) {
    case NUT_CLASS_VIDEO: par->codec_type = MEDIA_TYPE_VIDEO; break;
    case NUT_CLASS_AUDIO: par->codec_type = MEDIA_TYPE_AUDIO; break;
    case NUT_CLASS_SUBTITLE: par->codec_type = MEDIA_TYPE_SUBTITLE; break;
    case NUT_CLASS_DATA: par->codec_type = MEDIA_TYPE_DATA; break;
    default:
        log_message(log_ctx, LOG_ERROR, "unknown stream class (%d)\n",
                    static_cast<int>(std::min<uint64_t>(cls, INT32_MAX)));
        return ERR_INVALIDDATA;
    }
    // An unknown tag is reported but does not fail the header. The stream keeps its tag and
    // delivers packets with CODEC_ID_NONE.
    par->codec_id = codec_id_for_tag(tag);
    if (par->codec_id == CODEC_ID_NONE)
        log_message(log_ctx, LOG_ERROR, "Unknown codec tag '0x%04x' for stream number %d\n", tag,
                    stream_id);
    StreamCoding &c = st.coding;
    const uint64_t tb_id = r.get_v();
    // The id indexes the main header's time bases below, so it must be checked against their
    // number and not against a fixed limit.
    if (tb_id >= tables_.time_base.size()) {
        log_message(log_ctx, LOG_ERROR, "Error stc->time_base_id is (%" PRId64 ")\n",
                    clamp_log(tb_id));
        return ERR_INVALIDDATA;
    }
    const uint64_t shift = r.get_v();
    if (shift > kMaxPtsShift) {
        log_message(log_ctx, LOG_ERROR, "Error stc->msb_pts_shift is (%" PRId64 ")\n",
                    clamp_log(shift));
        return ERR_INVALIDDATA;
    }
    const uint64_t max_pts_distance = r.get_v();
    const uint64_t delay = r.get_v();
    if (delay > kMaxDecodeDelay) {
        log_message(log_ctx, LOG_ERROR, "Error stc->decode_delay is (%" PRId64 ")\n",
                    clamp_log(delay));
        return ERR_INVALIDDATA;
    }
    // The value is not used, but it must be read for the extradata size to come next.
    r.get_v(); // stream flags
    const uint64_t extra = r.get_v();
    // The second test ties the size to the bytes left in the payload, so the copy from the cursor
    // stays inside it.
    if (extra > kMaxExtradata || extra > static_cast<uint64_t>(r.remaining())) {
        log_message(log_ctx, LOG_ERROR, "Error st->codecpar->extradata_size is (%" PRId64 ")\n",
                    clamp_log(extra));
        return ERR_INVALIDDATA;
    }
    ret = zm::detail::copy_extradata(&par->extradata, &par->extradata_size, r.cursor,
                                     static_cast<int>(extra));
    if (ret < 0)
        return ret;
    // copy_extradata reads from the cursor without moving it, so the bytes are passed over here
    // before the fields of the stream class.
    r.skip(extra);
    if (par->codec_type == MEDIA_TYPE_VIDEO) {
        const uint64_t w = r.get_v();
        if (w == 0 || w > INT32_MAX) {
            log_message(log_ctx, LOG_ERROR, "Error st->codecpar->width is (%" PRId64 ")\n",
                        clamp_log(w));
            return ERR_INVALIDDATA;
        }
        const uint64_t h = r.get_v();
        if (h == 0 || h > INT32_MAX) {
            log_message(log_ctx, LOG_ERROR, "Error st->codecpar->height is (%" PRId64 ")\n",
                        clamp_log(h));
            return ERR_INVALIDDATA;
        }
        const uint64_t sn = r.get_v(), sd = r.get_v();
        // Either both numbers are zero or neither is. 0/0 passes and is turned into 0/1 below,
        // while 0/1 or 1/0 in the file is refused.
        if ((sn == 0) != (sd == 0) || sn > INT32_MAX || sd > INT32_MAX) {
            log_message(log_ctx, LOG_ERROR, "invalid aspect ratio %d/%d\n",
                        static_cast<int>(std::min<uint64_t>(sn, INT32_MAX)),
                        static_cast<int>(std::min<uint64_t>(sd, INT32_MAX)));
            return ERR_INVALIDDATA;
        }
        // Read only to keep the reader in step with the packet. The value is not kept.
        r.get_v(); // colourspace type
        par->width = static_cast<int>(w);
        par->height = static_cast<int>(h);
        // 0/0 is how the file says "unknown", which is 0/1 everywhere else.
        st.sample_aspect_ratio = sd ? Rational{static_cast<int>(sn), static_cast<int>(sd)}
                                    : Rational{0, 1};
        par->sample_aspect_ratio = st.sample_aspect_ratio;
    } else if (par->codec_type == MEDIA_TYPE_AUDIO) {
        const uint64_t rate = r.get_v();
        if (rate == 0 || rate > INT32_MAX) {
            log_message(log_ctx, LOG_ERROR, "Error st->codecpar->sample_rate is (%" PRId64 ")\n",
                        clamp_log(rate));
            return ERR_INVALIDDATA;
        }
        r.get_v(); // sample rate denominator
        const uint64_t channels = r.get_v();
        if (channels == 0 || channels > INT32_MAX) {
            log_message(log_ctx, LOG_ERROR,
                        "Error st->codecpar->ch_layout.nb_channels is (%" PRId64 ")\n",
                        clamp_log(channels));
            return ERR_INVALIDDATA;
        }
        par->sample_rate = static_cast<int>(rate);
        // The header gives a number of channels but no speaker positions, so the order is left
        // unspecified. The old layout is released first, as an earlier header for this stream that
        // failed later on may have set one.
        layout_uninit(&par->ch_layout);
        par->ch_layout.order = CHANNEL_ORDER_UNSPEC;
        par->ch_layout.nb_channels = static_cast<int>(channels);
    }
    // Parameters may have been set by now, yet a failure here returns before st.defined, so the
    // stream still counts as missing.
    if (r.overrun || !p.checksum_ok) {
        log_message(log_ctx, LOG_ERROR, "stream header %d checksum mismatch\n", stream_id);
        return ERR_INVALIDDATA;
    }
    c.time_base_id = static_cast<int>(tb_id);
    c.time_base = tables_.time_base[tb_id];
    c.msb_pts_shift = static_cast<int>(shift);
    // The cap leaves room for arithmetic: decode_frame_header compares with the negated value.
    c.max_pts_distance = static_cast<int64_t>(std::min<uint64_t>(max_pts_distance, INT64_MAX / 4));
    c.decode_delay = static_cast<int>(delay);
    par->video_delay = c.decode_delay;
    st.defined = true;
    return 0;
}

// Picks where the items go. A stream id sends them to that stream whatever the chapter id is, a
// chapter id alone sends them to the chapter, and neither sends them to the file. Items with a
// meaning of their own are taken out on the way and the rest go into the chosen dictionary.
void Demuxer::apply_info_items(int stream_id_plus1, int64_t chapter_id, int64_t chapter_start,
                               int chapter_tb, int64_t chapter_len, Items &items)
{
    Dictionary **target = &metadata;
    bool *updated = &metadata_updated;
    if (chapter_id && !stream_id_plus1) {
        InputChapter ch;
        ch.id = chapter_id;
        ch.time_base = tables_.time_base[chapter_tb];
        ch.start = chapter_start;
        // A length that would carry the end past INT64_MAX is cut off there. The comparison is
        // written as a subtraction so that it cannot overflow itself.
        ch.end = chapter_len > INT64_MAX - chapter_start ? INT64_MAX : chapter_start + chapter_len;
        // A chapter id met before updates that chapter in place, so a repeated info packet does
        // not add a second one.
        auto it = std::find_if(chapters.begin(), chapters.end(),
                               [&](const InputChapter &c) { return c.id == chapter_id; });
        if (it == chapters.end()) {
            chapters.push_back(ch);
            // push_back may move the vector and with it the end iterator, so the iterator is taken
            // again. Nothing is added after this, which keeps the target pointer below good for
            // the whole loop.
            it = chapters.end() - 1;
        } else {
            it->time_base = ch.time_base;
            it->start = ch.start;
            it->end = ch.end;
        }
        it->updated = true;
        chapters_updated = true;
        target = &it->metadata;
        // Chapters carry their own flag, set above even when the packet has no items, so the loop
        // has nothing to mark.
        updated = nullptr;
    } else if (stream_id_plus1) {
        target = &streams[stream_id_plus1 - 1].metadata;
        updated = &streams[stream_id_plus1 - 1].metadata_updated;
    }
    for (auto &[name, value] : items) {
        if (name == "Disposition") {
            const int bit = disposition_bit(value);
            if (!bit) {
                log_message(log_ctx, LOG_INFO, "unknown disposition type '%s'\n", value.c_str());
                continue;
            }
            // Bits are added to those already set. A packet without a stream id gives the
            // disposition to every stream.
            if (stream_id_plus1)
                streams[stream_id_plus1 - 1].disposition |= bit;
            else
                for (InputStream &st : streams)
                    st.disposition |= bit;
            continue;
        }
        if (name == "r_frame_rate") {
            int num, den;
            // The division is between integers: 30000/1001 gives 29 and passes, 1999/2 gives 999
            // and passes, 1000/1 is dropped. The den > 0 test must stand before the division. A
            // rate that is not taken is still used up and does not become metadata.
            if (stream_id_plus1 && sscanf(value.c_str(), "%d/%d", &num, &den) == 2 && num >= 0 &&
                den > 0 && num / den < kMaxFrameRate)
                streams[stream_id_plus1 - 1].r_frame_rate = {num, den};
            continue;
        }
        // Applies to packets about a stream. In a file or chapter packet the same names are stored
        // as ordinary metadata.
        if (stream_id_plus1 && take_picture_property(name, value, streams[stream_id_plus1 - 1].par))
            continue;
        // These items name relations to other files and are left out of the metadata, whatever
        // their case.
        if (!strcasecmp(name.c_str(), "Uses") || !strcasecmp(name.c_str(), "Depends") ||
            !strcasecmp(name.c_str(), "Replaces"))
            continue;
        dict_set(target, key_from_file(name.c_str()), value.c_str(), 0);
        // Set only when an item reaches the dictionary, so a packet that held nothing but
        // dispositions or frame rates raises no metadata event.
        if (updated)
            *updated = true;
    }
}

// Gathers the items in a local list and applies them after the checksum has passed, so a damaged
// packet changes no metadata, chapter or stream.
int Demuxer::decode_info_header()
{
    PacketPayload p;
    int ret = read_payload(pb, NUT_INFO_STARTCODE, &p);
    if (ret < 0)
        return ret;
    ByteReader r(p.bytes.data(), p.bytes.size());
    const uint64_t id_plus1 = r.get_v();
    const int64_t chapter_id = r.get_s();
    const uint64_t start_t = r.get_v();
    const uint64_t length = r.get_v();
    const uint64_t count = r.get_v();
    // 0 stands for the file and n for stream n - 1, so equality is allowed: with 2 streams 0, 1
    // and 2 pass and 3 is refused.
    if (id_plus1 > static_cast<uint64_t>(tables_.stream_count)) {
        log_message(log_ctx, LOG_ERROR, "Error stream_id_plus1 is (%" PRId64 ")\n",
                    clamp_log(id_plus1));
        return ERR_INVALIDDATA;
    }
    const int stream_id_plus1 = static_cast<int>(id_plus1);
    const uint64_t tb_count = tables_.time_base.size();
    // One number carries both the time base id and the time. With 3 time bases, 100 means id 100 %
    // 3 = 1 and time 100 / 3 = 33. The main header guarantees at least one time base, so there is
    // no division by zero.
    const int chapter_tb = static_cast<int>(start_t % tb_count);
    const int64_t chapter_start = static_cast<int64_t>(start_t / tb_count);
    Items items;
    // The item count is not checked beforehand. A count that is too large ends the packet as
    // invalid once the reader runs out of bytes.
    for (uint64_t i = 0; i < count; i++) {
        std::string name, value;
        bool name_kept = false, value_kept = false;
        if (!r.get_str(kMaxInfoName, name, name_kept)) {
            log_message(log_ctx, LOG_ERROR, "get_str failed while decoding info header\n");
            return ERR_INVALIDDATA;
        }
        const int64_t type = r.get_s();
        bool have_value = false;
        // -1 is text, -2 is a type name followed by text, and other negative types are followed by
        // one more number. A type of zero or more has nothing behind it. Each form must be read in
        // full, even when its value is not wanted, or the next name would start in the wrong
        // place.
        if (type == -1 || type == -2) {
            std::string type_name = "UTF-8";
            bool type_kept = true;
            if (type == -2 && !r.get_str(kMaxInfoName, type_name, type_kept)) {
                log_message(log_ctx, LOG_ERROR, "get_str failed while decoding info header\n");
                return ERR_INVALIDDATA;
            }
            if (!r.get_str(kMaxInfoValue, value, value_kept)) {
                log_message(log_ctx, LOG_ERROR, "get_str failed while decoding info header\n");
                return ERR_INVALIDDATA;
            }
            // Only text survives: a -2 item with another type name is read and then dropped.
            have_value = value_kept && type_kept && type_name == "UTF-8";
        } else if (type < 0) {
            r.get_v(); // signed integer, timestamp or rational denominator
        }
        // Tested on every round so that a false item count stops at the end of the packet.
        if (r.overrun) {
            log_message(log_ctx, LOG_ERROR, "get_str failed while decoding info header\n");
            return ERR_INVALIDDATA;
        }
        if (have_value && name_kept)
            items.emplace_back(std::move(name), std::move(value));
    }
    if (!p.checksum_ok) {
        log_message(log_ctx, LOG_ERROR, "info header checksum mismatch\n");
        return ERR_INVALIDDATA;
    }
    // The packet itself was sound, so this returns 0 and read_next carries on behind it without a
    // resync.
    if (stream_id_plus1 && !streams[stream_id_plus1 - 1].defined) {
        log_message(log_ctx, LOG_WARNING, "invalid stream id %d for info packet\n",
                    stream_id_plus1 - 1);
        return 0;
    }
    apply_info_items(stream_id_plus1, chapter_id, chapter_start, chapter_tb,
                     static_cast<int64_t>(std::min<uint64_t>(length, INT64_MAX)), items);
    return 0;
}

// Expects the reader just behind the start code. Besides giving the time and back pointer, it
// resets the pts base of every defined stream, records the syncpoint and moves
// last_syncpoint_pos_, so callers that only want a timestamp change this state too.
int Demuxer::decode_syncpoint(int64_t *ts_out, int64_t *back_ptr_out)
{
    const int64_t pos = io_tell(pb) - NUT_STARTCODE_SIZE;
    PacketPayload &p = syncpoint_payload_;
    int ret = read_payload(pb, NUT_SYNCPOINT_STARTCODE, &p);
    if (ret < 0)
        return ret;
    ByteReader r(p.bytes.data(), p.bytes.size());
    const uint64_t t = r.get_v();
    const uint64_t back16 = r.get_v();
    const uint64_t tb_count = tables_.time_base.size();
    // The time base id and the time share one number, split as in decode_info_header.
    const int tb_id = static_cast<int>(t % tb_count);
    const auto pts = static_cast<int64_t>(t / tb_count);
    // The wall clock is present only in broadcast files. It is just logged, but a packet too short
    // to hold it fails the overrun test below.
    if (tables_.flags & NUT_BROADCAST) {
        const uint64_t wall = r.get_v();
        log_message(log_ctx, LOG_VERBOSE, "Syncpoint wallclock %" PRId64 "\n",
                    static_cast<int64_t>(wall / tb_count));
    }
    // A back pointer before the start of the file is as damaged as a bad checksum.
    if (r.overrun || !p.checksum_ok || back16 > static_cast<uint64_t>(pos) / 16) {
        log_message(log_ctx, LOG_ERROR, "sync point checksum mismatch\n");
        return ERR_INVALIDDATA;
    }
    const Rational tb = tables_.time_base[tb_id];
    // Frames that follow give their pts relative to last_pts, so each stream restarts from the
    // syncpoint's time in its own time base. Rounding goes down: time 1 at 1/30 is 33.3 ms and
    // becomes 33 at 1/1000.
    for (InputStream &st : streams)
        if (st.defined)
            st.coding.last_pts = rescale_q_rnd(pts, tb, st.coding.time_base, ROUND_DOWN);
    // The distance is stored in units of 16 bytes: at position 1000 a stored 3 gives 952. The test
    // above held it to pos / 16, so the result is never negative.
    const int64_t back_ptr = pos - 16 * static_cast<int64_t>(back16);
    const int64_t ts = rescale_q(pts, tb, TIME_BASE_Q);
    // Reading forward meets them in file order: the end is the place to look first.
    if (syncpoints_.empty() || syncpoints_.rbegin()->first < pos)
        syncpoints_.emplace_hint(syncpoints_.end(), pos, Syncpoint{pos, back_ptr, ts});
    else
        syncpoints_[pos] = Syncpoint{pos, back_ptr, ts};
    // decode_frame_header measures the distance of frames from here, and read_next starts its
    // resync search just behind it.
    last_syncpoint_pos_ = pos;
    if (ts_out)
        *ts_out = ts;
    if (back_ptr_out)
        *back_ptr_out = back_ptr;
    return 0;
}

// Reads the index from the end of the file: the last 12 bytes hold the distance back to the
// index's start code and the checksum. Key frames and the duration are stored only once the whole
// packet has passed, so a bad index changes neither. The reader is left elsewhere, and read_header
// seeks back afterwards.
int Demuxer::find_and_decode_index()
{
    const int64_t size = io_size(pb);
    // Also turns away a source whose size is unknown and reported as a negative number.
    if (size < kIndexTail + NUT_STARTCODE_SIZE)
        return ERR_INVALIDDATA;
    if (io_seek(pb, size - kIndexTail, IO_SEEK_SET) < 0)
        return ERR_INVALIDDATA;
    uint8_t tail[8];
    if (io_read(pb, tail, 8) != 8)
        return ERR_INVALIDDATA;
    ByteReader tr(tail, 8);
    const uint64_t index_ptr = tr.get_u64be();
    // The distance counts from the end of the file. It must cover at least the start code and the
    // tail, 8 + 12 = 20 bytes, and at most the whole file, which keeps the seek target from being
    // negative.
    if (index_ptr > static_cast<uint64_t>(size) || index_ptr < kIndexTail + NUT_STARTCODE_SIZE)
        return ERR_INVALIDDATA;
    if (io_seek(pb, size - static_cast<int64_t>(index_ptr), IO_SEEK_SET) < 0)
        return ERR_INVALIDDATA;
    uint8_t code[NUT_STARTCODE_SIZE];
    if (io_read(pb, code, NUT_STARTCODE_SIZE) != NUT_STARTCODE_SIZE)
        return ERR_INVALIDDATA;
    ByteReader cr(code, NUT_STARTCODE_SIZE);
    if (cr.get_u64be() != NUT_INDEX_STARTCODE)
        return ERR_INVALIDDATA;
    PacketPayload p;
    int ret = read_payload(pb, NUT_INDEX_STARTCODE, &p);
    if (ret < 0)
        return ret;
    ByteReader r(p.bytes.data(), p.bytes.size());
    const uint64_t tb_count = tables_.time_base.size();
    const uint64_t max_t = r.get_v();
    const Rational max_tb = tables_.time_base[max_t % tb_count];
    const auto max_pts = static_cast<int64_t>(max_t / tb_count);
    const uint64_t sp_count = r.get_v();
    // Each syncpoint takes at least one byte, so a count above the bytes left is false. The test
    // comes before the vectors are sized by it.
    if (sp_count > static_cast<uint64_t>(r.remaining())) {
        log_message(log_ctx, LOG_ERROR, "index checksum mismatch\n");
        return ERR_INVALIDDATA;
    }
    const int count = static_cast<int>(sp_count);
    std::vector<int64_t> sp_pos(static_cast<size_t>(count));
    uint64_t last = 0;
    for (int i = 0; i < count; i++) {
        const uint64_t delta = r.get_v();
        // Positions are coded as steps in units of 16 bytes. They must rise and stay inside the
        // file: with a size of 1600 the limit is 100, and after 90 a step of 11 is refused. As
        // last never passes the limit, the subtraction cannot wrap.
        if (delta < 1 || delta > (static_cast<uint64_t>(size) >> 4) - last) {
            log_message(log_ctx, LOG_ERROR, "index checksum mismatch\n");
            return ERR_INVALIDDATA;
        }
        last += delta;
        // Steps of 2 and 5 give 32 and 112. The real start code may lie up to 15 bytes further on,
        // which is why seek searches forward from the entry.
        sp_pos[static_cast<size_t>(i)] = static_cast<int64_t>(last) * 16;
    }
    std::vector<std::vector<KeyFrameEntry>> entries(streams.size());
    // One more than the syncpoints, because a run may put its closing flag just behind the last
    // one.
    std::vector<uint8_t> has_key(static_cast<size_t>(count) + 1);
    for (size_t s = 0; s < streams.size(); s++) {
        // Starting at -1 lets a first step of 1 mean pts 0, so 0 stays free as the mark for the
        // longer form below.
        int64_t last_pts = -1;
        // Each round reads one number that holds flags for several syncpoints, then the pts steps
        // for the flags that are set. Flags and steps alternate in the file, so the flags cannot
        // all be read first.
        for (int j = 0; j < count;) {
            uint64_t x = r.get_v();
            const bool run = x & 1;
            int n = j;
            x >>= 1;
            // A number with its lowest bit set is a run: the next bit is the flag, the rest is its
            // length, and one opposite flag closes it. 9 is binary 1001, so the flag is 0 and the
            // length 2, giving 0, 0, 1.
            if (run) {
                const bool flag = x & 1;
                x >>= 1;
                // Leaves room for the closing flag: the run may reach at most index count - 1, so
                // the flag behind it lands on index count at the latest.
                if (x >= static_cast<uint64_t>(count + 1 - n)) {
                    log_message(log_ctx, LOG_ERROR, "index overflow A %d + %" PRIu64 " >= %d\n", n,
                                x, count + 1);
                    return ERR_INVALIDDATA;
                }
                while (x--)
                    has_key[static_cast<size_t>(n++)] = flag;
                has_key[static_cast<size_t>(n++)] = !flag;
            } else {
                // Without the run bit the flags follow lowest first, and the highest set bit marks
                // the end. 12 becomes 6, binary 110, and gives 0, 1. A value of 1 would hold no
                // flags and 0 no end mark, so both are refused.
                if (x <= 1) {
                    log_message(log_ctx, LOG_ERROR, "index: x %" PRIu64 " is invalid\n", x);
                    return ERR_INVALIDDATA;
                }
                while (x != 1) {
                    if (n >= count + 1) {
                        log_message(log_ctx, LOG_ERROR, "index overflow B\n");
                        return ERR_INVALIDDATA;
                    }
                    has_key[static_cast<size_t>(n++)] = x & 1;
                    x >>= 1;
                }
            }
            // Flag j speaks of the stretch that begins at syncpoint j - 1. A set flag 0 has no
            // such syncpoint, and the lookup of sp_pos[j - 1] below would fall before the array.
            if (has_key[0]) {
                log_message(log_ctx, LOG_ERROR, "keyframe before first syncpoint in index\n");
                return ERR_INVALIDDATA;
            }
            for (; j < n && j < count; j++) {
                if (!has_key[static_cast<size_t>(j)])
                    continue;
                uint64_t a = r.get_v(), b = 0;
                // A plain step a puts the key frame at last_pts + a. A zero announces the longer
                // form a, b, where b moves the base further without moving this key frame. From
                // -1, a step of 5 gives pts 4; then 0, 3, 2 gives pts 7 and a base of 9.
                if (!a) {
                    a = r.get_v();
                    b = r.get_v();
                }
                // Half the range for last_pts and a quarter each for a and b keep last_pts + a + b
                // within int64_t. The test must stand before the sums.
                if (r.overrun || a > static_cast<uint64_t>(INT64_MAX / 4) ||
                    b > static_cast<uint64_t>(INT64_MAX / 4) || last_pts > INT64_MAX / 2) {
                    log_message(log_ctx, LOG_ERROR, "index checksum mismatch\n");
                    return ERR_INVALIDDATA;
                }
                entries[s].push_back(
                    {sp_pos[static_cast<size_t>(j - 1)], last_pts + static_cast<int64_t>(a)});
                last_pts += static_cast<int64_t>(a + b);
            }
            if (r.overrun) {
                log_message(log_ctx, LOG_ERROR, "index checksum mismatch\n");
                return ERR_INVALIDDATA;
            }
        }
    }
    if (!p.checksum_ok) {
        log_message(log_ctx, LOG_ERROR, "index checksum mismatch\n");
        return ERR_INVALIDDATA;
    }
    // From here on nothing can fail on account of the data, so the duration and the key frame
    // lists change together.
    duration = rescale_q(max_pts, max_tb, TIME_BASE_Q);
    for (size_t s = 0; s < streams.size(); s++)
        streams[s].index = std::move(entries[s]);
    return 0;
}

// Takes the time of the last readable syncpoint as the duration. It looks at the last 64 KiB first
// and doubles the stretch until a syncpoint turns up or the search has reached the end of the
// headers. It moves the reader and the streams' pts bases, so read_header seeks back to the first
// syncpoint afterwards.
void Demuxer::find_duration_by_scan()
{
    const int64_t size = io_size(pb);
    if (size <= header_end_pos)
        return;
    for (int64_t back = kDurationScanStep;; back *= 2) {
        int64_t pos = std::max(size - back, header_end_pos);
        int64_t last_ts = NOPTS;
        for (;;) {
            const int64_t ts = read_timestamp(-1, &pos, size);
            if (ts == NOPTS)
                break;
            last_ts = ts;
            // read_timestamp put the found position into pos. Without the step past it the same
            // syncpoint would be found again.
            pos++;
        }
        if (last_ts != NOPTS) {
            duration = last_ts;
            return;
        }
        // The stretch already began at the end of the headers, so a longer one would search the
        // same bytes again.
        if (size - back <= header_end_pos)
            return;
    }
}

// Goes through the file in order: a main header that decodes, a header for every stream, then info
// packets up to the first syncpoint. On success the reader stands just behind that syncpoint's
// start code and next_startcode_ names it, which is the state read_next expects.
int Demuxer::read_header()
{
    try {
        int64_t pos = 0;
        for (;;) {
            pos = find_startcode(pb, NUT_MAIN_STARTCODE, pos);
            if (pos < 0) {
                log_message(log_ctx, LOG_ERROR, "No main startcode found.\n");
                return ERR_INVALIDDATA;
            }
            const int ret = decode_main_header();
            if (ret == -ENOMEM)
                return ret;
            if (ret >= 0)
                break;
            // Moves past the start code of the damaged header, so that the search finds a later
            // copy instead of the same one.
            pos++;
        }
        streams.resize(static_cast<size_t>(tables_.stream_count));
        // Every stream gets its parameters before the first stream header, because
        // decode_stream_header writes through par and the headers may come in any order.
        for (InputStream &st : streams) {
            st.par = codec_parameters_alloc();
            if (!st.par)
                return -ENOMEM;
        }
        // Counts headers that decoded, not headers met. Damaged or repeated ones are passed over
        // until each stream has one or the file ends.
        for (int found = 0; found < tables_.stream_count;) {
            if (find_startcode(pb, NUT_STREAM_STARTCODE, -1) < 0) {
                log_message(log_ctx, LOG_ERROR, "Not all stream headers found.\n");
                return ERR_INVALIDDATA;
            }
            const int ret = decode_stream_header();
            if (ret == -ENOMEM)
                return ret;
            if (ret >= 0)
                found++;
        }
        for (;;) {
            const uint64_t code = find_any_startcode(pb, -1);
            if (!code) {
                log_message(log_ctx, LOG_ERROR, "EOF before video frames\n");
                return ERR_INVALIDDATA;
            }
            if (code == NUT_SYNCPOINT_STARTCODE) {
                // The first syncpoint ends the headers. Its position is saved because the index
                // and the duration scan move the reader.
                const int64_t sp = io_tell(pb) - NUT_STARTCODE_SIZE;
                header_end_pos = sp;
                last_syncpoint_pos_ = sp;
                if (pb->seekable & IO_SEEKABLE_NORMAL) {
                    if (find_and_decode_index() < 0) {
                        log_message(log_ctx, LOG_WARNING, "no index at the end\n");
                        // INT64_MIN marks a duration that is not set. The scan is the fallback for
                        // a file whose index is missing or damaged.
                        if (duration == INT64_MIN)
                            find_duration_by_scan();
                    }
                }
                // Back to just behind the start code, where decode_syncpoint expects to begin.
                // next_startcode_ tells read_next that the code itself has been read.
                if (io_seek(pb, sp + NUT_STARTCODE_SIZE, IO_SEEK_SET) < 0)
                    return ERR_INVALIDDATA;
                next_startcode_ = NUT_SYNCPOINT_STARTCODE;
                break;
            }
            if (code == NUT_INFO_STARTCODE) {
                // A damaged info packet costs only its metadata, so the loop goes on to the next
                // start code. Only a lack of memory ends it.
                if (decode_info_header() == -ENOMEM)
                    return -ENOMEM;
            } else if (skip_packet(pb, code) < 0) {
                continue;
            }
        }
        return 0;
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
}

// Starts from the defaults of the frame code's table entry and reads from the file the fields that
// the flags call for. The order of the reads is the order of the fields in the file and cannot be
// changed. The outputs are set on success only, while the stream's last_pts is already updated
// before the final size test.
int Demuxer::decode_frame_header(int64_t pos, int frame_code, int64_t *pts_out, int *stream_out,
                                 int *header_idx_out, int64_t *size_out, int64_t *flags_out)
{
    const bool pipe = tables_.flags & NUT_PIPE;
    // A frame must start within max_distance of the last syncpoint. One further away means a
    // syncpoint was missed or a size was wrong, so the error makes read_next resync. Pipe files
    // are not held to this.
    if (!pipe && pos > last_syncpoint_pos_ + tables_.max_distance) {
        log_message(log_ctx, LOG_ERROR,
                    "Last frame must have been damaged %" PRId64 " > %" PRId64 " + %d\n", pos,
                    last_syncpoint_pos_, static_cast<int>(tables_.max_distance));
        return ERR_INVALIDDATA;
    }
    const FrameCode &fc = tables_.frame_code[frame_code];
    int64_t flags = fc.flags;
    if (flags & FLAG_INVALID)
        return ERR_INVALIDDATA;
    uint64_t v;
    auto get = [&](uint64_t *out) { return io_get_v(pb, out) < 0 ? ERR_INVALIDDATA : 0; };
    if (flags & FLAG_CODED) {
        if (get(&v) < 0)
            return ERR_INVALIDDATA;
        // The coded flags flip the table's flags and do not replace them: a bit set in both ends
        // up cleared.
        flags ^= static_cast<int64_t>(v & 0xFFFFFFFF);
    }
    uint64_t stream_id = static_cast<uint64_t>(fc.stream_id);
    if ((flags & FLAG_STREAM_ID) && get(&stream_id) < 0)
        return ERR_INVALIDDATA;
    // The id may come from the file, so it is checked here before it indexes streams.
    if (stream_id >= static_cast<uint64_t>(tables_.stream_count) || !streams[stream_id].defined) {
        log_message(log_ctx, LOG_ERROR, "Error *stream_id is (%" PRId64 ")\n",
                    clamp_log(stream_id));
        return ERR_INVALIDDATA;
    }
    StreamCoding &c = streams[stream_id].coding;
    int64_t pts;
    // The pts is either coded, and then completed with the help of last_pts, or a fixed step from
    // the table added to last_pts. Both depend on the previous frame of the stream or on the last
    // syncpoint.
    if (flags & FLAG_CODED_PTS) {
        if (get(&v) < 0)
            return ERR_INVALIDDATA;
        if (v > static_cast<uint64_t>(INT64_MAX / 2))
            return ERR_INVALIDDATA;
        pts = coded_pts_to_pts(v, c.msb_pts_shift, c.last_pts);
    } else {
        if (__builtin_add_overflow(c.last_pts, fc.pts_delta, &pts))
            return ERR_INVALIDDATA;
    }
    uint64_t size_msb = 0;
    if ((flags & FLAG_SIZE_MSB) && get(&size_msb) < 0)
        return ERR_INVALIDDATA;
    // The value is not used. Reading it brings the reader to the next field.
    if ((flags & FLAG_MATCH_TIME) && get(&v) < 0)
        return ERR_INVALIDDATA;
    uint64_t header_idx = static_cast<uint64_t>(fc.header_idx);
    if ((flags & FLAG_HEADER_IDX) && get(&header_idx) < 0)
        return ERR_INVALIDDATA;
    uint64_t reserved = static_cast<uint64_t>(fc.reserved_count);
    if ((flags & FLAG_RESERVED) && get(&reserved) < 0)
        return ERR_INVALIDDATA;
    // Reserved fields are read and dropped. The count may come from the file, but a false one ends
    // when the data does.
    for (uint64_t i = 0; i < reserved; i++)
        if (io_get_v(pb, &v) < 0) {
            log_message(log_ctx, LOG_ERROR, "reached EOF while decoding frame header\n");
            return ERR_INVALIDDATA;
        }
    if (header_idx >= static_cast<uint64_t>(tables_.header_count)) {
        log_message(log_ctx, LOG_ERROR, "header_idx invalid\n");
        return ERR_INVALIDDATA;
    }
    int64_t size;
    // The full size is size_mul * size_msb + size_lsb: 64 * 10 + 5 = 645. Every step is checked
    // for overflow, and the result must fit an int, since packets are sized in int.
    if (size_msb > static_cast<uint64_t>(INT32_MAX) ||
        __builtin_mul_overflow(fc.size_mul, static_cast<int64_t>(size_msb), &size) ||
        __builtin_add_overflow(size, fc.size_lsb, &size) || size > INT32_MAX)
        return ERR_INVALIDDATA;
    // Large frames are stored whole, so any header index is replaced by the empty entry 0. The
    // test uses the full size and so must come before the subtraction.
    if (size > NUT_MAX_ELIDED_FRAME)
        header_idx = 0;
    // What remains is the number of bytes in the file: 645 with an elided header of 3 leaves 642.
    // A frame shorter than its header turns negative and is refused below.
    size -= tables_.header_len[header_idx];
    if (flags & FLAG_CHECKSUM) {
        if (io_skip(pb, NUT_CHECKSUM_SIZE) < 0)
            return ERR_INVALIDDATA;
    } else {
        // A frame without a checksum has to be plausible: at most twice max_distance long, unless
        // the file is a pipe, and with a pts no further from the last one than the stream header
        // allows.
        int64_t distance;
        if ((!pipe && size > 2 * tables_.max_distance) ||
            __builtin_sub_overflow(pts, c.last_pts, &distance) || distance > c.max_pts_distance ||
            distance < -c.max_pts_distance) {
            log_message(log_ctx, LOG_ERROR, "frame size > 2max_distance and no checksum\n");
            return ERR_INVALIDDATA;
        }
    }
    // Stored here, before decode_frame chooses whether to drop the frame, so that the next frame's
    // step counts from the right pts even after a discarded one.
    c.last_pts = pts;
    c.last_flags = flags;
    if (size < 0)
        return ERR_INVALIDDATA;
    *pts_out = pts;
    *stream_out = static_cast<int>(stream_id);
    *header_idx_out = static_cast<int>(header_idx);
    *size_out = size;
    *flags_out = flags;
    return 0;
}

namespace {
// Appends up to `size` bytes of frame data. Memory grows with the data that arrives, so a size
// that a damaged file claims costs no more than the file holds; a short read shrinks the packet
// and returns 1.
constexpr int64_t kFrameChunk = 1 << 20;

// Returns 0 when all the bytes arrived, 1 when the data ended early and a negative error
// otherwise. From an empty packet, 5 MiB arrive in pieces of 1, 1, 2 and 1 MiB. A size of zero or
// less adds nothing.
int append_frame_data(IOContext *pb, Packet *pkt, int64_t size)
{
    constexpr int64_t kChunk = kFrameChunk;
    while (size > 0) {
        // Doubling keeps the copies of a growing packet linear in its size.
        const int n = static_cast<int>(std::min(size, std::max<int64_t>(kChunk, pkt->size)));
        // packet_grow changes pkt->size, so the place where the new bytes go is noted before it.
        const int old = pkt->size;
        int ret = packet_grow(pkt, n);
        if (ret < 0)
            return ret;
        const int got = io_read(pb, pkt->data + old, n);
        // The end of the file counts as a read of zero bytes, so the frame is cut at what came
        // before. Other errors are passed on.
        if (got < 0 && got != ERR_EOF)
            return got;
        if (got < n) {
            packet_shrink(pkt, old + std::max(got, 0));
            return 1;
        }
        size -= n;
    }
    return 0;
}
} // namespace

// The usual frame: the packet already has room for all of it behind the elided header.
int Demuxer::read_frame_in_place(Packet *pkt, int elided, int64_t size)
{
    // Nothing to read: the packet consists of the elided header alone.
    if (size <= 0)
        return 0;
    const int got = io_read(pb, pkt->data + elided, static_cast<int>(size));
    if (got < 0 && got != ERR_EOF)
        return got;
    // A short read ends the frame where the data ends.
    packet_shrink(pkt, elided + std::max(got, 0));
    // True becomes 1, the same sign for a cut-off frame that append_frame_data gives.
    return got < size;
}

// Side data first when the frame has some, then the frame data appended as it arrives.
int Demuxer::read_side_data_and_frame(Packet *pkt, int elided, int64_t size, bool side_data)
{
    // Cuts the packet down to the elided header, because the reads below append at pkt->size.
    packet_shrink(pkt, elided);
    if (side_data) {
        // read_sm_data gets the size by address, since the side data is part of the frame's size.
        // What it leaves there is the length of the frame data.
        const int ret = read_sm_data(pkt, &size);
        if (ret < 0)
            return ret == -ENOMEM ? ret : ERR_INVALIDDATA;
    }
    return append_frame_data(pb, pkt, size);
}

// Returns 0 with a filled packet, 1 for a frame that was passed over, and a negative error
// otherwise. read_next depends on the difference: it goes on after 1 and resyncs after most
// errors.
int Demuxer::decode_frame(int64_t pos, int frame_code, Packet *pkt)
{
    int64_t pts, size, flags;
    int stream_id, header_idx;
    int ret = decode_frame_header(pos, frame_code, &pts, &stream_id, &header_idx, &size, &flags);
    if (ret < 0)
        return ret;
    InputStream &st = streams[static_cast<size_t>(stream_id)];
    const bool key = flags & FLAG_KEY;
    // After a seek each stream drops its frames until its first key frame, which clears the mark
    // and is delivered itself, unless the discard level rules it out.
    if (key)
        st.skip_to_key = false;
    // The levels build on each other. For NUT_DISCARD_BIDIR a frame counts as such when its pts
    // lies below the highest one seen: of the pts 0, 3, 1 the frame with 1 is dropped.
    const bool discard = (st.discard >= NUT_DISCARD_NONKEY && !key) ||
                         (st.discard >= NUT_DISCARD_BIDIR && pts < st.last_ref_pts) ||
                         st.discard >= NUT_DISCARD_ALL || st.skip_to_key;
    st.last_ref_pts = std::max(st.last_ref_pts, pts);
    if (discard) {
        // The data must be passed over even for an unwanted frame, as the next frame code lies
        // right behind it.
        if (io_skip(pb, size) < 0)
            return ERR_EOF;
        return 1;
    }
    const int elided = tables_.header_len[header_idx];
    const int64_t header_end = io_tell(pb);
    // Room for the frame data up front, so that appending it copies nothing: a chunk, or for
    // larger frames as much as the file still holds.
    int64_t room = std::clamp<int64_t>(size, 0, kFrameChunk);
    // The claimed size is trusted only as far as the file can back it. When the size of the file
    // is unknown, one chunk stays the limit and the rest grows as data arrives. The cap at INT_MAX
    // / 2 keeps the sum with the elided header within an int.
    if (size > kFrameChunk) {
        const int64_t file_size = io_size(pb);
        if (file_size > header_end)
            room = std::clamp<int64_t>(std::min(size, file_size - header_end), room, INT_MAX / 2);
    }
    const int payload = elided + static_cast<int>(room);
    // With a format context the packet is made through its own helper. A Demuxer used without one
    // makes a plain packet.
    ret = context ? zm::detail::demux_packet_new(context, pkt, payload) : packet_new(pkt, payload);
    if (ret < 0)
        return ret;
    // The file leaves out these first bytes of the frame, so they are put back in front of the
    // data read from it.
    std::copy_n(tables_.header[header_idx], elided, pkt->data);
    pkt->pos = header_end;
    const bool side_data = flags & FLAG_SM_DATA;
    // Reading in place needs room for the whole frame. Side data, or a size beyond the room, takes
    // the path that appends.
    ret = side_data || size != room ? read_side_data_and_frame(pkt, elided, size, side_data)
                                    : read_frame_in_place(pkt, elided, size);
    if (ret < 0) {
        // A failed read must not leave a half-filled packet with the caller, who may pass the same
        // one in again.
        packet_unref(pkt);
        return ret;
    }
    pkt->stream_index = stream_id;
    if (key)
        pkt->flags |= PKT_FLAG_KEY;
    // A frame cut off by the end of the file is not the frame its header announced.
    if (ret > 0)
        pkt->flags |= PKT_FLAG_CORRUPT;
    pkt->pts = pts;
    return 0;
}

// Turns a failed allocation in the containers into an error code, so that no exception gets out to
// the format layer, and releases what the packet held.
int Demuxer::read_packet(Packet *pkt)
{
    try {
        return read_next(pkt);
    } catch (const std::bad_alloc &) {
        packet_unref(pkt);
        return -ENOMEM;
    }
}

// Each round takes one item from the file: a packet behind a start code or a frame behind a
// one-byte frame code. Headers and metadata are dealt with on the way until a frame is ready.
// Damage leads to the resync at the bottom, which hands the start code it finds to the next round.
int Demuxer::read_next(Packet *pkt)
{
    for (;;) {
        int64_t pos = io_tell(pb);
        uint64_t code = 0;
        int frame_code = -1;
        // The header, a seek or a resync has already read this start code. The position is moved
        // back to where it began, and the mark is cleared so that it serves once.
        if (next_startcode_) {
            pos -= NUT_STARTCODE_SIZE;
            code = next_startcode_;
            next_startcode_ = 0;
        } else {
            if (io_at_end(pb))
                return ERR_EOF;
            uint8_t b;
            if (io_read(pb, &b, 1) != 1)
                return ERR_EOF;
            // This byte opens a start code and cannot be a frame code. Seven more bytes, high byte
            // first, complete the 64-bit code that the switch compares.
            if (b == NUT_STARTCODE_BYTE) {
                uint8_t rest[7];
                const int got = io_read(pb, rest, 7);
                code = b;
                for (int i = 0; i < std::max(got, 0); i++)
                    code = (code << 8) | rest[i];
                if (got != 7)
                    code = 1; // no start code
            } else {
                frame_code = b;
            }
        }
        int ret = 0;
        if (frame_code < 0) {
            switch (code) {
            case NUT_MAIN_STARTCODE:
            case NUT_STREAM_STARTCODE:
            case NUT_INDEX_STARTCODE: ret = skip_packet(pb, code); break;
            case NUT_INFO_STARTCODE: ret = decode_info_header(); break;
            case NUT_SYNCPOINT_STARTCODE:
                ret = decode_syncpoint(nullptr, nullptr);
                if (ret >= 0) {
                    // A frame follows a syncpoint directly, so its code is read here without a
                    // look for a start code. The position moves to the frame, because decode_frame
                    // measures its distance from the syncpoint just read.
                    pos = io_tell(pb);
                    uint8_t b;
                    if (io_read(pb, &b, 1) != 1)
                        return ERR_EOF;
                    frame_code = b;
                }
                break;
            default: ret = ERR_INVALIDDATA; break;
            }
            if (ret == -ENOMEM)
                return ret;
            // The packet held no frame, so the next item is read.
            if (ret >= 0 && frame_code < 0)
                continue;
        }
        if (ret >= 0) {
            ret = decode_frame(pos, frame_code, pkt);
            if (ret == 0)
                return 0;
            // No resync can help against these two. Any other error counts as damage in the file.
            if (ret == -ENOMEM || ret == ERR_EOF)
                return ret;
            if (ret > 0)
                continue; // skipped
        }
        log_message(log_ctx, LOG_DEBUG, "syncing from %" PRId64 "\n", pos);
        // The search starts behind the last good syncpoint and not at the damage, because a frame
        // with a false size may have swallowed start codes. With a syncpoint at 1000 and an error
        // noticed at 5000, it begins at 1001. The last resync position moves it on when the same
        // stretch fails again, so the loop cannot find one start code forever.
        const uint64_t found =
            find_any_startcode(pb, std::max(last_syncpoint_pos_, last_resync_pos_) + 1);
        last_resync_pos_ = io_tell(pb);
        if (!found)
            return ERR_INVALIDDATA;
        log_message(log_ctx, LOG_DEBUG, "sync\n");
        next_startcode_ = found;
    }
}

// Finds the first syncpoint at or after *pos that decodes, puts its position into *pos and returns
// its time in TIME_BASE_Q units, or its back pointer when stream_index is -2. On NOPTS *pos stays
// as it was. Each syncpoint decoded on the way is also recorded in syncpoints_, which
// find_syncpoint and seek rely on.
int64_t Demuxer::read_timestamp(int stream_index, int64_t *pos, int64_t pos_limit)
{
    int64_t from = *pos;
    for (;;) {
        const int64_t sp = find_startcode(pb, NUT_SYNCPOINT_STARTCODE, from);
        if (sp < 0) {
            log_message(log_ctx, LOG_ERROR, "read_timestamp failed.\n");
            return NOPTS;
        }
        // The limit is for the start of the syncpoint and includes pos_limit itself. A negative
        // limit means none.
        if (pos_limit >= 0 && sp > pos_limit)
            return NOPTS;
        int64_t ts, back_ptr;
        int ret;
        try {
            ret = decode_syncpoint(&ts, &back_ptr);
        } catch (const std::bad_alloc &) {
            return NOPTS;
        }
        if (ret < 0) {
            // A damaged syncpoint is passed by one byte and the search goes on, so damage does not
            // end a seek or the duration scan.
            from = sp + 1;
            continue;
        }
        *pos = sp;
        log_message(log_ctx, LOG_DEBUG, "read_timestamp(X,%d,%" PRId64 ",%" PRId64 ")\n",
                    stream_index, sp, pos_limit);
        log_message(log_ctx, LOG_DEBUG, "return %" PRId64 " %" PRId64 "\n", ts, back_ptr);
        return stream_index == -2 ? back_ptr : ts;
    }
}

// The last syncpoint at or before a time in microseconds (the first one when none is). Known
// syncpoints narrow the range, a bisection over byte positions narrows it further, and a walk over
// the last stretch finds the neighbours.
const Demuxer::Syncpoint *Demuxer::find_syncpoint(int64_t target)
{
    // lo is the end of the headers or a syncpoint at or before the target. hi is the end of the
    // file or a syncpoint after the target, and is negative while unknown, in which case the
    // bisection is left out.
    int64_t lo = header_end_pos, hi = io_size(pb);
    for (const auto &[pos, sp] : syncpoints_) {
        if (sp.ts <= target)
            lo = std::max(lo, pos);
        else if (hi < 0 || pos < hi)
            hi = pos;
    }
    // Below this width the walk at the end is used. It reads every syncpoint from lo on, so the
    // range it starts from should be short.
    const int64_t close_enough = 2 * tables_.max_distance + NUT_STARTCODE_SIZE;
    while (hi > lo && hi - lo > close_enough) {
        const int64_t mid = lo + (hi - lo) / 2;
        int64_t at = mid;
        // A syncpoint strictly inside the range, so that every step narrows it.
        const int64_t ts = read_timestamp(-1, &at, hi - 1);
        // No syncpoint starts between mid and hi, so the upper half is empty. Otherwise the one
        // found becomes a new bound: between 0 and 100000, one at 52000 moves lo there when it is
        // not later than the target, and hi when it is.
        if (ts == NOPTS)
            hi = mid;
        else if (ts <= target)
            lo = at;
        else
            hi = at;
    }
    // The walk starts at lo itself and stops at the first syncpoint later than the target, so
    // before ends as the last one that is not.
    const Syncpoint *before = nullptr, *after = nullptr;
    int64_t scan = lo;
    for (;;) {
        const int64_t ts = read_timestamp(-1, &scan, -1);
        if (ts == NOPTS)
            break;
        // read_timestamp has just entered the syncpoint at scan, so this finds it and adds none.
        // Map elements stay in place when others are added, which lets before and after point at
        // them across later rounds.
        const Syncpoint &sp = syncpoints_[scan];
        if (ts > target) {
            after = &sp;
            break;
        }
        before = &sp;
        scan++;
    }
    log_message(log_ctx, LOG_DEBUG, "%" PRIu64 "-%" PRIu64 " %" PRId64 "-%" PRId64 "\n",
                static_cast<uint64_t>(lo), static_cast<uint64_t>(std::max<int64_t>(scan, 0)),
                before ? before->ts : int64_t{0}, after ? after->ts : int64_t{0});
    // Null only when the walk found no readable syncpoint at all.
    return before ? before : after;
}

// Takes a timestamp in the stream's time base and picks a position from the key frame index, or
// from the syncpoints when the stream has no index. It leaves the reader behind a syncpoint's
// start code with next_startcode_ set, and reading then drops frames until each stream reaches a
// key frame.
int Demuxer::seek(int stream_index, int64_t timestamp, int flags)
{
    if (tables_.flags & NUT_PIPE)
        return -ENOSYS;
    if (stream_index < 0 || static_cast<size_t>(stream_index) >= streams.size())
        return -EINVAL;
    constexpr int kBackward = 1;
    const InputStream &st = streams[static_cast<size_t>(stream_index)];
    int64_t pos;
    try {
        if (!st.index.empty()) {
            auto lookup = [&](bool backward) -> const KeyFrameEntry * {
                const auto &ix = st.index;
                if (backward) {
                    // upper_bound gives the first entry later than the timestamp, so the one
                    // before it is the last at or before. With key frames at 0, 40 and 80, a seek
                    // to 50 gives 40 backward and 80 forward. The search needs the entries sorted
                    // by time, which the index decoder ensures by adding only steps of zero or
                    // more.
                    auto it = std::upper_bound(ix.begin(), ix.end(), timestamp,
                                               [](int64_t t, const auto &e) { return t < e.ts; });
                    return it == ix.begin() ? nullptr : &*(it - 1);
                }
                auto it = std::lower_bound(ix.begin(), ix.end(), timestamp,
                                           [](const auto &e, int64_t t) { return e.ts < t; });
                return it == ix.end() ? nullptr : &*it;
            };
            const bool backward = flags & kBackward;
            const KeyFrameEntry *e = lookup(backward);
            // Nothing lies in the wanted direction, so the other one is tried: a forward seek past
            // the last key frame lands on the last key frame.
            if (!e)
                e = lookup(!backward);
            if (!e)
                return -1;
            pos = e->pos;
        } else {
            // Syncpoint times are kept in TIME_BASE_Q, so the target is converted before the
            // comparison.
            const int64_t target = rescale_q(timestamp, st.coding.time_base, TIME_BASE_Q);
            const Syncpoint *chosen = find_syncpoint(target);
            if (!chosen)
                return -1;
            if (!(flags & kBackward)) {
                // Forward: the first later syncpoint whose key frames all lie after that one.
                const int64_t found = chosen->pos;
                // read_timestamp moves scan to the syncpoint it finds and the loop steps one byte
                // past it. When no later one fits, the syncpoint chosen above is kept.
                for (int64_t scan = found + 1;; scan++) {
                    const int64_t back_ptr = read_timestamp(-2, &scan, -1);
                    if (back_ptr == NOPTS)
                        break;
                    // Back pointers are stored in units of 16 bytes.
                    if (back_ptr - kBackPtrSlack > found) {
                        chosen = &syncpoints_[scan];
                        break;
                    }
                }
            }
            // Reading starts where the back pointer leads, not at the chosen syncpoint, so that
            // the key frames needed for the target are met. The pointer is rounded to 16 bytes,
            // hence the slack, and the result is held at 0.
            pos = std::max<int64_t>(chosen->back_ptr - kBackPtrSlack, 0);
        }
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
    log_message(log_ctx, LOG_DEBUG, "SEEKTO: %" PRId64 "\n", pos);
    const int64_t sp = find_startcode(pb, NUT_SYNCPOINT_STARTCODE, pos);
    log_message(log_ctx, LOG_DEBUG, "SP: %" PRId64 "\n", sp);
    if (sp < 0)
        return ERR_INVALIDDATA;
    // Only reported. Reading starts at the syncpoint found, even when it lies further on than
    // expected.
    if (sp < pos || sp > pos + kBackPtrSlack)
        log_message(log_ctx, LOG_ERROR, "no syncpoint at backptr pos\n");
    next_startcode_ = NUT_SYNCPOINT_STARTCODE;
    last_syncpoint_pos_ = sp;
    // All streams jump, not just the one asked for. The highest pts is reset too, or every frame
    // after a seek back would look like one below it and be dropped at NUT_DISCARD_BIDIR.
    for (InputStream &s : streams) {
        s.skip_to_key = true;
        s.last_ref_pts = INT64_MIN;
    }
    return 0;
}

} // namespace zm::nut

// ---- the "nut" demuxer ----

namespace {

using zm::nut::Demuxer;

// The duration came from timestamps.
constexpr int kDurationFromPts = 0;

// Owns the Demuxer, which nut_read_header makes and nut_read_close deletes.
struct NutDemuxPrivate {
    Demuxer *impl;
};

// Null before nut_read_header and after nut_read_close, so the callers test it.
Demuxer *impl_of(FormatContext *s)
{
    return static_cast<NutDemuxPrivate *>(s->priv_data)->impl;
}

int nut_probe(const ProbeData *pd)
{
    uint64_t state = 0;
    // The whole code must lie before the last byte.
    for (int i = 0; i < pd->buf_size - 1; i++) {
        // The shift pushes the oldest byte out, so state holds the last eight bytes and a start
        // code is found at any offset.
        state = (state << 8) | pd->buf[i];
        if (state == NUT_MAIN_STARTCODE)
            return SCORE_CERTAIN;
    }
    return 0;
}

int copy_dictionary(Dictionary **dst, const Dictionary *src)
{
    // An empty source leaves the target untouched and counts as success. Callers that want the old
    // entries gone free the target first.
    return src ? dict_copy(dst, src, 0) : 0;
}

// Chapters met for the first time or given anew by an info packet.
int publish_chapters(FormatContext *s, Demuxer *d)
{
    // Asked after every packet: the list is walked only when an info packet changed it.
    if (!d->chapters_updated)
        return 0;
    d->chapters_updated = false;
    for (zm::nut::InputChapter &in : d->chapters) {
        if (!in.updated)
            continue;
        in.updated = false;
        Chapter *ch = new_chapter(s, in.id, in.time_base, in.start, in.end, nullptr);
        if (!ch) {
            log_message(s, LOG_ERROR, "Could not create chapter.\n");
            return -ENOMEM;
        }
        // Whatever metadata the chapter already has is dropped first, so the copy replaces it and
        // does not add to it.
        dict_free(&ch->metadata);
        const int ret = copy_dictionary(&ch->metadata, in.metadata);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Creates the context's streams in the demuxer's order. The read, seek and metadata functions use
// one index for both lists, so this order must be kept.
int publish_streams(FormatContext *s, Demuxer *d)
{
    for (zm::nut::InputStream &in : d->streams) {
        Stream *st = new_stream(s);
        if (!st)
            return -ENOMEM;
        int ret = codec_parameters_copy(st->codecpar, in.par);
        if (ret < 0)
            return ret;
        st->time_base = in.coding.time_base;
        st->wrap_bits = 63;
        st->sample_aspect_ratio = in.sample_aspect_ratio;
        st->r_frame_rate = in.r_frame_rate;
        st->disposition = in.disposition;
        if ((ret = copy_dictionary(&st->metadata, in.metadata)) < 0)
            return ret;
        // Gives the format layer the key frames from the file's index. The list is empty when no
        // index was found.
        for (const auto &e : in.index)
            index_add(st, e.pos, e.ts, 0, 0, INDEX_FLAG_KEYFRAME);
    }
    const int ret = publish_chapters(s, d);
    if (ret < 0)
        return ret;
    return copy_dictionary(&s->metadata, d->metadata);
}

int nut_read_close(FormatContext *s)
{
    auto *priv = static_cast<NutDemuxPrivate *>(s->priv_data);
    delete priv->impl;
    // Cleared so that impl_of yields null and a second close deletes nothing.
    priv->impl = nullptr;
    return 0;
}

int nut_read_header(FormatContext *s)
{
    auto *priv = static_cast<NutDemuxPrivate *>(s->priv_data);
    priv->impl = new (std::nothrow) Demuxer;
    if (!priv->impl)
        return -ENOMEM;
    Demuxer *d = priv->impl;
    // The three pointers must be set before read_header, which reads through pb and logs from its
    // first step.
    d->log_ctx = s;
    d->pb = s->pb;
    d->context = s;
    int ret = d->read_header();
    if (ret >= 0)
        ret = publish_streams(s, d);
    // The Demuxer is not deleted on failure. It stays in priv for nut_read_close, which the format
    // asks for through FORMAT_INTERNAL_CLOSE_ON_FAIL.
    if (ret < 0)
        return ret;
    if (d->duration != INT64_MIN) {
        s->duration = d->duration;
        s->duration_estimation_method = kDurationFromPts;
    }
    zm::detail::format_internal(s)->header_end_pos = d->header_end_pos;
    // publish_streams has already copied everything read so far. Left set, the flags would report
    // a metadata change with the first packet.
    d->metadata_updated = false;
    for (auto &st : d->streams)
        st.metadata_updated = false;
    return 0;
}

// Info packets met while reading replace the published metadata.
int publish_metadata_updates(FormatContext *s, Demuxer *d)
{
    if (const int ret = publish_chapters(s, d); ret < 0)
        return ret;
    if (d->metadata_updated) {
        // Cleared before the copy, so one info packet raises one event. The old dictionary is
        // freed first because the new one holds the full set, earlier entries included.
        d->metadata_updated = false;
        dict_free(&s->metadata);
        const int ret = copy_dictionary(&s->metadata, d->metadata);
        if (ret < 0)
            return ret;
        s->event_bits |= FMT_EVENT_METADATA_UPDATED;
    }
    // Bounded by both lists, as the index reaches into each of them.
    for (unsigned i = 0; i < s->nb_streams && i < d->streams.size(); i++) {
        zm::nut::InputStream &in = d->streams[i];
        if (!in.metadata_updated)
            continue;
        in.metadata_updated = false;
        Stream *st = s->streams[i];
        dict_free(&st->metadata);
        const int ret = copy_dictionary(&st->metadata, in.metadata);
        if (ret < 0)
            return ret;
        st->event_bits |= STREAM_EVENT_METADATA_UPDATED;
    }
    return 0;
}

int nut_read_packet(FormatContext *s, Packet *pkt)
{
    Demuxer *d = impl_of(s);
    if (!d)
        return -EINVAL;
    // The caller may change the discard levels between packets, so they are fetched anew before
    // each read.
    for (unsigned i = 0; i < s->nb_streams && i < d->streams.size(); i++)
        d->streams[i].discard = s->streams[i]->discard;
    const int ret = d->read_packet(pkt);
    // Runs even when the read failed, since info packets may have been met before the error. The
    // read's own error comes first in the result.
    const int meta = publish_metadata_updates(s, d);
    return ret < 0 ? ret : meta;
}

int nut_read_seek(FormatContext *s, int stream_index, int64_t timestamp, int flags)
{
    Demuxer *d = impl_of(s);
    if (!d)
        return -EINVAL;
    // Without a stream the timestamp is in TIME_BASE_Q. A default stream is chosen, falling back
    // to 0, and the time is converted to its time base, which Demuxer::seek expects. A context
    // without streams is refused.
    if (stream_index < 0) {
        stream_index = std::max(find_default_stream_index(s), 0);
        if (static_cast<unsigned>(stream_index) >= s->nb_streams)
            return -EINVAL;
        timestamp = rescale_q(timestamp, TIME_BASE_Q, s->streams[stream_index]->time_base);
    }
    return d->seek(stream_index, timestamp, flags);
}

int64_t nut_read_timestamp(FormatContext *s, int stream_index, int64_t *pos, int64_t pos_limit)
{
    Demuxer *d = impl_of(s);
    return d ? d->read_timestamp(stream_index, pos, pos_limit) : NOPTS;
}

} // namespace

// priv_data_size must match NutDemuxPrivate, the type to which impl_of and the open and close
// functions cast priv_data.
extern const InputFormat nut_demuxer = {
    .name = "nut",
    .long_name = "NUT",
    .flags = FORMAT_SEEK_BY_PTS,
    .extensions = "nut",
    .codec_tag = nut_codec_tags,
    .priv_data_size = sizeof(NutDemuxPrivate),
    .internal_flags = FORMAT_INTERNAL_CLOSE_ON_FAIL,
    .read_probe = nut_probe,
    .read_header = nut_read_header,
    .read_packet = nut_read_packet,
    .read_close = nut_read_close,
    .read_seek = nut_read_seek,
    .read_timestamp = nut_read_timestamp,
};
