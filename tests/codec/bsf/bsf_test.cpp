/*
 * Checks the bitstream filter interface: finding filters, building chains from text or member by
 * member, and moving packets through them. Four small test filters are registered behind the
 * built-in ones before each test and removed after it. A test obtains a context, fills in its
 * input parameters and calls bsf_setup to derive the output side. It then alternates bsf_put and
 * bsf_take until a null or empty packet leads to ERR_EOF, and bsf_reset makes the context usable
 * again.
 */
#include "codec/bsf/bsf.h"

#include "tests/support/codec_objects.h"
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "util/class.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace {

// Test-only filters, registered after the built-in ones.
const int h264_only[] = {CODEC_ID_H264, 0};
// Hands the waiting input packet on unchanged, so the filters built on it serve to test lookup,
// options and the codec check.
int pass_run(BSFContext *ctx, Packet *out)
{
    return bsf_pending_move(ctx, out);
}
const BSFDescriptor annexb = {.name = "h264_mp4toannexb", .codecs = h264_only, .run = pass_run};

// Private state of the dump_extra filter. The class pointer comes first because generic code such
// as context_class gets nothing but the object's address.
struct DumpExtra {
    const Class *av_class;
    char *freq;
};
// freq is the only option in the table, so the bare value in "dump_extra=keyframe" can land
// nowhere else.
const Option dump_extra_options[] = {
    {"freq",
     "when to add extradata",
     offsetof(DumpExtra, freq),
     OPT_TYPE_STRING,
     {.str = "k"},
     0,
     0,
     OPTION_BSF},
    {nullptr},
};
const Class dump_extra_class = {
    .name = "dump_extra",
    .instance_name_fn = default_instance_name,
    .options = dump_extra_options,
    .layout_version = LIBUTIL_VERSION_INT,
};
const BSFDescriptor dump_extra = {.name = "dump_extra",
                                  .options_class = &dump_extra_class,
                                  .priv_data_size = sizeof(DumpExtra),
                                  .run = pass_run};

// Sends every packet on twice and halves the time base.
struct Twice {
    // The input being repeated, owned by the filter. Null means that the next run has to fetch a
    // new one.
    Packet *held;
    // Copies of held already sent. It is 0 or 1 while held is set and is cleared when a new packet
    // is fetched.
    int sent;
};
// Doubling the denominator halves the unit, so 1/1000 becomes 1/2000.
int twice_setup(BSFContext *ctx)
{
    ctx->tb_out = Rational{ctx->tb_in.num, ctx->tb_in.den * 2};
    // An easily recognised tag lets the list test see that a member's parameter changes reach the
    // end of the chain.
    ctx->params_out->codec_tag = 0x54575843;
    return 0;
}
// Each call sends one reference to the held packet and fetches new input only when nothing is
// held. The second send frees the packet, so two takes succeed for each input before the fetch
// reports -EAGAIN or ERR_EOF.
int twice_run(BSFContext *ctx, Packet *out)
{
    auto *s = static_cast<Twice *>(ctx->impl_state);
    if (!s->held) {
        int ret = bsf_pending_packet(ctx, &s->held);
        if (ret < 0)
            return ret;
        s->sent = 0;
    }
    // Taking a reference keeps held intact for the second copy. If it fails, sent is not advanced
    // and the packet stays held, so the call can be repeated.
    int ret = packet_ref(out, s->held);
    if (ret < 0)
        return ret;
    if (++s->sent == 2)
        packet_free(&s->held);
    return 0;
}
// Used for both teardown and reset, so it can be called with nothing held. It must leave held
// null, because twice_run takes a non-null pointer as a packet still to be sent.
void twice_teardown(BSFContext *ctx)
{
    packet_free(&static_cast<Twice *>(ctx->impl_state)->held);
}
const BSFDescriptor twice = {.name = "twice",
                             .priv_data_size = sizeof(Twice),
                             .setup = twice_setup,
                             .run = twice_run,
                             .teardown = twice_teardown,
                             .reset = twice_teardown};

