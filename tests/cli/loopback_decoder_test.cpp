// "-dec" end to end: loopback decoders name an output stream, which must exist and be encoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::random_bytes;
using zm::test::run_zembra;
using zm::test::TempDir;
using zm::test::write_file;

// The single output is a stream copy, so 0:0 names a stream that exists but has no encoder. The
// other specs fail earlier, while the file and stream indexes are looked up.
TEST(LoopbackDecoder, SpecMustNameAnEncodedOutputStream)
{
    TempDir dir;
    write_file(dir.file("in.raw"), random_bytes(4096, 7));
    // A part that is missing or not a number is reported as index -1: "0" has no stream part, and
    // "x" has no usable file index.
    struct Case {
        const char *spec;
        const char *message;
    } cases[] = {
        {"0:0", "Output stream 0:0 has no encoder\n"},
        {"1:0", "Invalid output file index '1' in 1:0\n"},
        {"0:3", "Invalid output stream index '3' in 0:3\n"},
        {"0", "Invalid output stream index '-1' in 0\n"},
        {"x", "Invalid output file index '-1' in x\n"},
    };
    for (const Case &c : cases) {
        auto r = run_zembra({"-hide_banner", "-nostdin", "-y", "-f", "s16le", "-ar", "8000", "-ac",
                             "1", "-i", dir.file("in.raw"), "-c", "copy", dir.file("out.nut"),
                             "-dec", c.spec});
        // -22 (EINVAL) cut to the eight bits of an exit status, matching the "Invalid argument" in
        // the summary line.
        EXPECT_EQ(r.exit_status, 256 - 22) << c.spec << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Error creating loopback decoders: Invalid argument\n"),
                  std::string::npos)
            << r.err;
    }
}

} // namespace
