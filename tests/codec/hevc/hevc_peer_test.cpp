// The "hevc" parser and the front end against libde265 decoding the same x265 streams: frame
// counts, key frames, picture sizes and the output order of every picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "codec/bsf/bsf.h"
#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/h2645/config_record.h"
#include "codec/h2645/nal_walk.h"
#include "codec/hevc/hevc_frontend.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "codec/parser/parser.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/x265_stream.h"
#include "util/error.h"
#include "util/hash.h"
#include "util/pixfmt/pixfmt.h"

#ifdef ZM_HAVE_LIBDE265
#include <libde265/de265.h>
#endif

namespace {

using zm::test::TempDir;

struct ParsedFrame {
    std::vector<uint8_t> bytes;
    int key, picture_type, width, height, format;
};

// Feeds the stream to the parser in pieces of `chunk` bytes, as a demuxer would.
std::vector<ParsedFrame> parse_stream(const std::vector<uint8_t> &stream, size_t chunk)
{
    std::vector<ParsedFrame> frames;
    ParserState *s = parser_open(CODEC_ID_HEVC);
    EXPECT_NE(s, nullptr);
    std::vector<uint8_t> padded(stream);
    padded.resize(stream.size() + 64);
    size_t pos = 0;
    for (int guard = 0; guard < 1000000; guard++) {
        const int size = int(std::min(chunk, stream.size() - pos));
        const uint8_t *out = nullptr;
        int out_size = 0;
        // Every piece is passed whole, the way the demuxing core does.
        std::vector<uint8_t> piece(padded.begin() + pos, padded.begin() + pos + size + 64);
        int off = 0;
        do {
            const int used = parser_feed(s, nullptr, &out, &out_size, piece.data() + off,
                                         size - off, 0, 0, int64_t(pos + off));
            EXPECT_GE(used, 0);
            if (out_size)
                frames.push_back({std::vector<uint8_t>(out, out + out_size), s->is_key,
                                  s->picture_type, s->width, s->height, s->format});
            off += used;
        } while (off < size || (size == 0 && out_size));
        pos += size;
        if (size == 0)
            break;
    }
    parser_free(s);
    return frames;
}

struct FrontEndRun {
    std::vector<int64_t> output;
    int entry_points = 0;   // over all slices
    int entry_overruns = 0; // slices whose entry points run past their data
    std::vector<int> poc;   // by picture id
    std::vector<int> generated;
    int errors = 0;
};

FrontEndRun run_front_end(const std::vector<ParsedFrame> &aus)
{
    FrontEndRun run;
    HevcFrontEnd fe;
    hevc_frontend_init(&fe);
    run.poc.assign(aus.size(), -1);
    for (size_t i = 0; i < aus.size(); i++) {
        for_each_nal(aus[i].bytes.data(), aus[i].bytes.size(), [&](const uint8_t *nal, size_t n) {
            const int r = hevc_frontend_nal(&fe, nal, n, int64_t(i));
            if (r == HEVC_FE_SLICE && fe.sh.first_slice_segment_in_pic)
                run.poc[i] = fe.refs.poc;
            if (r == HEVC_FE_SLICE) {
                run.generated.push_back(fe.refs.generated);
                // The substreams the entry points mark lie inside the slice data, which starts
                // where the header ends.
                const size_t data = hevc_escaped_offset(nal, n, fe.sh.header_rbsp_bytes);
                uint64_t sum = 0;
                for (uint32_t o : fe.sh.entry_point_offset_minus1)
                    sum += uint64_t(o) + 1;
                run.entry_points += fe.sh.num_entry_point_offsets;
                run.entry_overruns += data > n || sum >= n - data;
            }
            return true;
        });
    }
    hevc_frontend_flush(&fe);
    run.output = fe.output;
    run.errors = fe.errors;
    return run;
}

#ifdef ZM_HAVE_LIBDE265
struct De265Picture {
    int64_t id;
    int width, height, bits;
};

void drain(de265_decoder_context *ctx, std::vector<De265Picture> *out, bool flushing)
{
    int more = 1;
    while (more) {
        more = 0;
        const de265_error err = de265_decode(ctx, &more);
        if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA && !flushing)
            break;
        while (const de265_image *img = de265_get_next_picture(ctx))
            out->push_back({de265_get_image_PTS(img), de265_get_image_width(img, 0),
                            de265_get_image_height(img, 0), de265_get_bits_per_pixel(img, 0)});
    }
}