// Gives one chain member a distinctive error, so a test can check that bsf_setup returns it
// unchanged.
int failing_setup(BSFContext *)
{
    return -EIO;
}
const BSFDescriptor broken = {.name = "broken", .setup = failing_setup, .run = pass_run};

// The registry walk ends at the null entry. The order counts too: RegistryAndFind expects annexb
// directly after the last built-in filter.
const BSFDescriptor *const test_filters[] = {&annexb, &dump_extra, &twice, &broken, nullptr};

struct CtxDeleter {
    void operator()(BSFContext *c) const { bsf_destroy(&c); }
};
using CtxPtr = std::unique_ptr<BSFContext, CtxDeleter>;
using zm::test::PacketPtr;

// Returns an owned packet with a constant payload. The size must not be negative, as it is cast to
// size_t for the fill.
PacketPtr make_packet(int size, int64_t pts)
{
    PacketPtr pkt{packet_alloc()};
    EXPECT_EQ(packet_new(pkt.get(), size), 0);
    std::memset(pkt->data, 0x5A, static_cast<size_t>(size));
    pkt->pts = pts;
    return pkt;
}

class Bsf : public ::testing::Test {
  protected:
    // Keeps messages down to error level, so that tests can compare the exact text.
    zm::test::LogCapture log_{{.max_level = LOG_ERROR}};

    void SetUp() override { zm::detail::bsf_register_for_tests(test_filters); }
    void TearDown() override { zm::detail::bsf_register_for_tests(nullptr); }

    // Parses text and compares the result with expect. The context pointer starts out non-null, so
    // on failure chain_parse has to clear it itself for the check to pass. Returns null after an
    // error, otherwise an owning pointer.
    CtxPtr parse(const char *text, int expect = 0)
    {
        BSFContext *ctx = reinterpret_cast<BSFContext *>(&log_); // must be replaced
        int ret = chain_parse(text, &ctx);
        EXPECT_EQ(ret, expect) << (text ? text : "(none)");
        if (ret < 0) {
            EXPECT_EQ(ctx, nullptr);
            return nullptr;
        }
        return CtxPtr{ctx};
    }

    // Asks the private state for its name when there is one, because a list builds its name from
    // its members there. Not usable on a filter such as twice, whose private state does not begin
    // with a class pointer.
    static const char *item_name(BSFContext *ctx)
    {
        void *obj = ctx->impl_state ? ctx->impl_state : ctx;
        return context_class(obj)->instance_name_fn(obj);
    }
};

TEST_F(Bsf, RegistryAndFind)
{
    // The built-in filters in registry order, then those of the tests.
    void *cursor = nullptr;
    for (const char *name : {"extract_extradata", "h264_annexbtomp4", "h264_mp4toannexb",
                             "hevc_annexbtomp4", "hevc_mp4toannexb", "null"})
        EXPECT_STREQ(bsf_next(&cursor)->name, name);
    EXPECT_EQ(bsf_next(&cursor), &annexb);
    cursor = nullptr;
    const BSFDescriptor *d = nullptr;
    // Stops at the null filter or at the end of the registry, where d becomes null.
    while ((d = bsf_next(&cursor)) && std::strcmp(d->name, "null"))
        ;
    EXPECT_EQ(bsf_find("null"), d);
    EXPECT_EQ(bsf_find("bsf_list"), nullptr); // internal only
    EXPECT_EQ(bsf_find(nullptr), nullptr);
    EXPECT_EQ(bsf_find("Null"), nullptr);
    // Taking the test list away must not disturb the built-in filters.
    zm::detail::bsf_register_for_tests(nullptr);
    EXPECT_EQ(bsf_find("twice"), nullptr);
    EXPECT_NE(bsf_find("null"), nullptr);
}

