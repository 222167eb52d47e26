// Raw H.264 and HEVC copied into MP4 and Matroska through the real binary: the access units
// stored with 4-byte NAL lengths as GStreamer's demuxers and ours read them back, mediainfo's
// view of the result, and the way back to Annex B. And the presentation times raw streams with
// B-frames get from their picture order, against what the encoders meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/x265_stream.h"
#include "support/cli_files.h"
#include "support/gst_buffers.h"
#include "util/hash.h"

namespace {

using zm::test::read_file;
using zm::test::run_zembra;
using zm::test::TempDir;
using Bytes = std::vector<uint8_t>;

// What "framecrc" prints for a packet.
uint32_t packet_crc(const Bytes &b)
{
    return crc32_update(0, b.data(), b.size());
}

// One packet line of the framecrc output. The times are in the stream's time base, so they mean
// little without the packet duration.
struct CrcLine {
    int64_t dts, pts;
    size_t size;
    uint32_t crc;
};

// Copies the first file's packets to the framecrc muxer on standard output and parses the text. A
// failed run is recorded as a test failure, but the lines read so far are still returned, so
// callers check the count before indexing.
std::vector<CrcLine> framecrc(const std::string &path, int64_t *duration = nullptr)
{
    const auto r = run_zembra({"-hide_banner", "-nostdin", "-v", "error", "-i", path, "-c", "copy",
                               "-f", "framecrc", "-"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<CrcLine> lines;
    std::istringstream in(r.out);
    std::string l;
    while (std::getline(in, l)) {
        long long dts, pts, dur;
        size_t size;
        unsigned crc;
        int stream;
        // Header lines start with '#'. Lines that do not yield all six fields are skipped as well,
        // so an unexpected format shows up as a wrong packet count.
        if (l.empty() || l[0] == '#' ||
            std::sscanf(l.c_str(), "%d, %lld, %lld, %lld, %zu, 0x%x", &stream, &dts, &pts, &dur,
                        &size, &crc) != 6)
            continue;
        lines.push_back({dts, pts, size, crc});
        // Overwritten on each line: the caller gets the last packet's duration, which serves as
        // the frame length for these constant-rate streams. With no packets it stays untouched.
        if (duration)
            *duration = dur;
    }
    return lines;
}

// NAL unit payloads of an Annex B buffer (without start codes and trailing zeros).
std::vector<Bytes> nal_units(const Bytes &b)
{
    std::vector<Bytes> units;
    size_t i = 0, start = std::string::npos;
    // Ends the open unit at `end`. Before the first start code nothing is open, so leading bytes
    // are dropped.
    auto close = [&](size_t end) {
        if (start == std::string::npos)
            return;
        // A four-byte start code is matched at its last three bytes, which leaves its first zero
        // at the end of the unit before. In 00 00 01 67 00 00 00 01 68 the second match is at
        // offset 5, close(5) sees 67 00, and the trim leaves 67. A NAL unit itself does not end in
        // a zero byte, so no payload is lost.
        while (end > start && !b[end - 1])
            end--;
        units.emplace_back(b.begin() + long(start), b.begin() + long(end));
    };
    while (i + 3 <= b.size()) {
        if (!b[i] && !b[i + 1] && b[i + 2] == 1) {
            close(i);
            start = i + 3;
            i += 3;
        } else {
            i++;
        }
    }
    // The last unit has no start code after it; the end of the buffer closes it.
    close(b.size());
    return units;
}

// Builds the expected MP4 and Matroska form of an access unit independently of the muxers: each
// start code gives way to a big-endian 32-bit length. A unit of 300 bytes gets the prefix 00 00 01
// 2C.
Bytes length_prefixed(const Bytes &au)
{
    Bytes out;
    for (const Bytes &n : nal_units(au)) {
        const uint32_t len = uint32_t(n.size());
        out.insert(out.end(), {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

Bytes bytes_of(const std::string &path)
{
    const std::string s = read_file(path);
    return Bytes(s.begin(), s.end());
}

// The access units of a raw stream: its packets cover the file in order.
std::vector<Bytes> access_units(const std::string &path)
{
    const Bytes file = bytes_of(path);
    std::vector<Bytes> aus;
    size_t at = 0;
    // Only the packet sizes are used; the bytes come from the file itself. This works because the
    // raw demuxer hands out the stream unchanged, without gaps or overlaps, which the check after
    // the loop confirms as far as the sizes go.
    for (const CrcLine &l : framecrc(path)) {
        if (at + l.size > file.size())
            break;
        aus.emplace_back(file.begin() + long(at), file.begin() + long(at + l.size));
        at += l.size;
    }
    EXPECT_EQ(at, file.size());
    return aus;
}

// An encoder to test with. `ext` is both the file extension and the key that selects the encoder,
// and mediainfo_format is the name mediainfo reports for the codec.
struct Source {
    const char *name;
    const char *ext;
    const char *mediainfo_format;
};

// Writes 14 frames with B-frames and short GOPs, so decoding and presentation order differ and
// several keyframes occur. The sizes, 66x50 and 70x38, are not multiples of the coding block size,
// which brings cropping into the streams.
bool make_source(const Source &src, const std::string &path)
{
    if (std::string(src.ext) == "hevc")
        return zm::test::make_x265_stream(path, "--bframes 3 --b-pyramid --keyint 5", 66, 50, 14);
    const std::string cmd = "gst-launch-1.0 -q videotestsrc num-buffers=14 ! "
                            "video/x-raw,format=I420,width=70,height=38,framerate=25/1 ! "
                            "x264enc bframes=2 key-int-max=5 ! video/x-h264,stream-format=byte-stream"
                            " ! filesink location='" + path + "' >/dev/null 2>&1";
    // The pipeline's output is discarded; only its exit status tells whether the file was written.
    return std::system(cmd.c_str()) == 0;
}

// Declared ahead because the first test needs it, while its definition stands with the other
// timing helpers.
std::vector<int64_t> our_places(const std::string &path);

// Each encoder's stream goes into each container and is checked from several sides: our demuxer,
// GStreamer, mediainfo and a copy back to Annex B. One encoder is enough to run; missing readers
// only drop their own checks, with a note in the output.
TEST(AnnexbContainerCli, CopiesIntoMp4AndMatroskaWithNalLengths)
{
    const bool have_x265 = zm::test::have_x265();
    const bool have_x264 = zm_test::have_gstreamer_elements({"x264enc"});
    const bool have_gst = zm_test::have_gstreamer_elements({"qtdemux", "matroskademux"});
    const bool have_mediainfo = zm_test::have_program("mediainfo");
    if (!have_x265 && !have_x264)
        GTEST_SKIP() << "neither x265 nor GStreamer's x264enc is installed; nothing to copy";
    if (!have_gst)
        std::printf("GStreamer's qtdemux/matroskademux missing: their read-back is not checked\n");
    if (!have_mediainfo)
        std::printf("mediainfo missing: its report is not checked\n");
    TempDir dir;
    const Source sources[] = {{"x265", "hevc", "HEVC"}, {"x264enc", "h264", "AVC"}};
    struct Out {
        const char *ext, *gst_demuxer;
    };
    const Out outs[] = {{"mp4", "qtdemux"}, {"mkv", "matroskademux"}};
    for (const Source &src : sources) {
        if ((std::string(src.ext) == "hevc" && !have_x265) ||
            (std::string(src.ext) == "h264" && !have_x264)) {
            std::printf("%s missing: its stream is not checked\n", src.name);
            continue;
        }
        const std::string in = dir.file(std::string("in.") + src.ext);
        ASSERT_TRUE(make_source(src, in)) << src.name;
        const std::vector<Bytes> aus = access_units(in);
        // One access unit per encoded frame. The count is fatal because the loops below index
        // other lists by it.
        ASSERT_EQ(aus.size(), 14u) << src.name;
        for (const Out &o : outs) {
            const std::string what = std::string(src.name) + " in " + o.ext;
            const std::string path = dir.file(std::string("out.") + o.ext);
            auto r = run_zembra({"-hide_banner", "-nostdin", "-y", "-v", "error", "-i", in, "-c",
                                 "copy", path});
            ASSERT_EQ(r.exit_status, 0) << what << r.err;
            // Our demuxer: every access unit, in decoding order, with NAL lengths.
            const std::vector<CrcLine> ours = framecrc(path);
            ASSERT_EQ(ours.size(), aus.size()) << what;
            for (size_t i = 0; i < aus.size(); i++) {
                const Bytes want = length_prefixed(aus[i]);
                EXPECT_EQ(ours[i].size, want.size()) << what << " packet " << i;
                // framecrc shows no payload, so size and checksum stand in for the bytes. The
                // expected checksum is taken over the length-prefixed form, so a start code left
                // in the container would change it.
                EXPECT_EQ(ours[i].crc, packet_crc(want)) << what << " packet " << i;
            }
            if (have_gst) {
                const auto gst = zm_test::without_headers(zm_test::gst_packets(
                    "filesrc location='" + path + "' ! " + o.gst_demuxer));
                ASSERT_EQ(gst.size(), aus.size()) << what;
                // In presentation order too, a frame (40 ms) apart.
                const std::vector<int64_t> places = our_places(in);
                for (size_t i = 0; i < aus.size(); i++) {
                    EXPECT_EQ(gst[i].data, length_prefixed(aus[i])) << what << " packet " << i;
                    // At 25 fps a frame lasts 40,000,000 ns. Subtracting the first packet's time
                    // removes any constant offset the container adds for reordering: a packet 120
                    // ms after the first is at place 3.
                    EXPECT_EQ((gst[i].pts_ns - gst[0].pts_ns) / 40000000, places[i])
                        << what << " packet " << i;
                }
                // The first packet has to be marked as a sync point, or a player could not start
                // there.
                EXPECT_TRUE(gst[0].key) << what;
            }
            if (have_mediainfo) {
                EXPECT_EQ(zm_test::mediainfo_field(path, "Video", "Format"),
                          src.mediainfo_format) << what;
                EXPECT_EQ(zm_test::mediainfo_field(path, "Video", "FrameCount"), "14") << what;
            }
            // And back to Annex B: the same NAL units.
            const std::string back = dir.file(std::string("back.") + src.ext);
            r = run_zembra({"-hide_banner", "-nostdin", "-y", "-v", "error", "-i", path, "-c",
                            "copy", back});
            ASSERT_EQ(r.exit_status, 0) << what << r.err;
            // Units are compared rather than files, since the length prefixes do not record
            // whether a start code had three or four bytes.
            EXPECT_EQ(nal_units(bytes_of(back)), nal_units(bytes_of(in))) << what;
        }
    }
}

// Presentation places in frames, from the first packet's, as our demuxer gives them.
std::vector<int64_t> our_places(const std::string &path)
{
    int64_t duration = 0;
    const std::vector<CrcLine> lines = framecrc(path, &duration);
    std::vector<int64_t> places;
    // Pts differences divided by the frame duration give whole frames: with a duration of 48000, a
    // pts 144000 after the first gives 3. Without a usable duration the place is -1, which makes
    // the comparison fail instead of dividing by zero.
    for (const CrcLine &l : lines)
        places.push_back(duration > 0 ? (l.pts - lines[0].pts) / duration : -1);
    return places;
}

// x265's own record of each picture's order count, in coding order; a count of 0 on an
// I picture starts anew after the pictures before it.
std::vector<int64_t> x265_places(const std::string &csv)
{
    std::istringstream in(read_file(csv));
    std::string l;
    std::getline(in, l); // header
    std::vector<int64_t> places;
    int64_t run = 0, next = 0;
    while (std::getline(in, l)) {
        int order, poc;
        char type[16];
        // The width of 15 keeps the type within its 16-byte array. Rows without the three leading
        // fields are not pictures and are passed over.
        if (std::sscanf(l.c_str(), "%d, %15[^,], %d", &order, type, &poc) != 3)
            continue;
        if (std::string(type) == "I-SLICE" && poc == 0)
            run = next;
        places.push_back(run + poc);
        // The maximum is needed because B pictures come after pictures with higher counts and must
        // not pull the end back.
        next = std::max(next, run + poc + 1);
    }
    return places;
}

// Raw streams carry no container timestamps, so the demuxer has to work out times from the picture
// order. The expected order comes from the encoder: x265's log in one half, the buffer timestamps
// from x264enc in the other. Each half runs if its encoder is present.
TEST(AnnexbContainerCli, RawStreamsWithReorderingGetPresentationTimes)
{
    TempDir dir;
    bool checked = false;
    if (zm::test::have_x265()) {
        checked = true;
        // With x265's default open GOPs the order count runs on across keyframes; with closed GOPs
        // every keyframe is an IDR picture and the count restarts at 0. The two runs cover both
        // ways of continuing the places.
        for (const char *gop : {"", "--no-open-gop"}) {
            // x265 appends to a log that exists.
            const std::string in = dir.file("p.hevc"), csv = dir.file(std::string("p") + gop + ".csv");
            ASSERT_TRUE(zm::test::make_x265_stream(
                in, std::string("--bframes 3 --b-pyramid --keyint 5 --csv-log-level 1 --csv '") +
                        csv + "' " + gop,
                66, 50, 14));
            // Both lists are in coding order and start at 0, so they can be compared entry by
            // entry; a missing packet also shows as a length difference.
            EXPECT_EQ(our_places(in), x265_places(csv)) << gop;
            // Through NUT, which needs presentation times, and back: every byte.
            auto r = run_zembra({"-hide_banner", "-nostdin", "-y", "-v", "error", "-i", in, "-c",
                                 "copy", dir.file("p.nut")});
            ASSERT_EQ(r.exit_status, 0) << r.err;
            r = run_zembra({"-hide_banner", "-nostdin", "-y", "-v", "error", "-i",
                            dir.file("p.nut"), "-c", "copy", dir.file("back.hevc")});
            ASSERT_EQ(r.exit_status, 0) << r.err;
            EXPECT_EQ(read_file(dir.file("back.hevc")), read_file(in)) << gop;
            // The same places must survive being stored in NUT, not just be right when read from
            // the raw file.
            EXPECT_EQ(our_places(dir.file("p.nut")), x265_places(csv)) << gop;
        }
    }
    if (zm_test::have_gstreamer_elements({"x264enc", "tee"})) {
        checked = true;
        // The encoder's own timestamps of the same buffers the file receives.
        const std::string in = dir.file("g.h264");
        // The tee sends one encoding both to the file and to the packet reader, so times and bytes
        // belong to the same run. Each branch has its own queue, and with it its own thread, so
        // neither branch blocks the other.
        const auto gst = zm_test::gst_packets(
            "videotestsrc num-buffers=14 ! video/x-raw,format=I420,width=70,height=38,"
            "framerate=25/1 ! x264enc bframes=2 key-int-max=5 ! "
            "video/x-h264,stream-format=byte-stream ! tee name=t ! queue ! filesink location='" +
            in + "' t. ! queue");
        ASSERT_EQ(gst.size(), 14u);
        std::vector<int64_t> want;
        for (const auto &p : gst)
            want.push_back((p.pts_ns - gst[0].pts_ns) / 40000000);
        EXPECT_EQ(our_places(in), want);
        auto r = run_zembra({"-hide_banner", "-nostdin", "-y", "-v", "error", "-i", in, "-c",
                             "copy", dir.file("g.nut")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(our_places(dir.file("g.nut")), want);
    }
    if (!checked)
        GTEST_SKIP() << "neither x265 nor GStreamer's x264enc is installed; nothing to time";
}

} // namespace