std::vector<De265Picture> decode_with_de265(const std::vector<ParsedFrame> &aus)
{
    std::vector<De265Picture> pictures;
    de265_decoder_context *ctx = de265_new_decoder();
    for (size_t i = 0; i < aus.size(); i++) {
        de265_push_data(ctx, aus[i].bytes.data(), int(aus[i].bytes.size()), de265_PTS(i), nullptr);
        drain(ctx, &pictures, false);
    }
    de265_flush_data(ctx);
    drain(ctx, &pictures, true);
    de265_free_decoder(ctx);
    return pictures;
}
#endif

struct StreamCase {
    const char *name;
    const char *args;
    int width, height;
    int format;
};

const StreamCase cases[] = {
    {"b_pyramid", "--bframes 3 --b-pyramid", 66, 50, PIX_FMT_YUV420P},
    {"b_flat", "--bframes 3 --no-b-pyramid", 66, 50, PIX_FMT_YUV420P},
    {"main10", "--profile main10 --output-depth 10 --bframes 2", 64, 48, PIX_FMT_YUV420P10LE},
    {"open_gop", "--keyint 6 --min-keyint 6 --open-gop --bframes 3", 66, 50, PIX_FMT_YUV420P},
    {"closed_gop", "--keyint 6 --min-keyint 6 --no-open-gop --bframes 3", 66, 50, PIX_FMT_YUV420P},
    {"slices", "--slices 3 --bframes 2", 66, 64, PIX_FMT_YUV420P},
    {"wavefront", "--wpp --bframes 2", 98, 66, PIX_FMT_YUV420P},
    {"no_wavefront", "--no-wpp --bframes 0", 50, 34, PIX_FMT_YUV420P},
    {"intra_only", "--keyint 1", 66, 50, PIX_FMT_YUV420P},
    {"scaling_lists", "--scaling-list default --bframes 2", 66, 50, PIX_FMT_YUV420P},
    {"weighted", "--weightp --weightb --bframes 2 --ref 3", 66, 50, PIX_FMT_YUV420P},
};

class HevcPeerTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HevcPeerTest, ParserAndFrontEndMatchLibde265)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    const StreamCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("s.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(path, c.args, c.width, c.height)) << c.args;
    const std::vector<uint8_t> stream = zm::test::read_bytes(path);

    // The same access units whatever the pieces the bytes arrive in.
    const std::vector<ParsedFrame> aus = parse_stream(stream, 1 << 20);
    ASSERT_EQ(aus.size(), 12u);
    std::vector<uint8_t> joined;
    for (const ParsedFrame &f : aus)
        joined.insert(joined.end(), f.bytes.begin(), f.bytes.end());
    EXPECT_EQ(joined, stream);
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{7}, size_t{4096}}) {
        const auto again = parse_stream(stream, chunk);
        ASSERT_EQ(again.size(), aus.size()) << "chunk " << chunk;
        for (size_t i = 0; i < aus.size(); i++) {
            EXPECT_EQ(again[i].bytes, aus[i].bytes) << "chunk " << chunk << " frame " << i;
            EXPECT_EQ(again[i].key, aus[i].key);
        }
    }
    // Key frames are exactly the access units whose pictures are random-access points.
    for (size_t i = 0; i < aus.size(); i++) {
        int type = -1;
        for_each_nal(aus[i].bytes.data(), aus[i].bytes.size(), [&](const uint8_t *nal, size_t) {
            type = (nal[0] >> 1) & 0x3F;
            return type >= 32;
        });
        EXPECT_EQ(aus[i].key, hevc_is_irap(type)) << "frame " << i;
        EXPECT_EQ(aus[i].width, c.width);
        EXPECT_EQ(aus[i].height, c.height);
        EXPECT_EQ(aus[i].format, c.format);
    }
    EXPECT_EQ(aus[0].key, 1);
    if (std::string(c.name) == "intra_only")
        for (const ParsedFrame &f : aus)
            EXPECT_EQ(f.picture_type, 1);

    const FrontEndRun run = run_front_end(aus);
    EXPECT_EQ(run.errors, 0);
    EXPECT_EQ(run.entry_overruns, 0);
    if (std::string(c.name) == "wavefront")
        EXPECT_GT(run.entry_points, 0);
    for (int g : run.generated)
        EXPECT_EQ(g, 0); // a whole stream never needs stand-ins
    ASSERT_EQ(run.output.size(), aus.size());
    // Output order is POC order within the stream (one coded video sequence per IDR).
    for (size_t i = 1; i < run.output.size(); i++)
        if (run.poc[run.output[i]] != 0)
            EXPECT_LT(run.poc[run.output[i - 1]], run.poc[run.output[i]]) << "output " << i;