// A single filter comes back as its own context, while two or more are wrapped in a bsf_list. A
// null text selects the null filter but an empty one is an error, and a trailing comma is accepted
// where an empty item between commas is not.
TEST_F(Bsf, ChainTexts)
{
    struct Case {
        const char *text;
        int ret;
        const char *filter; // descriptor of the result
        const char *item;   // its item name
    };
    const Case cases[] = {
        {nullptr, 0, "null", "null"},
        {"null", 0, "null", "null"},
        {"null,", 0, "null", "null"},
        {" 'null' ", 0, "null", "null"},
        {"h264_mp4toannexb,dump_extra=freq=keyframe", 0, "bsf_list",
         "bsf_list(h264_mp4toannexb,dump_extra)"},
        {"null , twice", 0, "bsf_list", "bsf_list(null,twice)"},
        {"dump_extra=keyframe", 0, "dump_extra", "dump_extra"},
        {"nope", ERR_BSF_NOT_FOUND, nullptr, nullptr},
        {"null,nope", ERR_BSF_NOT_FOUND, nullptr, nullptr},
        {"", -EINVAL, nullptr, nullptr},
        {"=freq", -EINVAL, nullptr, nullptr},
        {"null,,null", -EINVAL, nullptr, nullptr},
        {"null=x", -EINVAL, nullptr, nullptr},
        {"dump_extra=bogus=1", ERR_OPTION_NOT_FOUND, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const char *label = c.text ? c.text : "(none)";
        CtxPtr ctx = parse(c.text, c.ret);
        // parse has already checked the error code and the cleared pointer of the failing rows.
        if (c.ret < 0)
            continue;
        ASSERT_NE(ctx, nullptr) << label;
        EXPECT_STREQ(ctx->descriptor->name, c.filter) << label;
        EXPECT_STREQ(item_name(ctx.get()), c.item) << label;
    }
    EXPECT_STREQ(zm::err_str(ERR_BSF_NOT_FOUND).text, "Bitstream filter not found");
}

TEST_F(Bsf, OptionsReachTheFilter)
{
    CtxPtr plain = parse("dump_extra");
    EXPECT_STREQ(static_cast<DumpExtra *>(plain->impl_state)->freq, "k"); // its default
    CtxPtr shorthand = parse("dump_extra=keyframe");
    EXPECT_STREQ(static_cast<DumpExtra *>(shorthand->impl_state)->freq, "keyframe");
    CtxPtr named = parse("dump_extra=freq=e");
    EXPECT_STREQ(static_cast<DumpExtra *>(named->impl_state)->freq, "e");
    // The context shows its private options as a child.
    char *value = nullptr;
    // The value comes back as an allocated string that the caller has to free.
    ASSERT_EQ(opt_get(named.get(), "freq", SEARCH_CHILDREN, &value), 0);
    EXPECT_STREQ(value, "e");
    mem_free(value);
    EXPECT_STREQ(bsf_get_class()->name, "BSFContext");
    EXPECT_EQ(bsf_get_class()->default_category, CLASS_CATEGORY_BITSTREAM_FILTER);
    EXPECT_STREQ(bsf_get_class()->instance_name_fn(named.get()), "dump_extra");
}

TEST_F(Bsf, ChainAddNamedAppliesADictionary)
{
    BSFChain *chain = chain_create();
    ASSERT_NE(chain, nullptr);
    Dictionary *opts = nullptr;
    ASSERT_GE(dict_set(&opts, "freq", "all", 0), 0);
    ASSERT_GE(dict_set(&opts, "unused", "1", 0), 0);
    EXPECT_EQ(chain_add_named(chain, "dump_extra", &opts), 0);
    EXPECT_EQ(dict_count(opts), 1); // only what no option took is left
    // A failed add leaves the chain as it was, so the count stays at 1. A null dictionary pointer
    // means that there are no options.
    EXPECT_EQ(chain_add_named(chain, "missing", nullptr), ERR_BSF_NOT_FOUND);
    EXPECT_EQ(chain->count, 1);
    BSFContext *ctx = nullptr;
    // Sealing consumes the chain and clears the caller's pointer. With one member the result is
    // that filter's own context, which is why impl_state can be read as DumpExtra below.
    ASSERT_EQ(chain_seal(&chain, &ctx), 0);
    CtxPtr owned{ctx};
    EXPECT_EQ(chain, nullptr);
    EXPECT_STREQ(static_cast<DumpExtra *>(ctx->impl_state)->freq, "all");
    dict_free(&opts);
}

TEST_F(Bsf, NullFilterPassesPacketsAndEndOfStream)
{
    CtxPtr ctx = parse(nullptr);
    ctx->params_in->codec_id = CODEC_ID_HEVC;
    ctx->tb_in = Rational{1, 90000};
    ASSERT_EQ(bsf_setup(ctx.get()), 0);
    EXPECT_EQ(ctx->params_out->codec_id, CODEC_ID_HEVC);
    EXPECT_EQ(ctx->tb_out.den, 90000);

    PacketPtr out{packet_alloc()};
    EXPECT_EQ(bsf_take(ctx.get(), out.get()), -EAGAIN);
    PacketPtr in = make_packet(100, 42);
    // Comparing this address with the output later proves that the payload was moved and not
    // copied.
    const uint8_t *payload = in->data;
    ASSERT_EQ(bsf_put(ctx.get(), in.get()), 0);
    EXPECT_EQ(in->data, nullptr); // moved into the filter
    PacketPtr second = make_packet(10, 43);
    // Only one packet can wait at the input. The refused one stays whole and is sent again further
    // down.
    EXPECT_EQ(bsf_put(ctx.get(), second.get()), -EAGAIN);
    ASSERT_EQ(bsf_take(ctx.get(), out.get()), 0);
    EXPECT_EQ(out->data, payload);
    EXPECT_EQ(out->size, 100);
    EXPECT_EQ(out->pts, 42);
    packet_unref(out.get());

    // Null marks the end of the stream. Repeating it is harmless and takes keep returning ERR_EOF,
    // but a real packet is now an error until the reset.
    ASSERT_EQ(bsf_put(ctx.get(), nullptr), 0);
    EXPECT_EQ(bsf_take(ctx.get(), out.get()), ERR_EOF);
    EXPECT_EQ(bsf_take(ctx.get(), out.get()), ERR_EOF);
    EXPECT_EQ(bsf_put(ctx.get(), nullptr), 0);
    EXPECT_EQ(bsf_put(ctx.get(), second.get()), -EINVAL);
    EXPECT_EQ(log_.text(), "A non-NULL packet sent after an EOF.\n");
    EXPECT_EQ(second->size, 10); // refused packets stay with the caller

    // The reset clears the end mark, so the filter asks for input again and accepts the packet it
    // refused before.
    bsf_reset(ctx.get());
    EXPECT_EQ(bsf_take(ctx.get(), out.get()), -EAGAIN);
    ASSERT_EQ(bsf_put(ctx.get(), second.get()), 0);
    EXPECT_EQ(bsf_take(ctx.get(), out.get()), 0);
    EXPECT_EQ(out->pts, 43);
}

TEST_F(Bsf, EmptyPacketEndsTheStreamAndBufferedOneIsNotLost)
{
    CtxPtr ctx = parse("null");
    ASSERT_EQ(bsf_setup(ctx.get()), 0);
    PacketPtr in = make_packet(8, 1);
    ASSERT_EQ(bsf_put(ctx.get(), in.get()), 0);
    PacketPtr empty{packet_alloc()};
    // An empty packet marks the end just as null does, and is accepted while the first packet
    // still waits. The next take must therefore give the 8 bytes, and only the one after it
    // ERR_EOF.
    ASSERT_EQ(bsf_put(ctx.get(), empty.get()), 0);
    PacketPtr out{packet_alloc()};
    EXPECT_EQ(bsf_take(ctx.get(), out.get()), 0);
    EXPECT_EQ(out->size, 8);
    EXPECT_EQ(bsf_take(ctx.get(), out.get()), ERR_EOF);
}

TEST_F(Bsf, SidedataOnlyPacketIsNotTheEnd)
{
    CtxPtr ctx = parse("null");
    ASSERT_EQ(bsf_setup(ctx.get()), 0);
    PacketPtr in{packet_alloc()};
    // The packet has no payload, but its 4 bytes of side data keep it from counting as an end
    // mark.
    ASSERT_NE(packet_new_side_data(in.get(), PKT_DATA_NEW_EXTRADATA, 4), nullptr);
    ASSERT_EQ(bsf_put(ctx.get(), in.get()), 0);
    PacketPtr out{packet_alloc()};
    ASSERT_EQ(bsf_take(ctx.get(), out.get()), 0);
    EXPECT_EQ(out->side_data_elems, 1);
}

TEST_F(Bsf, UnsupportedCodecIsRefusedWithTheList)
{
    CtxPtr ctx = parse("h264_mp4toannexb");
    ctx->params_in->codec_id = CODEC_ID_HEVC;
    EXPECT_EQ(bsf_setup(ctx.get()), -EINVAL);
    EXPECT_EQ(log_.text(), "Codec 'hevc' (172) is not supported by the bitstream filter "
                           "'h264_mp4toannexb'. Supported codecs are: h264 (27) \n");
    log_.clear();
    // An id without a known name, 1 << 30 or 1073741824, is reported as "unknown" together with
    // its number.
    ctx->params_in->codec_id = 1 << 30;
    EXPECT_EQ(bsf_setup(ctx.get()), -EINVAL);
    EXPECT_EQ(log_.text().rfind("Codec 'unknown' (1073741824)", 0), 0u);
    ctx->params_in->codec_id = CODEC_ID_H264;
    // A refused setup does not spoil the context, which works once the codec is a supported one.
    EXPECT_EQ(bsf_setup(ctx.get()), 0);
}

TEST_F(Bsf, ListRunsMembersInTurnAndDrainsEachOne)
{
    CtxPtr ctx = parse("twice,null,twice");
    ctx->tb_in = Rational{1, 1000};
    ctx->params_in->codec_id = CODEC_ID_H264;
    ASSERT_EQ(bsf_setup(ctx.get()), 0);
    // The first member turns 1/1000 into 1/2000 and the last one turns that into 1/4000.
    EXPECT_EQ(ctx->tb_out.den, 4000); // halved by both "twice" members
    EXPECT_EQ(ctx->params_out->codec_tag, 0x54575843u);
    EXPECT_EQ(ctx->params_out->codec_id, CODEC_ID_H264);

    PacketPtr out{packet_alloc()};
    for (int64_t pts : {10, 20}) {
        PacketPtr in = make_packet(16, pts);
        ASSERT_EQ(bsf_put(ctx.get(), in.get()), 0);
        // Two doublings make 2 x 2 = 4 packets from each input. The -EAGAIN after them shows that
        // no member still holds a copy.
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(bsf_take(ctx.get(), out.get()), 0) << pts << " " << i;
            EXPECT_EQ(out->pts, pts);
            packet_unref(out.get());
        }
        EXPECT_EQ(bsf_take(ctx.get(), out.get()), -EAGAIN);
    }
    ASSERT_EQ(bsf_put(ctx.get(), nullptr), 0);
    EXPECT_EQ(bsf_take(ctx.get(), out.get()), ERR_EOF);

    // Flushing makes the chain usable again (after a seek).
    bsf_reset(ctx.get());
    // Just one of the four copies is taken, so destroying the context also has to release the
    // rest.
    PacketPtr again = make_packet(4, 99);
    ASSERT_EQ(bsf_put(ctx.get(), again.get()), 0);
    ASSERT_EQ(bsf_take(ctx.get(), out.get()), 0);
    EXPECT_EQ(out->pts, 99);
}

