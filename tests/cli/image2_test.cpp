// Image sequences through the real binary: numbered PNG and JPEG files written and read back,
// single pictures, piped pictures, the start number and the naming errors.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"
#include "support/programs.h"

namespace {

using zm::test::ChildResult;
using zm::test::read_file;
using zm::test::TempDir;

using Args = std::vector<std::string>;

constexpr const char *kPattern = "testpattern=size=64x48:rate=25:duration=0.4";
// Follows from kPattern: 0.4 s at 25 frames per second. Change both together.
constexpr size_t kPictures = 10;

ChildResult zembra(const Args &args)
{
    return zm::test::run_zembra_batch(args);
}

bool exists(const std::string &path)
{
    // A successful stat is enough, so a directory of that name would count as well.
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The pictures of a y4m file, without its header (which carries properties a PNG has not).
std::string y4m_payload(const std::string &bytes)
{
    const size_t eol = bytes.find('\n');
    // Text without a line end has no complete header and yields an empty payload, which is why the
    // caller checks the size before comparing.
    return eol == std::string::npos ? std::string() : bytes.substr(eol + 1);
}

// Drops the lines that start with '#', which carry the header, and keeps one entry per picture.
// Callers use the number of entries as the picture count.
std::vector<std::string> framemd5_lines(const std::string &out)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        // A last line without a line end runs to the end of the text; pos then becomes size + 1
        // and the loop stops.
        if (eol == std::string::npos)
            eol = out.size();
        if (out[pos] != '#')
            lines.push_back(out.substr(pos, eol - pos));
        pos = eol + 1;
    }
    return lines;
}

