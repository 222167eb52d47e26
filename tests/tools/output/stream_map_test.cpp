/*
 * Checks how "-map" arguments turn into a list of stream maps. A fixture provides two inputs
 * through hooks and renders the list as one short string, so that a table row can state arguments,
 * result, list and log together. Two further tests read the fields of a group label directly and
 * feed random argument pieces to the parser.
 */
#include "tools/output/stream_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/log_capture.h"
#include "tests/tools/test_inputs.h"

namespace {

// Input 0: video, audio, audio (discarded by the user), subtitle; input 1: audio, video.
class StreamMapTest : public ::testing::Test {
  protected:
    StreamMapTest() : hooks_(inputs_.hooks())
    {
        // The trailing 1 on the third stream marks it as discarded, which is why "0:2" appears in
        // no expected list.
        inputs_.add("a.nut", {{SPEC_MEDIA_VIDEO},
                              {SPEC_MEDIA_AUDIO},
                              {SPEC_MEDIA_AUDIO, {1, 48000}, NOPTS, 1},
                              {SPEC_MEDIA_SUBTITLE}});
        inputs_.add("b.nut", {{SPEC_MEDIA_AUDIO}, {SPEC_MEDIA_VIDEO}});
    }
    // The list is freed in the destructor body, while the hooks and inputs still exist.
    ~StreamMapTest() override { stream_map_list_uninit(&list_); }

    // The maps as "file:stream" words; disabled ones in parentheses, labels in brackets.
    std::string describe() const
    {
        std::string s;
        for (int i = 0; i < list_.nb_maps; i++) {
            const StreamMap &m = list_.maps[i];
            // A label takes the place of the indices here, so the test for group labels has to
            // read those fields itself.
            std::string one =
                m.linklabel ? "[" + std::string(m.linklabel) + "]"
                            : std::to_string(m.file_index) + ":" + std::to_string(m.stream_index);
            // Type and value are printed as numbers: "0:0/v2=3" is stream 0 of input 0 with view
            // specifier type 2 and value 3.
            if (m.vs.type != VIEW_SPECIFIER_TYPE_NONE)
                one += "/v" + std::to_string(m.vs.type) + "=" + std::to_string(m.vs.val);
            // A negative index means that no group was named.
            if (m.group_index >= 0)
                one += "/g" + std::to_string(m.group_index);
            s += (s.empty() ? "" : " ") + (m.disabled ? "(" + one + ")" : one);
        }
        return s;
    }

    // The order of these members matters: hooks_ is built from inputs_, and members are destroyed
    // in reverse order, so the hooks go first.
    TestInputs inputs_;
    ScopedHooks hooks_;
    StreamMapList list_{};
};

struct MapCase {
    std::vector<const char *> args;
    int ret; // of the last argument
    const char *maps;
    const char *log;
};

class MapTable : public StreamMapTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MapTable, MapsAndMessages)
{
    const MapCase &c = GetParam();
    LogCapture log(LOG_VERBOSE);
    int ret = 0;
    // All arguments work on one list and the last result wins. In the row "0:a", "-1:s" the first
    // argument adds 0:1, the second fails, and the entry must survive that failure.
    for (const char *arg : c.args)
        ret = parse_stream_map(&list_, arg);
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(describe(), c.maps);
    // The log is compared as a whole, so an empty string in a row means that nothing was captured.
    EXPECT_EQ(log.str(), c.log);
}