#ifdef ZM_HAVE_LIBDE265
    const auto pictures = decode_with_de265(aus);
    ASSERT_EQ(pictures.size(), aus.size());
    for (size_t i = 0; i < pictures.size(); i++) {
        EXPECT_EQ(pictures[i].id, run.output[i]) << "output " << i;
        EXPECT_EQ(pictures[i].width, c.width);
        EXPECT_EQ(pictures[i].height, c.height);
    }
#else
    GTEST_SKIP() << "libde265 is not installed: output order checked against POC only";
#endif
}

INSTANTIATE_TEST_SUITE_P(X265, HevcPeerTest, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Starting at the second random-access point of an open-GOP stream: the RASL pictures that
// refer to the lost GOP are skipped, as libde265 skips them, and nothing else is.
TEST(HevcPeer, RaslPicturesSkippedAfterRandomAccess)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    const std::string path = dir.file("s.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(path,
                                           "--keyint 6 --min-keyint 6 --open-gop --bframes 3 "
                                           "--repeat-headers",
                                           66, 50, 18));
    auto aus = parse_stream(zm::test::read_bytes(path), 4096);
    size_t second = 0;
    for (size_t i = 1; i < aus.size() && !second; i++)
        if (aus[i].key)
            second = i;
    ASSERT_GT(second, 0u);
    aus.erase(aus.begin(), aus.begin() + long(second));
    const FrontEndRun run = run_front_end(aus);
    EXPECT_EQ(run.errors, 0);
    EXPECT_LT(run.output.size(), aus.size());
#ifdef ZM_HAVE_LIBDE265
    const auto pictures = decode_with_de265(aus);
    ASSERT_EQ(pictures.size(), run.output.size());
    for (size_t i = 0; i < pictures.size(); i++)
        EXPECT_EQ(pictures[i].id, run.output[i]) << "output " << i;
#endif
}

} // namespace

namespace {

std::vector<uint8_t> parameter_sets_of(const std::vector<uint8_t> &au)
{
    std::vector<uint8_t> ps;
    for_each_nal(au.data(), au.size(), [&](const uint8_t *nal, size_t n) {
        const int type = (nal[0] >> 1) & 0x3F;
        if (type >= HEVC_NAL_VPS && type <= HEVC_NAL_PPS)
            annexb_append(&ps, nal, n);
        return true;
    });
    return ps;
}

std::vector<std::vector<uint8_t>> units_of(const std::vector<uint8_t> &annexb)
{
    std::vector<std::vector<uint8_t>> out;
    for (const NalUnit &u : split_annexb(annexb.data(), annexb.size()))
        out.emplace_back(u.data, u.data + u.size);
    return out;
}

int run_filter(const char *name, const std::vector<uint8_t> &extradata,
               const std::vector<std::vector<uint8_t>> &packets,
               std::vector<std::vector<uint8_t>> *out, std::vector<std::vector<uint8_t>> *side,
               std::vector<uint8_t> *extradata_out, const char *options = nullptr,
               const std::vector<int> *keys = nullptr)
{
    BSFContext *ctx = nullptr;
    int ret = chain_parse(options ? (std::string(name) + "=" + options).c_str() : name, &ctx);
    if (ret < 0)
        return ret;
    ctx->params_in->codec_id = CODEC_ID_HEVC;
    if (!extradata.empty())
        zm::detail::copy_extradata(&ctx->params_in->extradata, &ctx->params_in->extradata_size,
                                   extradata.data(), int(extradata.size()));
    if ((ret = bsf_setup(ctx)) < 0) {
        bsf_destroy(&ctx);
        return ret;
    }
    if (extradata_out && ctx->params_out->extradata)
        extradata_out->assign(ctx->params_out->extradata,
                              ctx->params_out->extradata + ctx->params_out->extradata_size);
    Packet *pkt = packet_alloc();
    for (size_t i = 0; i < packets.size(); i++) {
        const auto &bytes = packets[i];
        packet_new(pkt, int(bytes.size()));
        std::memcpy(pkt->data, bytes.data(), bytes.size());
        if (keys && (*keys)[i])
            pkt->flags |= PKT_FLAG_KEY;
        if ((ret = bsf_put(ctx, pkt)) < 0)
            break;
        while ((ret = bsf_take(ctx, pkt)) == 0) {
            out->emplace_back(pkt->data, pkt->data + pkt->size);
            size_t n = 0;
            const uint8_t *sd = packet_get_side_data(pkt, PKT_DATA_NEW_EXTRADATA, &n);
            if (side)
                side->emplace_back(sd, sd + n);
            packet_unref(pkt);
        }
        if (ret != -EAGAIN)
            break;
        ret = 0;
    }
    packet_free(&pkt);
    bsf_destroy(&ctx);
    return ret;
}

} // namespace

