/*
 * Calls the helpers beneath the V4L2 codecs directly, without opening a codec context. Extradata
 * tests feed in byte records and compare the start-code output. Track tests number packets, store
 * their timestamps in a session's ring and look them up again, with timestamp guessing and the
 * pending estimate kept in the same session. Format tests check the lookups between V4L2, DRM and
 * library values in both directions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codec/codec_id.h"
#include "codec/v4l2/m2m_extradata.h"
#include "codec/v4l2/m2m_formats.h"
#include "codec/v4l2/m2m_session.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace {

using namespace zm::v4l2;

// `annexb` is compared when `expected` is 0, so the failing rows leave it empty.
struct AvccCase {
    const char *name;
    std::vector<uint8_t> record;
    int expected;
    std::vector<uint8_t> annexb;
};

TEST(M2mExtradata, AvcConfigurationRecordsAreBoundsChecked)
{
    // Five fixed bytes come first, then the SPS count in the low five bits (0xE2 means two), a
    // two-byte length before each set, and the PPS count. Each set is written out behind 0, 0, 0,
    // 1, so the first row's sets of 1, 2 and 1 bytes become 16. A record that ends after its SPS
    // is accepted, but a count or length reaching past the end is an error: "sps_past_end" claims
    // 9 bytes where one is left.
    const AvccCase cases[] = {
        {"two_sps_one_pps",
         {1, 0x64, 0, 0x28, 0xFF, 0xE2, 0, 1, 0x67, 0, 2, 0x67, 0x01, 1, 0, 1, 0x68},
         0,
         {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x67, 0x01, 0, 0, 0, 1, 0x68}},
        {"sps_only", {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 1, 0x67}, 0, {0, 0, 0, 1, 0x67}},
        {"too_short", {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0}, ERR_INVALIDDATA, {}},
        {"sps_past_end", {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 9, 0x67}, ERR_INVALIDDATA, {}},
        {"pps_length_cut", {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 1, 0x67, 1, 0}, ERR_INVALIDDATA, {}},
        {"pps_past_end", {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 1, 0x67, 1, 0, 4, 0x68}, ERR_INVALIDDATA, {}},
        {"pps_count_past_end", {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 1, 0x67, 3, 0, 1, 0x68}, ERR_INVALIDDATA, {}},
    };
    for (const AvccCase &c : cases) {
        uint8_t *out = nullptr;
        int size = 0;
        EXPECT_EQ(avcc_to_annexb(c.record.data(), int(c.record.size()), &out, &size), c.expected) << c.name;
        if (c.expected == 0)
            EXPECT_EQ(std::vector<uint8_t>(out, out + size), c.annexb) << c.name;
        // Frees the output, which the caller owns, before the next case.
        mem_freep(&out);
    }
    // Start-code configurations and other codecs' are kept as they are; H.264 data of neither form
    // is refused.
    const std::vector<uint8_t> annexb = {0, 0, 0, 1, 0x67};
    uint8_t *out = nullptr;
    int size = 0;
    EXPECT_EQ(config_from_extradata(CODEC_ID_H264, annexb.data(), 5, &out, &size), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), annexb);
    mem_freep(&out);
    const uint8_t junk[] = {7, 7, 7};
    EXPECT_EQ(config_from_extradata(CODEC_ID_H264, junk, 3, &out, &size), ERR_INVALIDDATA);
    EXPECT_EQ(config_from_extradata(CODEC_ID_VP9, junk, 3, &out, &size), 0);
    EXPECT_EQ(size, 3);
    mem_freep(&out);
}

// Lets a unique_ptr end the session with session_close when a test returns.
struct SessionDeleter {
    void operator()(M2mSession *s) const { session_close(s); }
};
using SessionPtr = std::unique_ptr<M2mSession, SessionDeleter>;

TEST(M2mTrackRing, TrackNumbersTravelInTheTimestamp)
{
    SessionPtr s(session_create(nullptr, true));
    track_reset(s.get());
    EXPECT_EQ(track_next(s.get()), 1);
    EXPECT_EQ(track_next(s.get()), 2);
    M2mBuffer b;
    // 999999 and 1000000 lie on either side of the point where microseconds carry into whole
    // seconds, so the round trip is checked across it.
    for (int64_t track : {int64_t(1), int64_t(999999), int64_t(1000000), int64_t(123456789)}) {
        buffer_set_track(&b, track);
        EXPECT_EQ(buffer_track(&b), track);
    }
    track_add(s.get(), 2, 40, 30, 1);
    TrackEntry e;
    EXPECT_EQ(track_find(s.get(), 2, &e), TRACK_FOUND);
    EXPECT_EQ(e.pts, 40);
    EXPECT_EQ(e.pending, 1);
    // The first lookup clears `pending` but keeps the entry, so a second one still finds it and
    // can tell that it was already returned.
    EXPECT_EQ(track_find(s.get(), 2, &e), TRACK_FOUND);
    EXPECT_EQ(e.pending, 0); // returned once already
    // A number one ring length after track 2 must not be answered with track 2's entry. Track 0 is
    // never handed out, as numbering starts at 1.
    EXPECT_EQ(track_find(s.get(), 2 + kTrackRingSize, &e), TRACK_LOST);
    EXPECT_EQ(track_find(s.get(), 0, &e), TRACK_LOST);
    track_reset(s.get());
    // After a reset, an older track is reported as discarded, which differs from one that was
    // lost.
    EXPECT_EQ(track_find(s.get(), 2, &e), TRACK_DISCARD);
}

// After a known pts, 62 pictures without one are guessed from the interval; later ones take
// their dts.
TEST(M2mTrackRing, MissingTimestampsAreGuessedFromTheInterval)
{
    SessionPtr s(session_create(nullptr, true));
    EXPECT_EQ(pts_stats_guess(s.get(), 100, 0), 100);
    EXPECT_EQ(pts_stats_guess(s.get(), 110, 0), 110);
    // The interval is 110 - 100 = 10, so the guesses run from 120 to 730 and ignore the dts of 5.
    // The 63rd picture in a row without a pts gets its dts.
    for (int n = 1; n <= 62; n++)
        EXPECT_EQ(pts_stats_guess(s.get(), NOPTS, 5), 110 + 10 * n) << n;
    EXPECT_EQ(pts_stats_guess(s.get(), NOPTS, 5), 5);
    EXPECT_EQ(pts_stats_guess(s.get(), NOPTS, 6), 6);
    // A step backwards is no interval.
    EXPECT_EQ(pts_stats_guess(s.get(), 50, 0), 50);
    // Going from 110 to 50 leaves no usable interval, so the dts is taken at once instead of a
    // guess.
    EXPECT_EQ(pts_stats_guess(s.get(), NOPTS, 7), 7);
}

TEST(M2mTrackRing, PendingCountsSubmittedPacketsStillInside)
{
    SessionPtr s(session_create(nullptr, true));
    track_reset(s.get());
    EXPECT_EQ(pending_estimate(s.get()), 0);
    for (int i = 0; i < 5; i++) {
        const int64_t t = track_next(s.get());
        track_add(s.get(), t, 10 * i, NOPTS, 1);
    }
    // The walk reaches the never-used entries before the first track.
    EXPECT_EQ(pending_estimate(s.get()), 5 - 16);
    TrackEntry e;
    track_find(s.get(), 1, &e);
    // Track 1 has been returned and 5 is the newest, so 5 - 1 = 4. Returning track 4 next gives 5
    // - 4 = 1 although 2 and 3 never came back: the distance from the latest returned track
    // counts, not the number of pending entries.
    EXPECT_EQ(pending_estimate(s.get()), 4);
    track_find(s.get(), 4, &e);
    EXPECT_EQ(pending_estimate(s.get()), 1);
}

TEST(M2mFormats, CodesMapBothWaysFirstMatchWins)
{
    EXPECT_EQ(fourcc_of_pix_fmt(PIX_FMT_NV12), fourcc("NV12"));
    // The second argument continues the search after that code: NV12 leads to NM12, and after NM12
    // the result is 0 for no further match.
    EXPECT_EQ(fourcc_of_pix_fmt(PIX_FMT_NV12, fourcc("NV12")), fourcc("NM12"));
    EXPECT_EQ(fourcc_of_pix_fmt(PIX_FMT_NV12, fourcc("NM12")), 0u);
    EXPECT_EQ(fourcc_of_pix_fmt(PIX_FMT_BGR0), fourcc("BGR4"));
    // The mapping is not one to one: RX24 also reads as BGR0, but asking for BGR0's code gives
    // BGR4, the first match. An unknown code gives -1.
    EXPECT_EQ(pix_fmt_of_fourcc(fourcc("RX24")), PIX_FMT_BGR0);
    EXPECT_EQ(pix_fmt_of_fourcc(fourcc("YM12")), PIX_FMT_YUV420P);
    EXPECT_EQ(pix_fmt_of_fourcc(fourcc("H264")), -1);
    EXPECT_EQ(codec_of_fourcc(fourcc("VC1G")), CODEC_ID_VC1);
    EXPECT_EQ(codec_of_fourcc(fourcc("JPEG")), CODEC_ID_MJPEG);
    EXPECT_EQ(fourcc_of_codec(CODEC_ID_MPEG2VIDEO), fourcc("MPG2"));
    EXPECT_EQ(drm_layer_fourcc(PIX_FMT_BGRA), fourcc("AR24"));
    EXPECT_EQ(drm_layer_fourcc(PIX_FMT_P010LE), 0u);
}

TEST(M2mFormats, ColourPropertiesMapBothWays)
{
    Frame f{};
    colour_from_format(&f, V4L2_QUANTIZATION_FULL_RANGE, V4L2_YCBCR_ENC_709, V4L2_COLORSPACE_REC709,
                       V4L2_XFER_FUNC_709);
    EXPECT_EQ(f.color_range, 2);
    EXPECT_EQ(f.color_primaries, 1);
    EXPECT_EQ(f.color_trc, 1);
    EXPECT_EQ(f.colorspace, 1);
    // The same frame is reused without clearing, so a range of 0 shows that the earlier 2 was
    // overwritten and not left standing.
    colour_from_format(&f, 0, V4L2_YCBCR_ENC_BT2020_CONST_LUM, V4L2_COLORSPACE_BT2020, 0);
    EXPECT_EQ(f.color_range, 0);
    EXPECT_EQ(f.color_primaries, 9);
    EXPECT_EQ(f.color_trc, 2);
    EXPECT_EQ(f.colorspace, 10);
    // Colourspace and transfer function are left at their defaults, so primaries 4 and transfer 12
    // come from the XV601 encoding.
    colour_from_format(&f, V4L2_QUANTIZATION_LIM_RANGE, V4L2_YCBCR_ENC_XV601, V4L2_COLORSPACE_DEFAULT, 0);
    EXPECT_EQ(f.color_range, 1);
    EXPECT_EQ(f.color_primaries, 4);
    EXPECT_EQ(f.color_trc, 12);

    Frame in{};
    in.color_primaries = 1;
    in.colorspace = 1;
    in.color_range = 2;
    V4l2Colour c = colour_of_frame(&in);
    EXPECT_EQ(c.colorspace, 3u);
    EXPECT_EQ(c.ycbcr_enc, 2u);
    EXPECT_EQ(c.quantization, 1u);
    // Primaries stay at 1, yet the V4L2 colourspace moves from 3 to 10: the constant-luminance
    // BT.2020 matrix takes precedence over them.
    in.colorspace = 10;
    c = colour_of_frame(&in);
    EXPECT_EQ(c.colorspace, 10u);
    EXPECT_EQ(c.ycbcr_enc, 7u);
}

} // namespace
