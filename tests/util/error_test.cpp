/*
 * Checks the error codes' integer values and the messages error_to_string writes for them. A table
 * compares named codes with literal numbers and texts, and further tests cover two codes joined by
 * a bitwise OR, negated errno values, codes without a text, and a buffer shorter than the message.
 * The caller owns the buffer and passes its size, and the tests look at both the return value and
 * the string left behind.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// The value repeats the code as a literal number, so a changed definition fails the test instead
// of moving both sides of the comparison.
struct NamedCode {
    int code;
    int value;
    const char *text;
};

TEST(ErrorToString, NamedCodesHaveTheirTagValuesAndTexts)
{
    const NamedCode cases[] = {
        {ERR_BSF_NOT_FOUND, -1179861752, "Bitstream filter not found"},
        {ERR_BUG, -558323010, "Internal bug, should not have happened"},
        {ERR_BUG2, -541545794, "Internal bug, should not have happened"},
        {ERR_BUFFER_TOO_SMALL, -1397118274, "Buffer too small"},
        {ERR_DECODER_NOT_FOUND, -1128613112, "Decoder not found"},
        {ERR_DEMUXER_NOT_FOUND, -1296385272, "Demuxer not found"},
        {ERR_ENCODER_NOT_FOUND, -1129203192, "Encoder not found"},
        {ERR_EOF, -541478725, "End of file"},
        {ERR_EXIT, -1414092869, "Immediate exit requested"},
        {ERR_EXTERNAL, -542398533, "Generic error in an external library"},
        {ERR_FILTER_NOT_FOUND, -1279870712, "Filter not found"},
        {ERR_INPUT_CHANGED, -1668179713, "Input changed"},
        {ERR_INVALIDDATA, -1094995529, "Invalid data found when processing input"},
        {ERR_MUXER_NOT_FOUND, -1481985528, "Muxer not found"},
        {ERR_OPTION_NOT_FOUND, -1414549496, "Option not found"},
        {ERR_OUTPUT_CHANGED, -1668179714, "Output changed"},
        {ERR_PATCHWELCOME, -1163346256, "Not yet implemented in Zembra, patches welcome"},
        {ERR_PROTOCOL_NOT_FOUND, -1330794744, "Protocol not found"},
        {ERR_STREAM_NOT_FOUND, -1381258232, "Stream not found"},
        {ERR_UNKNOWN, -1313558101, "Unknown error occurred"},
        {ERR_EXPERIMENTAL, -733130664, "Experimental feature"},
        {ERR_HTTP_BAD_REQUEST, -808465656, "Server returned 400 Bad Request"},
        {ERR_HTTP_UNAUTHORIZED, -825242872,
         "Server returned 401 Unauthorized (authorization failed)"},
        {ERR_HTTP_FORBIDDEN, -858797304, "Server returned 403 Forbidden (access denied)"},
        {ERR_HTTP_NOT_FOUND, -875574520, "Server returned 404 Not Found"},
        {ERR_HTTP_TOO_MANY_REQUESTS, -959591672, "Server returned 429 Too Many Requests"},
        {ERR_HTTP_OTHER_4XX, -1482175736,
         "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
        {ERR_HTTP_SERVER_ERROR, -1482175992, "Server returned 5XX Server Error reply"},
    };
    for (const NamedCode &c : cases) {
        EXPECT_EQ(c.code, c.value) << c.text;
        char buf[ERROR_MAX_STRING_SIZE];
        EXPECT_EQ(error_to_string(c.code, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(ErrorToString, BothChangedReadsAsInputChanged)
{
    char buf[ERROR_MAX_STRING_SIZE];
    // The values -1668179713 and -1668179714 differ in the lowest bit alone, set in the first and
    // clear in the second. OR-ing them therefore gives ERR_INPUT_CHANGED, and the output change
    // can't be read back from the result.
    EXPECT_EQ(ERR_INPUT_CHANGED | ERR_OUTPUT_CHANGED, ERR_INPUT_CHANGED);
    EXPECT_EQ(error_to_string(ERR_INPUT_CHANGED | ERR_OUTPUT_CHANGED, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Input changed");
}

TEST(ErrorToString, ErrnoCodesUseThePlatformText)
{
    char buf[ERROR_MAX_STRING_SIZE];
    EXPECT_EQ(error_to_string(-EINVAL, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Invalid argument");
    EXPECT_EQ(error_to_string(-ENOENT, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "No such file or directory");
}

TEST(ErrorToString, UnknownCodesSayTheirNumber)
{
    // INT_MIN has no positive counterpart in int, so negating it to look up an errno text would
    // overflow.
    const int unknown[] = {-123456, INT_MIN, 0, 5};
    for (int code : unknown) {
        char buf[ERROR_MAX_STRING_SIZE];
        // A negative return does not mean an empty buffer: the fallback text with the number is
        // still written.
        EXPECT_LT(error_to_string(code, buf, sizeof buf), 0) << code;
        EXPECT_EQ(std::string(buf), "Error number " + std::to_string(code) + " occurred");
    }
}

TEST(ErrorToString, TruncatesToTheBuffer)
{
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // A size of 4 leaves room for three characters and the terminator, so buf[4] is the first byte
    // past the stated size and must keep its 'x'.
    EXPECT_EQ(error_to_string(ERR_EOF, buf, 4), 0);
    EXPECT_STREQ(buf, "End");
    EXPECT_EQ(buf[4], 'x');
}

} // namespace
