// Outputs that would destroy an input: every spelling of an input's path is refused before the
// output is opened, and the input keeps every byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::random_bytes;
using zm::test::read_file;
using zm::test::run_zembra;
using zm::test::RunOptions;
using zm::test::TempDir;
using zm::test::write_file;

using Args = std::vector<std::string>;

TEST(OutputGuard, AnotherSpellingOfTheInputPathIsRefused)
{
    TempDir dir;
    const std::string pcm = random_bytes(48000 * 4, 1);
    write_file(dir.file("in.raw"), pcm);
    auto made =
        run_zembra({"-hide_banner", "-nostdin", "-v", "error", "-f", "s16le", "-ar", "48000", "-ac",
                    "2", "-i", dir.file("in.raw"), "-c", "copy", dir.file("in.wav")});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    // Taken before the links exist and before the first guarded run, so each later comparison is
    // against the untouched file.
    const std::string wav = read_file(dir.file("in.wav"));
    ASSERT_EQ(symlink(dir.file("in.wav").c_str(), dir.file("link.wav").c_str()), 0);
    // A hard link is a second name for the same file: resolving its path gives hard.wav, not
    // in.wav, so a check that compares path text alone would let it through.
    ASSERT_EQ(link(dir.file("in.wav").c_str(), dir.file("hard.wav").c_str()), 0);

    const std::string spellings[] = {"./in.wav",      dir.file("in.wav"),
                                     "file:./in.wav", dir.path() + "/./in.wav",
                                     "link.wav",      "hard.wav"};
    for (const std::string &output : spellings) {
        SCOPED_TRACE(output);
        RunOptions in_dir;
        // The input and four of the spellings are relative, so the child has to start in the
        // temporary directory for them to reach in.wav.
        in_dir.cwd = dir.path();
        auto r = run_zembra(
            {"-hide_banner", "-nostdin", "-y", "-i", "in.wav", "-c", "copy", output}, in_dir);
        EXPECT_EQ(r.exit_status, 234) << r.err;
        // The message must quote the output as it was typed, so "hard.wav" is reported under that
        // name and not as in.wav.
        EXPECT_NE(r.err.find("Output " + output + " same as Input #0 - exiting\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(dir.file("in.wav")), wav);
    }
}

} // namespace
