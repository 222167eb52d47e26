// End-to-end runs of the capability listings and the "-h type=name" pages.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using zm::test::run_zembra;

// One command line with what its output must and must not hold. The args need at least one
// element, since the test reads args[0] for its label, and an empty list in either of the other
// fields checks nothing.
struct ListingCase {
    std::vector<std::string> args;
    std::vector<std::string> present; // lines (or line starts) standard output must hold
    std::vector<std::string> absent;
};

// A plain substring search, so an entry may match anywhere, even in the middle of a line, unless
// the entry itself carries line ends.
bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Entries match as substrings, so their white space matters. A leading "\n" ties an entry to the
// start of a line; it cannot be used for the very first line of the output, which has no line end
// before it. A space after a name, as in "\n  E wav ", keeps longer names from matching. An entry
// that spans several lines also fixes their order and lets nothing stand between them, as with the
// bitstream filters, so adding one there means changing the row. The absent lists show what a
// narrower listing leaves out: "-muxers" may hold no " DE " although wav does both.
const ListingCase kCases[] = {
    {{"-formats"},
     {"File formats:\n D. = Demuxing supported\n .E = Muxing supported\n --\n",
      "\n DE hevc            raw HEVC video\n", "\n DE image2          image2 sequence\n",
      "\n DE image2pipe      piped image2 sequence\n", "\n DE nut             NUT\n",
      "\n DE wav             WAV / WAVE (Waveform Audio)\n",
      "\n  E framemd5        Per-frame MD5 testing\n"},
     {}},
    {{"-muxers"}, {"\n  E wav ", "\n  E null "}, {"D. = Demuxing", " DE "}},
    {{"-demuxers"}, {"\n D  nut ", "\n D  s16le "}, {"framecrc", ".E = Muxing"}},
    {{"-devices"}, {"Devices:\n D. = Demuxing supported\n .E = Muxing supported\n --\n"}, {}},
    {{"-codecs"},
     {" ..A... = Audio codec\n", "\n DEAI.S pcm_s16le            PCM signed 16-bit little-endian\n",
      "\n DEVI.S rawvideo             raw uncompressed video\n", "\n ..V.LS dirac ",
      " h264                 H.264 / AVC / MPEG-4 part 10 (decoders: libopenh264 h264_v4l2m2m) (encoders: libx264 h264_v4l2m2m)\n"},
     {}},
    {{"-decoders"}, {"Decoders:\n", "\n A...D pcm_s16le ", "\n V.... rawvideo "}, {}},
    {{"-encoders"}, {"Encoders:\n", "\n A.... pcm_s16le "}, {}},
    {{"-bsfs"},
     {"Bitstream filters:\nextract_extradata\nh264_annexbtomp4\nh264_mp4toannexb\nhevc_annexbtomp4\nhevc_mp4toannexb\nnull\n"},
     {}},
    {{"-protocols"},
     {"Supported file protocols:\nInput:\n  fd\n  file\n  pipe\nOutput:\n  fd\n  file\n  pipe\n"},
     {"http", "tcp"}},
    {{"-filters"}, {"Filters:\n  T.. = Timeline support\n", " TS. hflip ", " ... buffer            |->V       "}, {}},
    {{"-h", "filter=crop"},
     {"Filter crop\n  Crop the input video.\n", "    Inputs:\n       #0: default (video)\n", "crop options:\n"},
     {"timeline"}},
    {{"-sources"}, {"Auto-detected sources for graph:\n"}, {}},
    {{"-sources", "nothing"}, {"No input devices found.\n"}, {}},
    {{"-sinks", "nothing"}, {"No output devices found.\n"}, {}},
    {{"-pix_fmts"},
     {"....B = Bitstream format\nFLAGS NAME            NB_COMPONENTS BITS_PER_PIXEL BIT_DEPTHS\n",
      "\n..... yuv420p                3             12      8-8-8\n",
      "\n...P. pal8                   1              8      8\n",
      "\n..H.. drm_prime              0              0\n"},
     {}},
    {{"-layouts"},
     {"Individual channels:\nNAME           DESCRIPTION\nFL             front left\n",
      "\nStandard channel layouts:\nNAME           DECOMPOSITION\n", "\nstereo         FL+FR\n",
      "\n5.1            FL+FR+FC+LFE+BL+BR\n"},
     {"USR"}},
    {{"-sample_fmts"}, {"name   depth\n", "\ns16      16"}, {}},
    {{"-dispositions"}, {"Dispositions:\ndefault\n", "\nattached_pic\n"}, {}},
    {{"-colors"}, {"name                             #RRGGBB\n", "\nAliceBlue"}, {}},
    {{"-hwaccels"}, {"Hardware acceleration methods:\ndrm\n\n"}, {}},
    {{"-h", "muxer=wav"},
     {"Muxer wav [WAV / WAVE (Waveform Audio)]:\n    Common extensions: wav.\n"
      "    Mime type: audio/x-wav.\n    Default audio codec: pcm_s16le.\n",
      "wav muxer options:\n  -rf64 "},
     {"Unknown", "Default video codec"}},
    {{"-h", "demuxer=nut"}, {"Demuxer nut [NUT]:\n    Common extensions: nut.\n"}, {"Mime"}},
    {{"-h", "encoder=rawvideo"},
     {"Encoder rawvideo [raw video]:\n    General capabilities: ",
      "\n    Threading capabilities: none\n"},
     {}},
    {{"-h", "decoder=pcm_s16le"},
     {"Decoder pcm_s16le [PCM signed 16-bit little-endian]:\n    General capabilities: dr1\n"},
     {}},
    {{"-h", "encoder=pcm_s16le"}, {"\n    Supported sample formats: s16\n"}, {}},
    {{"-h", "decoder=vp8_v4l2m2m"},
     {"Decoder vp8_v4l2m2m [V4L2 mem2mem VP8 decoder wrapper]:\n    General capabilities: delay avoidprobe "
      "hardware\n",
      "vp8_v4l2m2m_decoder options:\n", "(from 2 to INT_MAX) (default 20)\n"},
     {"(null)"}},
    {{"-h", "bsf=null"}, {"Bit stream filter null\n    Supported codecs: all\n"}, {}},
    {{"-h", "protocol=file"}, {"file options:\n  -truncate "}, {}},
    {{"-h", "muxer=zz"}, {"Unknown format 'zz'.\n"}, {"Muxer"}},
    {{"-h", "demuxer="}, {"Unknown format ''.\n"}, {}},
    {{"-h", "decoder=zz"}, {"Unknown decoder 'zz'.\n"}, {}},
    {{"-h", "encoder=pcm_zz"}, {"Unknown encoder 'pcm_zz'.\n"}, {}},
    {{"-h", "filter"}, {"No filter name specified.\n"}, {}},
    {{"-h", "filter=zz"}, {"Unknown filter 'zz'.\n"}, {}},
    {{"-h", "filter=scale"}, {"Filter scale\n", "scale options:\n", "  force_original_aspect_ratio "}, {"Unknown filter"}},
    {{"-h", "filter=aresample"}, {"Filter aresample\n", "aresample options:\n  sample_rate "}, {"Unknown filter"}},
    {{"-h", "bsf="}, {"No bitstream filter name specified.\n"}, {}},
    {{"-h", "bsf=zz"}, {"Unknown bit stream filter 'zz'.\n"}, {}},
    {{"-h", "protocol"}, {"No protocol name specified.\n"}, {}},
    {{"-h", "protocol=zz"}, {"Unknown protocol 'zz'.\n"}, {}},
};