TEST_F(Bsf, ListWithPendingWorkAtResetFreesIt)
{
    CtxPtr ctx = parse("twice,twice");
    ASSERT_EQ(bsf_setup(ctx.get()), 0);
    PacketPtr in = make_packet(16, 1);
    ASSERT_EQ(bsf_put(ctx.get(), in.get()), 0);
    PacketPtr out{packet_alloc()};
    // After one take both members hold their packet with one copy sent, which gives the reset
    // something to free in each.
    ASSERT_EQ(bsf_take(ctx.get(), out.get()), 0);
    bsf_reset(ctx.get()); // members hold packets; nothing may leak
    EXPECT_EQ(bsf_take(ctx.get(), out.get()), -EAGAIN);
}

// An error from one member becomes the result of the whole setup, whether its own setup fails or
// the codec is not on its list.
TEST_F(Bsf, FailingMemberStopsTheChainSetup)
{
    CtxPtr ctx = parse("null,broken,twice");
    EXPECT_EQ(bsf_setup(ctx.get()), -EIO);
    CtxPtr restricted = parse("null,h264_mp4toannexb");
    restricted->params_in->codec_id = CODEC_ID_VP9;
    EXPECT_EQ(bsf_setup(restricted.get()), -EINVAL);
}

// Sealing a chain without members yields a null filter, whereas parsing an empty text is an error.
TEST_F(Bsf, EmptySealedChainPassesPacketsThrough)
{
    BSFChain *chain = chain_create();
    BSFContext *ctx = nullptr;
    ASSERT_EQ(chain_seal(&chain, &ctx), 0);
    CtxPtr owned{ctx};
    EXPECT_STREQ(item_name(ctx), "null");
    ctx->params_in->width = 640;
    ASSERT_EQ(bsf_setup(ctx), 0);
    EXPECT_EQ(ctx->params_out->width, 640);
    PacketPtr in = make_packet(3, 5);
    ASSERT_EQ(bsf_put(ctx, in.get()), 0);
    PacketPtr out{packet_alloc()};
    ASSERT_EQ(bsf_take(ctx, out.get()), 0);
    EXPECT_EQ(out->pts, 5);
    ASSERT_EQ(bsf_put(ctx, nullptr), 0);
    EXPECT_EQ(bsf_take(ctx, out.get()), ERR_EOF);
}

