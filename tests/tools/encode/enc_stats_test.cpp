/*
 * Runs the statistics writer against real temporary files and compares their text exactly. Each
 * successful test follows the same path: enc_stats_init parses a format and ties it to a path,
 * enc_stats_write adds one line from a frame or a packet, then enc_stats_uninit and
 * enc_stats_close_files run before the file is read back. The last test stays at the parsing stage
 * and checks the error code and log message for each bad format.
 */
#include "tools/encode/enc_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/packet/packet.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tools/frame_data.h"
#include "util/frame.h"

namespace {

TEST(EncStats, LinesFollowTheFormat)
{
    zm::test::TempDir dir;
    const std::string pre_path = dir.file("pre.txt"), post_path = dir.file("post.txt");
    EncStats pre, post;
    // The null format selects the default line. For the frame written below it gives "1 2 7 2":
    // file 1, stream 2, number 7, then the time 50 * 1/25 = 2 seconds.
    ASSERT_EQ(enc_stats_init(&pre, nullptr, pre_path.c_str(), nullptr, true, true), 0);
    ASSERT_EQ(enc_stats_init(&post, nullptr, post_path.c_str(),
                             "{fidx}:{sidx} n={n} pts={pts} dts={dt} {size}B {key} br={br} "
                             "abr={abr} \\{tb={tb}",
                             false, true),
              0);
    Frame *f = frame_alloc();
    f->pts = 50;
    f->time_base = {1, 25};
    f->nb_samples = 0;
    enc_stats_write(&pre, {1, 2, 7, 0, 0, f, nullptr});
    Packet *pkt = packet_alloc();
    ASSERT_EQ(packet_new(pkt, 100), 0);
    pkt->pts = 4;
    pkt->dts = 2;
    pkt->duration = 1;
    pkt->time_base = {1, 25};
    pkt->flags = PKT_FLAG_KEY;
    // br uses this packet alone: 100 bytes * 8 / (1/25 s) = 20000. abr uses the 500 bytes passed
    // here and the dts: 500 * 8 / 0.08 s = 50000. In the format, the escaped brace comes out as a
    // literal "{".
    enc_stats_write(&post, {0, 1, 3, 0, 500, nullptr, pkt});
    enc_stats_uninit(&pre);
    enc_stats_uninit(&post);
    enc_stats_close_files();
    EXPECT_EQ(zm::test::read_text(pre_path), "1 2 7 2\n");
    EXPECT_EQ(zm::test::read_text(post_path),
              "0:1 n=3 pts=4 dts=0.08 100B K br=20000 abr=50000 {tb=1/25\n");
    packet_free(&pkt);
    frame_free(&f);
}

TEST(EncStats, WritersOfOneFileShareIt)
{
    zm::test::TempDir dir;
    const std::string path = dir.file("both.txt");
    EncStats a, b;
    ASSERT_EQ(enc_stats_init(&a, nullptr, path.c_str(), "a{n}", true, false), 0);
    // Both writers name the same path, so the second init must join the first one's open file
    // instead of truncating it. The interleaved writes then appear in call order.
    ASSERT_EQ(enc_stats_init(&b, nullptr, path.c_str(), "b{n}", true, false), 0);
    Frame *f = frame_alloc();
    enc_stats_write(&a, {0, 0, 1, 0, 0, f, nullptr});
    enc_stats_write(&b, {0, 0, 2, 0, 0, f, nullptr});
    enc_stats_write(&a, {0, 0, 3, 0, 0, f, nullptr});
    enc_stats_uninit(&a);
    enc_stats_uninit(&b);
    enc_stats_close_files();
    EXPECT_EQ(zm::test::read_text(path), "a1\nb2\na3\n");
    frame_free(&f);
}

TEST(EncStats, InputDirectivesWithoutInputPrintAsUnavailable)
{
    zm::test::TempDir dir;
    zm::test::LogCapture log;
    const std::string path = dir.file("s.txt");
    EncStats es;
    // A missing input stream only causes a log message; init still succeeds and the directives
    // stay in the format.
    ASSERT_EQ(enc_stats_init(&es, nullptr, path.c_str(), "{ni} {ptsi} {ti}", true, false), 0);
    EXPECT_TRUE(log.contains("Format directive 'ni' is unavailable, because this output stream "
                             "has no associated input stream\n"));
    Frame *f = frame_alloc();
    enc_stats_write(&es, {0, 0, 0, 0, 0, f, nullptr});
    enc_stats_uninit(&es);
    enc_stats_close_files();
    // The placeholders are the largest unsigned and signed 64-bit values for ni and ptsi, and
    // infinity for the time ti.
    EXPECT_EQ(zm::test::read_text(path), "18446744073709551615 9223372036854775807 inf\n");
    frame_free(&f);
}

TEST(EncStats, BadFormatsAreRefused)
{
    // The pre flag decides which directives are legal: dts needs a packet, so it fails with pre
    // set, while samp needs a frame and fails without it.
    struct Case {
        const char *format;
        bool pre;
        const char *message;
    } cases[] = {
        {"{n} {dts}", true, "Format directive 'dts' may only be used post-encoding\n"},
        {"{samp}", false, "Format directive 'samp' may only be used pre-encoding\n"},
        {"{n", true, "Missing closing brace in: {n\n"},
        {"a{}b", true, "Empty formatting directive in: a{}b\n"},
        {"{nosuch}", true, "Invalid format directive: nosuch\n"},
    };
    for (const Case &c : cases) {
        // A new capture for each case keeps an earlier message from satisfying a later check.
        zm::test::LogCapture log;
        EncStats es;
        EXPECT_EQ(enc_stats_init(&es, nullptr, nullptr, c.format, c.pre, true), -EINVAL)
            << c.format;
        EXPECT_TRUE(log.contains(c.message)) << c.format << ": " << log.text();
    }
}

} // namespace