// The filters and the configuration record over a real stream: hvcC built from the parameter
// sets reads back to them; length-prefixed packets become the original units again with the
// sets before key frames; the extradata filter finds the sets and can take them out.
TEST(HevcPeer, ConfigRecordAndFiltersRoundTrip)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    const std::string path = dir.file("s.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(path, "--keyint 4 --bframes 2", 66, 50, 8));
    const auto aus = parse_stream(zm::test::read_bytes(path), 1 << 20);
    ASSERT_EQ(aus.size(), 8u);
    const std::vector<uint8_t> ps = parameter_sets_of(aus[0].bytes);
    std::vector<uint8_t> hvcc, back;
    ASSERT_EQ(build_hvcc(ps.data(), ps.size(), &hvcc), 0);
    EXPECT_EQ(hvcc[1] & 0x1F, 1); // Main
    EXPECT_EQ(hvcc[21] & 3, 3);   // 4-byte lengths
    int ls = 0;
    ASSERT_EQ(hvcc_to_annexb(hvcc.data(), hvcc.size(), &ls, &back), 0);
    EXPECT_EQ(ls, 4);
    EXPECT_EQ(units_of(back), units_of(ps));
    for (size_t n = 0; n < hvcc.size(); n++)
        EXPECT_EQ(hvcc_to_annexb(hvcc.data(), n, &ls, &back), ERR_INVALIDDATA) << n;

    // MP4-style packets without in-band parameter sets.
    std::vector<std::vector<uint8_t>> mp4;
    for (const ParsedFrame &au : aus) {
        std::vector<uint8_t> pkt;
        for_each_nal(au.bytes.data(), au.bytes.size(), [&](const uint8_t *nal, size_t n) {
            const int type = (nal[0] >> 1) & 0x3F;
            if (type >= HEVC_NAL_VPS && type <= HEVC_NAL_PPS)
                return true;
            for (int s = 24; s >= 0; s -= 8)
                pkt.push_back(uint8_t(n >> s));
            pkt.insert(pkt.end(), nal, nal + n);
            return true;
        });
        mp4.push_back(pkt);
    }
    std::vector<std::vector<uint8_t>> annexb;
    std::vector<uint8_t> new_extradata;
    ASSERT_EQ(run_filter("hevc_mp4toannexb", hvcc, mp4, &annexb, nullptr, &new_extradata), 0);
    EXPECT_EQ(units_of(new_extradata), units_of(ps));
    ASSERT_EQ(annexb.size(), aus.size());
    for (size_t i = 0; i < aus.size(); i++) {
        // Key frames got the sets back; x265 wrote them only before the first.
        auto want = units_of(aus[i].bytes);
        if (aus[i].key && i > 0) {
            auto sets = units_of(ps);
            want.insert(want.begin() + 0, sets.begin(), sets.end());
        }
        auto got = units_of(annexb[i]);
        // Compare ignoring where the sets sit relative to SEI before the slice.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << "packet " << i;
    }
    // A length running past the packet is an error, not an over-read.
    auto broken = mp4;
    broken[1][3] = 0xFF;
    std::vector<std::vector<uint8_t>> sink;
    EXPECT_EQ(run_filter("hevc_mp4toannexb", hvcc, broken, &sink, nullptr, nullptr),
              ERR_INVALIDDATA);
    // Annex B in, Annex B out, untouched.
    sink.clear();
    std::vector<std::vector<uint8_t>> raw;
    for (const ParsedFrame &au : aus)
        raw.push_back(au.bytes);
    ASSERT_EQ(run_filter("hevc_mp4toannexb", ps, raw, &sink, nullptr, nullptr), 0);
    EXPECT_EQ(sink, raw);

    std::vector<std::vector<uint8_t>> side, stripped;
    ASSERT_EQ(run_filter("extract_extradata", {}, raw, &stripped, &side, nullptr, "remove=1"), 0);
    ASSERT_EQ(side.size(), raw.size());
    EXPECT_EQ(units_of(side[0]), units_of(ps));
    EXPECT_TRUE(side[1].empty());
    ASSERT_FALSE(stripped[0].empty());
    for (const auto &u : units_of(stripped[0])) {
        const int type = (u[0] >> 1) & 0x3F;
        EXPECT_TRUE(type < HEVC_NAL_VPS || type > HEVC_NAL_PPS) << type;
    }
}