// bsf_pending_packet gives the waiting packet to the caller, who must free it, and empties the
// input slot. A second call therefore returns -EAGAIN, or ERR_EOF once the end was signalled.
TEST_F(Bsf, PendingPacketHandOver)
{
    CtxPtr ctx = parse("null");
    Packet *taken = nullptr;
    EXPECT_EQ(bsf_pending_packet(ctx.get(), &taken), -EAGAIN);
    PacketPtr in = make_packet(5, 7);
    ASSERT_EQ(bsf_put(ctx.get(), in.get()), 0);
    ASSERT_EQ(bsf_pending_packet(ctx.get(), &taken), 0);
    PacketPtr owned{taken};
    EXPECT_EQ(taken->pts, 7);
    EXPECT_EQ(bsf_pending_packet(ctx.get(), &taken), -EAGAIN);
    ASSERT_EQ(bsf_put(ctx.get(), nullptr), 0);
    EXPECT_EQ(bsf_pending_packet(ctx.get(), &taken), ERR_EOF);
}

// Arbitrary texts give a context or an error code, never a crash or a leak.
TEST_F(Bsf, HostileChainTexts)
{
    // Holds the letters of some filter names plus separators, quote and backslash, so random texts
    // come close to real chains. It has no b or h, so the broken filter and those named h264 or
    // hevc cannot turn up and spoil the setup check below.
    const char alphabet[] = "nul,=:'\\ dump_extra=freq twice";
    std::mt19937 rng(1234);
    // The range includes both ends and sizeof counts the closing zero, so the last usable index is
    // sizeof - 2.
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
    std::uniform_int_distribution<int> length(0, 40);
    for (int i = 0; i < 3000; i++) {
        std::string text;
        for (int n = length(rng); n > 0; n--)
            text += alphabet[pick(rng)];
        BSFContext *ctx = nullptr;
        int ret = chain_parse(text.c_str(), &ctx);
        if (ret < 0) {
            EXPECT_EQ(ctx, nullptr) << text;
        } else {
            ASSERT_NE(ctx, nullptr) << text;
            EXPECT_EQ(bsf_setup(ctx), 0) << text;
            bsf_destroy(&ctx);
            EXPECT_EQ(ctx, nullptr);
        }
    }
    // Either outcome of parsing is accepted here. What counts is that a context, if there is one,
    // can be destroyed.
    for (const char *text : {"twice,twice,twice", "dump_extra=freq=", "dump_extra=", "null\\,null",
                             "'null,null'", "null,'"}) {
        BSFContext *ctx = nullptr;
        if (chain_parse(text, &ctx) >= 0)
            bsf_destroy(&ctx);
    }
}

} // namespace
