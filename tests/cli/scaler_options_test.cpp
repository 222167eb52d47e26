// The scaler and resampler options reach their classes from the command line: known names are
// taken and the geometry names refused. Values are checked where the filters apply them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

using zm::test::run_zembra;
using zm::test::TempDir;

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(ScalerOptions, RoutedRefusedAndChecked)
{
    TempDir dir;
    const std::string missing = dir.file("missing.wav"), out = dir.file("out.nut");
    struct Case {
        std::vector<std::string> options;
        std::string message; // standard error must hold it
        bool refused_option;
    };
    const Case cases[] = {
        {{"-sws_flags", "lanczos+accurate_rnd"}, "missing.wav", false},
        {{"-dither_method", "triangular", "-precision", "28"}, "missing.wav", false},
        {{"-srcw", "10"},
         "Directly using swscale dimensions/format options is not supported, please use the -s or "
         "-pix_fmt options",
         true},
        {{"-dst_format", "rgba"}, "Directly using swscale dimensions", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> args = {"-nostdin", "-hide_banner"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-i", missing, out});
        const auto r = run_zembra(args);
        EXPECT_NE(r.exit_status, 0);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.err, "Unrecognized option")) << r.err;
        if (c.refused_option)
            EXPECT_FALSE(contains(r.err, "missing.wav")) << r.err;
    }
}

} // namespace
