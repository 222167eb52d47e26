/*
 * Turns a negative error code into readable text, first from a fixed table of the system's own
 * codes, then from the platform's errno descriptions, and at last as a numbered placeholder.
 * error_to_string does the lookup and writes into the caller's buffer; zm::err_str wraps it with a
 * buffer returned by value, so a log call needs no storage of its own. Both work from constant
 * data and keep no state between calls.
 */
#include "util/error.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

struct ErrorEntry {
    int code;
    const char *text;
};

// Searched in this order, so the first of two equal codes names it.
constexpr ErrorEntry kErrorTable[] = {
    {ERR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {ERR_BUG, "Internal bug, should not have happened"},
    {ERR_BUG2, "Internal bug, should not have happened"},
    {ERR_BUFFER_TOO_SMALL, "Buffer too small"},
    {ERR_DECODER_NOT_FOUND, "Decoder not found"},
    {ERR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {ERR_ENCODER_NOT_FOUND, "Encoder not found"},
    {ERR_EOF, "End of file"},
    {ERR_EXIT, "Immediate exit requested"},
    {ERR_EXTERNAL, "Generic error in an external library"},
    {ERR_FILTER_NOT_FOUND, "Filter not found"},
    {ERR_INPUT_CHANGED, "Input changed"},
    {ERR_INVALIDDATA, "Invalid data found when processing input"},
    {ERR_MUXER_NOT_FOUND, "Muxer not found"},
    {ERR_OPTION_NOT_FOUND, "Option not found"},
    {ERR_OUTPUT_CHANGED, "Output changed"},
    {ERR_PATCHWELCOME, "Not yet implemented in Zembra, patches welcome"},
    {ERR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {ERR_STREAM_NOT_FOUND, "Stream not found"},
    {ERR_UNKNOWN, "Unknown error occurred"},
    {ERR_EXPERIMENTAL, "Experimental feature"},
    {ERR_HTTP_BAD_REQUEST, "Server returned 400 Bad Request"},
    {ERR_HTTP_UNAUTHORIZED, "Server returned 401 Unauthorized (authorization failed)"},
    {ERR_HTTP_FORBIDDEN, "Server returned 403 Forbidden (access denied)"},
    {ERR_HTTP_NOT_FOUND, "Server returned 404 Not Found"},
    {ERR_HTTP_TOO_MANY_REQUESTS, "Server returned 429 Too Many Requests"},
    {ERR_HTTP_OTHER_4XX, "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
    {ERR_HTTP_SERVER_ERROR, "Server returned 5XX Server Error reply"},
};

// Size 0 returns before size - 1 can wrap round to a huge length. Otherwise the result is
// terminated even when cut: size 4 and "End of file" give "End".
void copy_truncated(char *buf, size_t size, const char *text)
{
    if (size == 0)
        return;
    size_t n = strnlen(text, size - 1);
    memcpy(buf, text, n);
    buf[n] = '\0';
}

// The platform's untranslated text for an errno value, or null when it has none.
const char *platform_error_text(int errnum)
{
    // Zero and positive codes arrive here as errnum <= 0 and get no text, so code 0 is written as
    // "Error number 0 occurred" with a negative return.
    if (errnum <= 0)
        return nullptr;
    return strerrordesc_np(errnum);
}

} // namespace

int error_to_string(int code, char *buf, size_t size)
{
    for (const ErrorEntry &entry : kErrorTable) {
        if (entry.code == code) {
            copy_truncated(buf, size, entry.text);
            return 0;
        }
    }
    // -INT_MIN does not exist, so that code can never be an errno value.
    const char *text = code == INT_MIN ? nullptr : platform_error_text(-code);
    if (text) {
        copy_truncated(buf, size, text);
        return 0;
    }
    // The return value alone marks an unknown code, as the buffer gets a text here too.
    if (size > 0)
        snprintf(buf, size, "Error number %d occurred", code);
    return -EINVAL;
}

zm::ErrorText zm::err_str(int code)
{
    ErrorText out;
    error_to_string(code, out.text, sizeof out.text);
    return out;
}
