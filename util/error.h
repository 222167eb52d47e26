// Error codes: every failure is a negative int, either a negated errno value or one of the
// system's own codes, the negation of a four-byte tag read little-endian (first byte lowest).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

// The negated little-endian value of a four-byte tag.
constexpr int err_tag(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return -static_cast<int>(a | (b << 8) | (c << 16) | (d << 24));
}

// Negated errno value, the convention for system errors.
constexpr int err_errno(int e)
{
    return -e;
}

inline constexpr int ERR_BSF_NOT_FOUND = err_tag(0xF8, 'B', 'S', 'F');
inline constexpr int ERR_BUG = err_tag('B', 'U', 'G', '!');
inline constexpr int ERR_BUG2 = err_tag('B', 'U', 'G', ' ');
inline constexpr int ERR_BUFFER_TOO_SMALL = err_tag('B', 'U', 'F', 'S');
inline constexpr int ERR_DECODER_NOT_FOUND = err_tag(0xF8, 'D', 'E', 'C');
inline constexpr int ERR_DEMUXER_NOT_FOUND = err_tag(0xF8, 'D', 'E', 'M');
inline constexpr int ERR_ENCODER_NOT_FOUND = err_tag(0xF8, 'E', 'N', 'C');
inline constexpr int ERR_EOF = err_tag('E', 'O', 'F', ' ');
inline constexpr int ERR_EXIT = err_tag('E', 'X', 'I', 'T');
inline constexpr int ERR_EXTERNAL = err_tag('E', 'X', 'T', ' ');
inline constexpr int ERR_FILTER_NOT_FOUND = err_tag(0xF8, 'F', 'I', 'L');
inline constexpr int ERR_INPUT_CHANGED = err_tag(0x01, 'g', 'n', 'c');
inline constexpr int ERR_INVALIDDATA = err_tag('I', 'N', 'D', 'A');
inline constexpr int ERR_MUXER_NOT_FOUND = err_tag(0xF8, 'M', 'U', 'X');
inline constexpr int ERR_OPTION_NOT_FOUND = err_tag(0xF8, 'O', 'P', 'T');
inline constexpr int ERR_OUTPUT_CHANGED = err_tag(0x02, 'g', 'n', 'c');
inline constexpr int ERR_PATCHWELCOME = err_tag('P', 'A', 'W', 'E');
inline constexpr int ERR_PROTOCOL_NOT_FOUND = err_tag(0xF8, 'P', 'R', 'O');
inline constexpr int ERR_STREAM_NOT_FOUND = err_tag(0xF8, 'S', 'T', 'R');
inline constexpr int ERR_UNKNOWN = err_tag('U', 'N', 'K', 'N');
inline constexpr int ERR_EXPERIMENTAL = -0x2BB2AFA8;
inline constexpr int ERR_HTTP_BAD_REQUEST = err_tag(0xF8, '4', '0', '0');
inline constexpr int ERR_HTTP_UNAUTHORIZED = err_tag(0xF8, '4', '0', '1');
inline constexpr int ERR_HTTP_FORBIDDEN = err_tag(0xF8, '4', '0', '3');
inline constexpr int ERR_HTTP_NOT_FOUND = err_tag(0xF8, '4', '0', '4');
inline constexpr int ERR_HTTP_TOO_MANY_REQUESTS = err_tag(0xF8, '4', '2', '9');
inline constexpr int ERR_HTTP_OTHER_4XX = err_tag(0xF8, '4', 'X', 'X');
inline constexpr int ERR_HTTP_SERVER_ERROR = err_tag(0xF8, '5', 'X', 'X');

// Size callers give error_to_string; every known text fits.
inline constexpr size_t ERROR_MAX_STRING_SIZE = 64;

// Writes the text of `code` into `buf` (truncated to `size`). Returns 0 when the code is known,
// else a negative value, and then the text is "Error number %d occurred".
int error_to_string(int code, char *buf, size_t size);

namespace zm {
// The text of `code` in a buffer that lives as long as the expression, for log arguments:
// log_message(ctx, LOG_ERROR, "%s\n", zm::err_str(ret).text)
struct ErrorText {
    char text[ERROR_MAX_STRING_SIZE];
};
ErrorText err_str(int code);
} // namespace zm
