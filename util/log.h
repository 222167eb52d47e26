// The process-wide logger: one entry point with a context, a level and a printf-style format,
// filtered by a global level and handed to a replaceable callback.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "util/class.h"

inline constexpr int LOG_QUIET = -8;
inline constexpr int LOG_PANIC = 0;
inline constexpr int LOG_FATAL = 8;
inline constexpr int LOG_ERROR = 16;
inline constexpr int LOG_WARNING = 24;
inline constexpr int LOG_INFO = 32;
inline constexpr int LOG_VERBOSE = 40;
inline constexpr int LOG_DEBUG = 48;
inline constexpr int LOG_TRACE = 56;

// A 256-colour palette index as foreground tint, or'ed into a non-negative level.
constexpr int log_tint(int colour)
{
    return (colour & 0xFF) << 8;
}

inline constexpr int LOG_SKIP_REPEATED = 1;
inline constexpr int LOG_PRINT_LEVEL = 2;
inline constexpr int LOG_PRINT_TIME = 4;
inline constexpr int LOG_PRINT_DATETIME = 8;

using LogCallback = void (*)(void *ctx, int level, const char *fmt, va_list args);

void log_message(void *ctx, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void log_message_v(void *ctx, int level, const char *fmt, va_list args);
// Logs at first_level while *state is 0, at later_level afterwards; sets *state to 1.
void log_once(void *ctx, int first_level, int later_level, int *state, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

int get_log_level();
void set_log_level(int level);
int get_log_flags();
void set_log_flags(int flags);
// A null callback silences all output.
void set_log_callback(LogCallback callback);
// The installed callback, so that a temporary replacement can put it back.
LogCallback get_log_callback();
void default_log_callback(void *ctx, int level, const char *fmt, va_list args);

// Formats one message as the default callback prints it (without time stamp and colours) into
// `out`, truncated to `out_size`; returns the length of the whole line. `line_start_state` is
// the caller's own line-start state, updated as the default callback updates its own.
int format_log_line(void *ctx, int level, const char *fmt, va_list args, char *out, int out_size,
                    int *line_start_state);

void report_missing_feature(void *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void request_sample(void *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The name the "loglevel" option and the level tag use for a level, or "" when it has none.
const char *log_level_name(int level);