// Damage the next layer must be able to report: a lost reference picture gets a stand-in, a
// slice naming an absent PPS or cut short is an error, and decoding goes on.
TEST(HevcPeer, DamagedStreamsAreReportedNotFatal)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    const std::string path = dir.file("s.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(path, "--bframes 0 --keyint 30", 66, 50, 8));
    auto aus = parse_stream(zm::test::read_bytes(path), 1 << 20);
    ASSERT_EQ(aus.size(), 8u);
    auto lost = aus;
    lost.erase(lost.begin() + 2); // a P picture the next ones refer to
    const FrontEndRun run = run_front_end(lost);
    int generated = 0;
    for (int g : run.generated)
        generated += g;
    EXPECT_GT(generated, 0);
    EXPECT_EQ(run.output.size(), lost.size()); // stand-ins are never output
    for (int64_t id : run.output)
        EXPECT_GE(id, 0);

    // Every truncation of every unit, and slices before their parameter sets.
    HevcFrontEnd fe;
    hevc_frontend_init(&fe);
    int64_t id = 0;
    for (const ParsedFrame &au : aus)
        for_each_nal(au.bytes.data(), au.bytes.size(), [&](const uint8_t *nal, size_t n) {
            for (size_t cut = 0; cut < n && cut < 80; cut++)
                hevc_frontend_nal(&fe, nal, cut, id++);
            return true;
        });
    hevc_frontend_flush(&fe);
    EXPECT_GT(fe.errors, 0);
    // A whole stream still decodes after all that.
    const FrontEndRun again = run_front_end(aus);
    EXPECT_EQ(again.output.size(), aus.size());
}