// Each row runs in its own process, and the checks do not stop at the first failure, so one run
// reports all the rows that differ.
TEST(Listings, EachListingAndPageExitsZeroWithItsKnownLines)
{
    for (const ListingCase &c : kCases) {
        // The banner is switched off first; it would otherwise get in the way of the check that
        // standard error is empty.
        std::vector<std::string> args = {"-hide_banner"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_zembra(args);
        // Names the row in failure messages by its first two arguments, for example "-h
        // muxer=wav", or by the first alone when there is just one.
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        // This holds for the rows with unknown or missing names too: "-h muxer=zz" answers with
        // "Unknown format 'zz'." and still exits with 0.
        EXPECT_EQ(r.exit_status, 0) << what << "\n" << r.err;
        // Nothing may go to standard error, so even the "Unknown" and "No ... specified" messages
        // have to arrive on standard output, where the present entries look for them.
        EXPECT_EQ(r.err, "") << what;
        for (const std::string &line : c.present)
            EXPECT_TRUE(contains(r.out, line)) << what << " lacks:\n" << line << "\n" << r.out;
        for (const std::string &text : c.absent)
            EXPECT_FALSE(contains(r.out, text)) << what << " holds: " << text;
    }
}

// Help replaces the log callback only while it prints: later messages keep their level and go
// where they went before.
TEST(Listings, HelpLeavesTheLogAsItWas)
{
    // The exit message serves as the probe in this test because it is logged after the help has
    // been printed. At the default level it must show on neither stream; if the help left its own
    // callback or a raised level behind, it would turn up here.
    auto quiet = run_zembra({"-hide_banner", "-h", "muxer=wav"});
    EXPECT_FALSE(contains(quiet.out + quiet.err, "Exiting with exit code"));

    auto verbose = run_zembra({"-hide_banner", "-v", "verbose", "-h", "muxer=wav"});
    EXPECT_EQ(verbose.exit_status, 0);
    // With "-v verbose" the same message must appear, and on standard error. Found on standard
    // output, it would mean that the callback used for the help page was still in place.
    EXPECT_TRUE(contains(verbose.err, "Exiting with exit code 0\n")) << verbose.err;
    EXPECT_FALSE(contains(verbose.out, "Exiting with exit code"));

    // A report file keeps receiving what follows the help.
    zm::test::TempDir dir;
    zm::test::RunOptions options;
    // The report is requested through the environment, so the command line stays that of an
    // ordinary help call.
    options.env = {"ZMREPORT=file=" + dir.file("report.log")};
    auto reported = run_zembra({"-hide_banner", "-h", "bsf=null"}, options);
    EXPECT_EQ(reported.exit_status, 0);
    std::ifstream report(dir.file("report.log"));
    std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    // No "-v" is given, yet the message that stays hidden on the console at this level must be in
    // the file. The report therefore takes more detail than the console, and the help must not cut
    // it off.
    EXPECT_TRUE(contains(text, "Exiting with exit code 0\n")) << text;

    // The page itself stays visible below the default level.
    auto error_level = run_zembra({"-hide_banner", "-v", "error", "-h", "demuxer=nut"});
    // Compares the whole output, not a part of it: at level "error" the page must come out
    // complete and with nothing added.
    EXPECT_EQ(error_level.out, "Demuxer nut [NUT]:\n    Common extensions: nut.\n");
}

} // namespace