TEST(Image2, PngSequenceGivesBackThePicturesBitExact)
{
    TempDir dir;
    // The pattern is written straight to y4m as the yardstick. It is turned to gray in both runs,
    // so the PNG detour has no colour conversion that could change a sample.
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, "-vf", "format=gray",
                            dir.file("direct.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-f", "graph", "-i", kPattern, "-vf", "format=gray", dir.file("img%03d.png")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Output #0, image2, to"), std::string::npos) << r.err;
    for (size_t i = 1; i <= kPictures; i++) {
        char name[32];
        snprintf(name, sizeof name, "img%03zu.png", i);
        EXPECT_TRUE(exists(dir.file(name))) << name;
    }
    // Numbering starts at 1 and stops with the tenth picture, so neither neighbour of the range
    // may exist.
    EXPECT_FALSE(exists(dir.file("img000.png")));
    EXPECT_FALSE(exists(dir.file("img011.png")));
    // A second opinion from an independent program, left out where it is not installed.
    if (zm_test::have_program("mediainfo")) {
        const std::string info = zm_test::run_command(
            "mediainfo --Inform='Image;%Format% %Width%x%Height%' " + dir.file("img004.png"));
        EXPECT_EQ(info, "PNG 64x48\n");
    }

    r = zembra({"-i", dir.file("img%03d.png"), dir.file("back.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string direct = y4m_payload(read_file(dir.file("direct.y4m")));
    // Each picture is the six bytes "FRAME\n" and 64 * 48 = 3072 gray samples, so ten take 30780
    // bytes. This also keeps the next comparison from passing on two empty strings.
    ASSERT_EQ(direct.size(), kPictures * (6 + 64 * 48));
    EXPECT_TRUE(direct == y4m_payload(read_file(dir.file("back.y4m"))));

    // The start number picks where reading begins; the frame rate spaces the pictures.
    r = zembra({"-start_number", "4", "-framerate", "5", "-i", dir.file("img%03d.png"), "-f",
                "framemd5", "-"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto lines = framemd5_lines(r.out);
    // Starting at number 4 leaves pictures 4 to 10, which is seven.
    ASSERT_EQ(lines.size(), kPictures - 3) << r.out;
    EXPECT_NE(r.out.find("#tb 0: 1/5"), std::string::npos) << r.out;
}

TEST(Image2, JpegSequenceSinglePictureAndPipeAgree)
{
    TempDir dir;
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, dir.file("pic%02d.jpg")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Collects the files in number order, to be compared later with what the pipe muxer writes.
    std::string concatenated;
    for (size_t i = 1; i <= kPictures; i++) {
        char name[32];
        snprintf(name, sizeof name, "pic%02zu.jpg", i);
        const std::string jpeg = read_file(dir.file(name));
        // Fatal, because the substr below subtracts 2 from an unsigned size and would wrap on an
        // empty file.
        ASSERT_GT(jpeg.size(), 4u) << name;
        // A JPEG begins with the start-of-image marker FF D8 and ends with the end-of-image marker
        // FF D9, so each file must be one complete picture.
        EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8") << name;
        EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9") << name;
        concatenated += jpeg;
    }
    if (zm_test::have_program("mediainfo")) {
        const std::string info = zm_test::run_command(
            "mediainfo --Inform='Image;%Format% %Width%x%Height%' " + dir.file("pic07.jpg"));
        EXPECT_EQ(info, "JPEG 64x48\n");
    }
    r = zembra({"-i", dir.file("pic%02d.jpg"), "-f", "framemd5", "-"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The yardstick for the reads below. Whole lines are compared, so the fields printed beside
    // the hash must agree too.
    const auto sequence = framemd5_lines(r.out);
    ASSERT_EQ(sequence.size(), kPictures) << r.out;

    // The same pictures piped one after the other, written by the pipe muxer and probed back
    // from a name that says nothing.
    r = zembra({"-i", dir.file("pic%02d.jpg"), "-c", "copy", "-f", "image2pipe",
                dir.file("pictures.bin")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // With "-c copy" the pipe muxer must add nothing between the pictures. A plain EXPECT_TRUE
    // keeps a mismatch from printing the binary data.
    EXPECT_TRUE(read_file(dir.file("pictures.bin")) == concatenated);
    r = zembra({"-i", dir.file("pictures.bin"), "-f", "framemd5", "-"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // No input format was given and the name ends in .bin, so the demuxer must have been found
    // from the content.
    EXPECT_NE(r.err.find("Input #0, image2pipe"), std::string::npos) << r.err;
    EXPECT_EQ(framemd5_lines(r.out), sequence);

    // One picture into a file without a number; read back as a sequence of one.
    r = zembra({"-i", dir.file("pic%02d.jpg"), "-frames:v", "1", "-c", "copy",
                dir.file("first.jpg")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(read_file(dir.file("first.jpg")) == read_file(dir.file("pic01.jpg")));
    r = zembra({"-i", dir.file("first.jpg"), "-f", "framemd5", "-"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto single = framemd5_lines(r.out);
    ASSERT_EQ(single.size(), 1u) << r.out;
    EXPECT_EQ(single[0], sequence[0]);

    // "-update" keeps rewriting the one file: the last picture stays.
    r = zembra({"-i", dir.file("pic%02d.jpg"), "-c", "copy", "-update", "1",
                dir.file("last.jpg")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Ten pictures went into the one name, so the tenth must be what remains.
    EXPECT_TRUE(read_file(dir.file("last.jpg")) == read_file(dir.file("pic10.jpg")));
}

TEST(Image2, NamingErrorsAreReported)
{
    TempDir dir;
    // A command line that must fail and a part of the message it must give. In the first case ten
    // pictures meet a name without a number: the first can be written, and the name for number 2
    // cannot be formed. The third has two number fields, and its message must quote the full path.
    struct Case {
        Args args;
        std::string message;
    } cases[] = {
        {{"-f", "graph", "-i", kPattern, dir.file("many.png")},
         "Could not get frame filename number 2 from pattern '"},
        {{"-i", dir.file("none%03d.png"), "-f", "null", "-"},
         "Could find no file with path '"},
        {{"-f", "graph", "-i", kPattern, "-f", "image2", dir.file("two%d%d.png")},
         "from pattern '" + dir.file("two%d%d.png") + "'. Use '-frames:v 1'"},
    };
    for (const Case &c : cases) {
        ChildResult r = zembra(c.args);
        EXPECT_NE(r.exit_status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A picture file that exists is not replaced without -y.
    zm::test::write_file(dir.file("keep.png"), "old");
    // Calls run_zembra directly because the batch helper lets outputs be overwritten, while this
    // run needs "-n".
    ChildResult r = zm::test::run_zembra({"-hide_banner", "-nostdin", "-n", "-f", "graph", "-i",
                                          kPattern, "-frames:v", "1", dir.file("keep.png")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("keep.png")), "old");
}

// Looking for the first picture over a huge start range takes long; one signal ends it.
TEST(Image2, ASignalEndsTheSearchForTheFirstPicture)
{
    if (!zm::test::signal_handlers_visible)
        GTEST_SKIP() << "the signal must wait for the handlers, which the emulator hides";
    TempDir dir;
    zm::test::RunOptions options;
    // Runs while the child is alive and receives its process id.
    options.while_running = [](int pid) {
        // Waits up to 5 s for the child to install its SIGTERM handler. A signal sent earlier
        // would take the default action and kill the process, which the test would mistake for a
        // failed stop.
        for (int i = 0; i < 500 && !zm::test::catches_signal(pid, SIGTERM); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The handler may be in place before the search begins, so the child gets a little more
        // time to reach it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGTERM);
        // Allows 10 s for an orderly exit. After that SIGKILL keeps the test from hanging and
        // shows up as a non-zero term_signal below.
        for (int i = 0; i < 1000 && !zm::test::has_exited(pid); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!zm::test::has_exited(pid))
            kill(pid, SIGKILL);
    };
    // The directory is empty, so no number matches and the search would have to try two billion
    // names.
    ChildResult r = zm::test::run_zembra_batch({"-start_number_range", "2000000000", "-i",
                                                dir.file("none%d.png"), "-f", "null", "-"},
                                               options);
    EXPECT_EQ(r.term_signal, 0) << "killed: the search went on after the signal";
    EXPECT_NE(r.exit_status, 0);
}

} // namespace