// A leading "-" disables matching entries but leaves them in the list: "0" then "-0:a" gives "0:0
// (0:1) 0:3". File numbers may be hexadecimal, and both text and a number too large to hold are
// reported as file -1.
INSTANTIATE_TEST_SUITE_P(
    Maps, MapTable,
    ::testing::Values(
        // A discarded stream is only noted.
        MapCase{{"0"}, 0, "0:0 0:1 0:3", ""}, MapCase{{"0:a"}, 0, "0:1", ""},
        MapCase{{"1:v", "0:a:0"}, 0, "1:1 0:1", ""}, MapCase{{"0x1:0"}, 0, "1:0", ""},
        MapCase{{"0", "-0:a"}, 0, "0:0 (0:1) 0:3", ""},
        MapCase{{"0", "1", "-0"}, 0, "(0:0) (0:1) (0:3) 1:0 1:1", ""},
        MapCase{{"0:v:view:3"}, 0, "0:0/v2=3", ""}, MapCase{{"0:v:view:all"}, 0, "0:0/v4=0", ""},
        MapCase{{"0:vidx:1"}, 0, "0:0/v1=1 0:1/v1=1 0:3/v1=1", ""},
        MapCase{{"0:v:vpos:right?"}, 0, "0:0/v3=2", ""},
        MapCase{{"[out]", "-[out]", "[out2]"}, 0, "([out]) [out2]", ""},
        MapCase{{"[0:g:1]"}, 0, "[0:g:1]/g1", ""},
        MapCase{{"0:d?"}, 0, "", "Stream map '0:d?' matches no streams; ignoring.\n"},
        MapCase{{"-0:v"}, 0, "", "Stream map '-0:v' matches no streams; ignoring.\n"},
        MapCase{{"0:d"},
                -EINVAL,
                "",
                "Stream map '0:d' matches no streams.\nTo ignore this, add a trailing '?' to "
                "the map.\n"},
        MapCase{{"0:a:1"},
                -EINVAL,
                "",
                "Stream map '0:a:1' matches disabled streams.\nTo ignore this, add a trailing "
                "'?' to the map.\n"},
        MapCase{{"0:a", "-1:s"},
                -EINVAL,
                "0:1",
                "Stream map '-1:s' matches no streams.\nTo ignore this, add a trailing '?' to "
                "the map.\n"},
        MapCase{{"2"}, -EINVAL, "", "Invalid input file index: 2.\n"},
        MapCase{{"x:v"}, -EINVAL, "", "Invalid input file index: -1.\n"},
        MapCase{{"99999999999999999999"}, -EINVAL, "", "Invalid input file index: -1.\n"},
        MapCase{{"0:v?x"}, -EINVAL, "", "Trailing garbage after stream specifier: ?x\n"},
        MapCase{{"0:v:view:x"}, -EINVAL, "", "Invalid view specifier: view:x\n"},
        MapCase{{"0:vpos:up"}, -EINVAL, "", "Invalid view specifier: vpos:up\n"},
        MapCase{
            {"0:p:"}, -EINVAL, "", "Expected program ID, got: \nInvalid stream specifier: p:\n"},
        MapCase{{"[out"}, -EINVAL, "", "Invalid output link label: [out.\n"}));

TEST_F(StreamMapTest, LabelNamingAStreamGroupRecordsItsSource)
{
    // The label reads as input 1, group 2, first video stream: file_index 1, group_index 2 and
    // stream_index 0.
    ASSERT_EQ(parse_stream_map(&list_, "[1:g:2:v:0]"), 0);
    ASSERT_EQ(list_.nb_maps, 1);
    EXPECT_STREQ(list_.maps[0].linklabel, "1:g:2:v:0");
    EXPECT_EQ(list_.maps[0].file_index, 1);
    EXPECT_EQ(list_.maps[0].stream_index, 0);
    EXPECT_EQ(list_.maps[0].group_index, 2);
}

TEST_F(StreamMapTest, HostileMapsNeverCrash)
{
    LogCapture log(LOG_QUIET);
    // Pieces of the map syntax, plus quotes, a backslash and a byte that is not valid UTF-8, so
    // that random joins get past the first checks of the parser.
    const char *parts[] = {"0",  "1", ":",  "v",  "a",     "?",  "[", "]",  "-",  "view:", "vpos:",
                           "m:", "#", "g:", "p:", "disp:", "\\", "'", "0x", "99", "\xff"};
    // A fixed seed makes a failing round repeatable with the same C library.
    std::srand(7);
    for (int round = 0; round < 2000; round++) {
        std::string arg;
        // Takes zero to six pieces, so the empty argument is tried as well.
        for (int n = std::rand() % 7; n > 0; n--)
            arg += parts[size_t(std::rand()) % (sizeof(parts) / sizeof(parts[0]))];
        // The list is kept across rounds, so negative maps find entries from earlier rounds to
        // work on.
        int ret = parse_stream_map(&list_, arg.c_str());
        EXPECT_LE(ret, 0) << arg;
    }
}

} // namespace