#ifdef ZM_HAVE_LIBDE265
// The decoded-picture-hash messages the front end reads are the MD5 of the pictures libde265
// decodes, plane by plane; recovery points are seen at the IDR pictures that carry them.
TEST(HevcPeer, PictureHashesMatchTheDecodedPictures)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    const std::string path = dir.file("s.hevc");
    ASSERT_TRUE(
        zm::test::make_x265_stream(path, "--hash 1 --idr-recovery-sei --bframes 2", 66, 50, 6));
    const auto aus = parse_stream(zm::test::read_bytes(path), 1 << 20);
    ASSERT_EQ(aus.size(), 6u);
    // Hashes by picture, in decoding order.
    std::vector<std::vector<uint8_t>> hashes(aus.size());
    int recovery_points = 0;
    HevcFrontEnd fe;
    hevc_frontend_init(&fe);
    for (size_t i = 0; i < aus.size(); i++) {
        for_each_nal(aus[i].bytes.data(), aus[i].bytes.size(), [&](const uint8_t *nal, size_t n) {
            const int r = hevc_frontend_nal(&fe, nal, n, int64_t(i));
            if (r == HEVC_FE_SLICE && fe.sh.first_slice_segment_in_pic)
                recovery_points += fe.sei.has_recovery_point;
            return true;
        });
        ASSERT_TRUE(fe.sei.has_picture_hash) << i;
        EXPECT_EQ(fe.sei.hash_type, 0);
        for (int c = 0; c < 3; c++)
            hashes[i].insert(hashes[i].end(), fe.sei.md5[c], fe.sei.md5[c] + 16);
    }
    EXPECT_EQ(recovery_points, 1);

    de265_decoder_context *ctx = de265_new_decoder();
    int checked = 0;
    auto check = [&](const de265_image *img) {
        const int64_t id = de265_get_image_PTS(img);
        std::vector<uint8_t> got;
        for (int c = 0; c < 3; c++) {
            int stride = 0;
            const uint8_t *plane = de265_get_image_plane(img, c, &stride);
            // The hash covers the whole decoded picture, cropping included.
            const HevcSps *sps = fe.ps.sps[0].get();
            const int w = c ? sps->width / 2 : sps->width, h = c ? sps->height / 2 : sps->height;
            Md5 md5;
            md5_init(&md5);
            for (int y = 0; y < h; y++)
                md5_update(&md5, plane + size_t(y) * stride, size_t(w));
            uint8_t digest[16];
            md5_final(&md5, digest);
            got.insert(got.end(), digest, digest + 16);
        }
        EXPECT_EQ(got, hashes[size_t(id)]) << "picture " << id;
        checked++;
    };
    for (size_t i = 0; i < aus.size(); i++)
        de265_push_data(ctx, aus[i].bytes.data(), int(aus[i].bytes.size()), de265_PTS(i), nullptr);
    de265_flush_data(ctx);
    int more = 1;
    while (more) {
        more = 0;
        de265_decode(ctx, &more);
        while (const de265_image *img = de265_get_next_picture(ctx))
            check(img);
    }
    de265_free_decoder(ctx);
    EXPECT_EQ(checked, 6);
}
#endif

// Annex B to 4-byte lengths without extradata: the record comes from the first key packet's
// parameter sets (its SEI stays in the packet), and back to Annex B the stream's own units come
// out unchanged, since it carries its parameter sets itself.
TEST(HevcPeer, AnnexbToLengthsAndBackKeepsTheUnits)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    const std::string path = dir.file("s.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(path, "--keyint 3 --bframes 2", 66, 50, 8));
    const auto aus = parse_stream(zm::test::read_bytes(path), 1 << 20);
    ASSERT_EQ(aus.size(), 8u);
    std::vector<std::vector<uint8_t>> raw;
    std::vector<int> keys;
    for (const ParsedFrame &au : aus) {
        raw.push_back(au.bytes);
        keys.push_back(au.key);
    }
    std::vector<std::vector<uint8_t>> lengths, side, back;
    std::vector<uint8_t> record;
    ASSERT_EQ(run_filter("hevc_annexbtomp4", {}, raw, &lengths, &side, &record, nullptr, &keys), 0);
    EXPECT_TRUE(record.empty()); // none before the first packet
    ASSERT_EQ(lengths.size(), raw.size());
    ASSERT_TRUE(is_config_record(side[0].data(), side[0].size()));
    int ls = 0;
    std::vector<uint8_t> sets;
    ASSERT_EQ(hvcc_to_annexb(side[0].data(), side[0].size(), &ls, &sets), 0);
    EXPECT_EQ(units_of(sets), units_of(parameter_sets_of(aus[0].bytes)));
    for (size_t i = 1; i < side.size(); i++)
        EXPECT_TRUE(side[i].empty()) << i;
    for (size_t i = 0; i < raw.size(); i++) {
        std::vector<uint8_t> want;
        for (const auto &u : units_of(raw[i])) {
            for (int s = 24; s >= 0; s -= 8)
                want.push_back(uint8_t(u.size() >> s));
            want.insert(want.end(), u.begin(), u.end());
        }
        EXPECT_EQ(lengths[i], want) << i;
    }
    ASSERT_EQ(run_filter("hevc_mp4toannexb", side[0], lengths, &back, nullptr, nullptr), 0);
    ASSERT_EQ(back.size(), raw.size());
    for (size_t i = 0; i < raw.size(); i++)
        EXPECT_EQ(units_of(back[i]), units_of(raw[i])) << i;
    // Bytes with no start code are no access unit.
    std::vector<std::vector<uint8_t>> sink;
    EXPECT_EQ(run_filter("hevc_annexbtomp4", {}, {{0x12, 0x34, 0x56, 0x78}}, &sink, nullptr,
                         nullptr),
              ERR_INVALIDDATA);
}
