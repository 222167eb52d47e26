/*
 * Formats printf-style messages with an object's name, the level and the time, and prints them to
 * standard error. Messages enter through log_message_v, which applies the object's level offset
 * and calls the installed callback. default_log_callback drops those above the global level, has
 * format_line split the rest into parts, folds repeated lines and prints each part in its colour.
 * Level, flags and callback are atomics that can be read without the lock the default callback
 * holds while printing. format_log_line shares the formatting, but works on the caller's line
 * state and prints nothing.
 */
#include "util/log.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "util/parse/text_buffer.h"

namespace {

// Layout versions from which a class record carries a level offset, and a category.
constexpr int kVersionWithLevelOffset = (50 << 16) | (15 << 8) | 2;
// The fields are packed high to low, so a plain integer comparison orders versions: this one is
// 3357440, the one above 3280642.
constexpr int kVersionWithCategory = (51 << 16) | (59 << 8) | 0;
constexpr unsigned kMessageMax = 65536;
constexpr size_t kLineMax = 1024;
constexpr int kTimeColour = 7;
constexpr int kInfoColour = 4;

std::atomic<int> g_level{LOG_INFO};
std::atomic<int> g_flags{0};
std::atomic<LogCallback> g_callback{default_log_callback};

// Default-callback state, all under g_mutex.
std::mutex g_mutex;
// Nonzero when the next message begins a new line and so gets prefixes, time and level tag.
int g_line_start = 1;
char g_prev_line[kLineMax];
int g_repeat_count = 0;
// -1 means not asked yet. The answer is cached, so redirecting stderr later goes unnoticed.
int g_stderr_is_tty = -1;
enum class ColourMode { Unknown, None, Basic, Palette256 };
ColourMode g_colour_mode = ColourMode::Unknown;

// The 256-colour fields are palette indices. In basic mode attr16 is the attribute and fg16 the
// digit after 3: {1, 1} becomes "1;31".
struct Colour {
    uint8_t bg256, fg256, attr16, fg16;
};

// Indexed by level / 8, then by 16 + category.
constexpr Colour colour_entry(int index)
{
    switch (index) {
    case 0: return {52, 196, 4, 1};
    case 1: return {0, 208, 4, 1};
    case 2: return {0, 196, 1, 1};
    case 3: return {0, 226, 0, 3};
    case 4: return {0, 253, 0, 9};
    case 5: return {0, 40, 0, 2};
    case 6: return {0, 34, 0, 2};
    case 7: return {0, 34, 0, 7};
    case 16: return {0, 250, 0, 9};
    case 17: return {0, 219, 1, 5};
    case 18: return {0, 201, 0, 5};
    case 19: return {0, 213, 1, 5};
    case 20: return {0, 207, 0, 5};
    case 21: return {0, 51, 1, 6};
    case 22: return {0, 39, 0, 6};
    case 23: return {0, 155, 1, 2};
    case 24: return {0, 192, 1, 4};
    case 25: return {0, 153, 1, 4};
    case 26: return {0, 147, 1, 4};
    case 27: return {0, 214, 1, 3};
    case 56:
    case 58:
    case 60: return {0, 213, 1, 5};
    case 57:
    case 59:
    case 61: return {0, 207, 0, 5};
    default: return {0, 0, 0, 0};
    }
}

struct LevelName {
    int level;
    const char *name;
};
constexpr LevelName kLevelNames[] = {
    {LOG_QUIET, "quiet"},     {LOG_PANIC, "panic"},     {LOG_FATAL, "fatal"},
    {LOG_ERROR, "error"},     {LOG_WARNING, "warning"}, {LOG_INFO, "info"},
    {LOG_VERBOSE, "verbose"}, {LOG_DEBUG, "debug"},     {LOG_TRACE, "trace"},
};

// The context must have a class, since cls is used unchecked; format_line and parent_of make sure
// of that.
const char *instance_name(void *ctx)
{
    const Class *cls = context_class(ctx);
    return cls->instance_name_fn ? cls->instance_name_fn(ctx) : default_instance_name(ctx);
}

int category_of(void *ctx)
{
    const Class *cls = context_class(ctx);
    // An older record has no category fields, so the version has to be tested before
    // default_category is read. A low version byte under 100 is also turned away.
    if (!cls || (cls->layout_version & 0xFF) < 100 || cls->layout_version < kVersionWithCategory ||
        cls->default_category >= CLASS_CATEGORY_NB)
        return CLASS_CATEGORY_NA;
    int category = cls->category_fn ? cls->category_fn(ctx) : cls->default_category;
    // category_fn may return anything; limiting it here keeps the colour index within the category
    // entries.
    return category >= 0 && category < CLASS_CATEGORY_NB ? category : CLASS_CATEGORY_NA;
}

void *parent_of(void *ctx)
{
    const Class *cls = context_class(ctx);
    if (!cls->parent_context_pos)
        return nullptr;
    // The class stores the byte offset of a pointer inside the object, with 0 meaning no parent. A
    // parent without a class counts as none, so its name can be looked up without another check.
    void *parent = *reinterpret_cast<void **>(static_cast<char *>(ctx) + cls->parent_context_pos);
    return context_class(parent) ? parent : nullptr;
}

enum LinePart { kParentPrefix, kOwnPrefix, kLevelTag, kMessage, kTimeStamp, kPartCount };

// One message in separately coloured parts. It owns its buffers and finalizes them on destruction,
// so a copy would finalize them twice.
struct Line {
    TextBuffer part[kPartCount];
    int colour[2] = {16, 16};

    Line()
    {
        // Only the message may grow, up to kMessageMax; the prefixes, tag and time stay in the
        // buffer's built-in storage.
        for (int i = 0; i < kPartCount; i++)
            text_buffer_init(&part[i], 0, i == kMessage ? kMessageMax : TEXT_BUFFER_INPLACE_ONLY);
    }
    ~Line()
    {
        for (TextBuffer &p : part)
            text_buffer_finalize(&p, nullptr);
    }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;
};

void append_time_stamp(TextBuffer *out, bool with_date)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    time_t seconds = now.tv_sec;
    struct tm local;
    if (!localtime_r(&seconds, &local))
        return;
    char text[64];
    if (with_date && strftime(text, sizeof text, "%Y-%m-%d ", &local))
        text_buffer_printf(out, "%s", text);
    if (strftime(text, sizeof text, "%H:%M:%S", &local))
        text_buffer_printf(out, "%s", text);
    // Microseconds are cut to milliseconds, not rounded: 45678 prints as ".045 ".
    text_buffer_printf(out, ".%03d ", int(now.tv_usec / 1000));
}

// Splits one message into the parts of a line and updates the line-start state.
void format_line(void *ctx, int level, const char *fmt, va_list args, Line &line, int *line_start)
{
    const Class *cls = context_class(ctx);
    // A message that continues a line gets no prefix: "size " followed by "10\n" prints one prefix
    // and one line.
    if (*line_start && cls) {
        if (void *parent = parent_of(ctx)) {
            text_buffer_printf(&line.part[kParentPrefix], "[%s @ %p] ", instance_name(parent),
                               parent);
            line.colour[0] = 16 + category_of(parent);
        }
        text_buffer_printf(&line.part[kOwnPrefix], "[%s @ %p] ", instance_name(ctx), ctx);
        line.colour[1] = 16 + category_of(ctx);
    }
    if (*line_start && level > LOG_QUIET) {
        int flags = g_flags.load(std::memory_order_relaxed);
        if (flags & (LOG_PRINT_TIME | LOG_PRINT_DATETIME))
            append_time_stamp(&line.part[kTimeStamp], flags & LOG_PRINT_DATETIME);
        if (flags & LOG_PRINT_LEVEL)
            text_buffer_printf(&line.part[kLevelTag], "[%s] ", log_level_name(level));
    }
    text_buffer_vprintf(&line.part[kMessage], fmt, args);

    const TextBuffer &msg = line.part[kMessage];
    bool any = false;
    // The time stamp comes after kMessage in the enum, so it is not counted: a time stamp alone
    // leaves the line state as it was.
    for (int i = kParentPrefix; i <= kMessage; i++)
        any |= line.part[i].len > 0;
    if (any) {
        // len can exceed the stored size when the text was cut, so the index is limited to what
        // the buffer holds. A cut message does not count as ending its line.
        char last = msg.len ? msg.str[std::min(msg.len, msg.size - 1) - 1] : 0;
        *line_start = msg.len && text_buffer_is_complete(&msg) && (last == '\n' || last == '\r');
    }
}

void split_level(int *level, int *tint)
{
    *tint = 0;
    // Negative levels such as LOG_QUIET carry no tint, and masking would corrupt them. For
    // example, 32 | (196 << 8) = 50208 splits into level 32 and tint 196.
    if (*level >= 0) {
        *tint = (*level >> 8) & 0xFF;
        *level &= 0xFF;
    }
}

bool env_set(const char *name)
{
    return getenv(name) != nullptr;
}

ColourMode detect_colour_mode()
{
    // The variables count by being present, even when empty, and NOCOLOR beats COLOR. The
    // 256-colour variable only selects the palette; it does not turn colour on by itself.
    const char *term = getenv("TERM");
    bool colour;
    if (env_set("ZM_LOG_FORCE_NOCOLOR"))
        colour = false;
    else if (env_set("ZM_LOG_FORCE_COLOR"))
        colour = true;
    else
        colour = term && isatty(STDERR_FILENO);
    if (!colour)
        return ColourMode::None;
    if (env_set("ZM_LOG_FORCE_256COLOR") || (term && strstr(term, "256color")))
        return ColourMode::Palette256;
    return ColourMode::Basic;
}

// Bytes 1-7 and 14-31 would move the cursor or switch terminal modes.
void sanitize(char *text)
{
    // Read as unsigned, because with signed char the bytes from 128 up would be negative, test as
    // below 8 and spoil UTF-8 text. Tab, newline and carriage return are kept.
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p; p++) {
        if (*p < 8 || (*p > 13 && *p < 32))
            *p = '?';
    }
}

void print_coloured(int index, int tint, const char *text)
{
    if (g_colour_mode == ColourMode::Unknown)
        g_colour_mode = detect_colour_mode();
    Colour c = colour_entry(index);
    // Info text stays uncoloured unless a tint can be shown, which takes the 256-colour palette;
    // basic mode ignores tints.
    if (index == kInfoColour && !(g_colour_mode == ColourMode::Palette256 && tint))
        fputs(text, stderr);
    else if (g_colour_mode == ColourMode::Basic)
        fprintf(stderr, "\033[%u;3%um%s\033[0m", unsigned(c.attr16), unsigned(c.fg16), text);
    else if (g_colour_mode == ColourMode::Palette256 && tint)
        fprintf(stderr, "\033[48;5;%um\033[38;5;%dm%s\033[0m", unsigned(c.bg256), tint, text);
    else if (g_colour_mode == ColourMode::Palette256)
        fprintf(stderr, "\033[48;5;%um\033[38;5;%um%s\033[0m", unsigned(c.bg256), unsigned(c.fg256),
                text);
    else
        fputs(text, stderr);
}

void print_part(TextBuffer &part, int index, int tint)
{
    if (!part.len)
        return;
    // Cleans the text before the colour codes are added, as their own escape bytes would be
    // replaced too.
    sanitize(part.str);
    print_coloured(index, tint, part.str);
}

// True when the message just formatted repeats the previous line and is only counted.
bool count_repeat(const char *line)
{
    size_t n = strlen(line);
    // g_line_start has already been updated, so this accepts only finished lines. Lines ending in
    // '\r' are progress displays that overwrite themselves and are always printed.
    return g_line_start && (g_flags.load(std::memory_order_relaxed) & LOG_SKIP_REPEATED) && n &&
           line[n - 1] != '\r' && strcmp(line, g_prev_line) == 0;
}

} // namespace

const char *log_level_name(int level)
{
    // Only exact levels have a name: an error (16) shifted by an offset of 4 becomes 20 and gets
    // "".
    for (const LevelName &entry : kLevelNames) {
        if (entry.level == level)
            return entry.name;
    }
    return "";
}

void log_message_v(void *ctx, int level, const char *fmt, va_list args)
{
    const Class *cls = context_class(ctx);
    // The version is tested before level_offset_pos is read, as older records lack it. Levels
    // below LOG_FATAL are never shifted; with an offset of 8, an error (16) is handled as a
    // warning (24).
    if (cls && cls->layout_version >= kVersionWithLevelOffset && cls->level_offset_pos &&
        level >= LOG_FATAL) {
        // The offset is a user option: the sum saturates rather than overflowing.
        const int offset =
            *reinterpret_cast<const int *>(static_cast<const char *>(ctx) + cls->level_offset_pos);
        level =
            static_cast<int>(std::clamp<int64_t>(int64_t{level} + offset, INT32_MIN, INT32_MAX));
    }
    // No level filter is applied here, so a replacement callback receives every message, with any
    // tint bits still in the level.
    if (LogCallback callback = g_callback.load(std::memory_order_acquire))
        callback(ctx, level, fmt, args);
}

void log_message(void *ctx, int level, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    log_message_v(ctx, level, fmt, args);
    va_end(args);
}

// The state is set even if the first message was filtered out, so that message does not appear
// later at first_level.
void log_once(void *ctx, int first_level, int later_level, int *state, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    log_message_v(ctx, *state ? later_level : first_level, fmt, args);
    va_end(args);
    *state = 1;
}

int get_log_level()
{
    return g_level.load(std::memory_order_relaxed);
}
void set_log_level(int level)
{
    g_level.store(level, std::memory_order_relaxed);
}
int get_log_flags()
{
    return g_flags.load(std::memory_order_relaxed);
}
void set_log_flags(int flags)
{
    g_flags.store(flags, std::memory_order_relaxed);
}
void set_log_callback(LogCallback callback)
{
    // Release pairs with the acquire loads, so data written before installing a callback is
    // visible to the threads that call it.
    g_callback.store(callback, std::memory_order_release);
}
LogCallback get_log_callback()
{
    return g_callback.load(std::memory_order_acquire);
}

void default_log_callback(void *ctx, int level, const char *fmt, va_list args)
{
    int tint;
    split_level(&level, &tint);
    // Returns before formatting, so a dropped message leaves the line and repeat state alone.
    if (level > get_log_level())
        return;

    std::lock_guard<std::mutex> lock(g_mutex);
    Line line;
    format_line(ctx, level, fmt, args, line, &g_line_start);
    char compared[kLineMax];
    // The time stamp is left out, or repeats would never match. At most 1023 characters are
    // compared.
    snprintf(compared, sizeof compared, "%s%s%s%s", line.part[kParentPrefix].str,
             line.part[kOwnPrefix].str, line.part[kLevelTag].str, line.part[kMessage].str);

    if (g_stderr_is_tty < 0)
        g_stderr_is_tty = isatty(STDERR_FILENO);
    if (count_repeat(compared)) {
        g_repeat_count++;
        // On a terminal the '\r' lets the counter overwrite itself; elsewhere only the final total
        // is written, once a different line arrives.
        if (g_stderr_is_tty)
            fprintf(stderr, "    Last message repeated %d times\r", g_repeat_count);
        return;
    }
    if (g_repeat_count > 0) {
        fprintf(stderr, "    Last message repeated %d times\n", g_repeat_count);
        g_repeat_count = 0;
    }
    memcpy(g_prev_line, compared, sizeof compared);

    // One colour per eight levels: 24 >> 3 = 3 for a warning. LOG_QUIET gives -1 and is raised to
    // 0.
    int level_colour = std::clamp(level >> 3, 0, 7);
    print_part(line.part[kTimeStamp], kTimeColour, 0);
    print_part(line.part[kParentPrefix], line.colour[0], 0);
    print_part(line.part[kOwnPrefix], line.colour[1], 0);
    print_part(line.part[kLevelTag], level_colour, tint);
    print_part(line.part[kMessage], level_colour, tint);
}

int format_log_line(void *ctx, int level, const char *fmt, va_list args, char *out, int out_size,
                    int *line_start_state)
{
    int tint;
    split_level(&level, &tint);
    Line line;
    format_line(ctx, level, fmt, args, line, line_start_state);
    // With out_size 8 and a 20-character line, 7 characters and a terminator are written and 20 is
    // returned. A size of 0 or less writes nothing and still returns the length. The global level
    // is not consulted.
    return snprintf(out, out_size > 0 ? size_t(out_size) : 0, "%s%s%s%s",
                    line.part[kParentPrefix].str, line.part[kOwnPrefix].str,
                    line.part[kLevelTag].str, line.part[kMessage].str);
}

namespace {

// The caller's text should not end in a newline: the sentence sent next starts with a space and
// completes the same line.
void log_missing_feature(void *ctx, bool ask_for_sample, const char *fmt, va_list args)
{
    log_message_v(ctx, LOG_WARNING, fmt, args);
    log_message(
        ctx, LOG_WARNING,
        " is not implemented. Update your Zembra version to the newest one from Git. If the "
        "problem still occurs, it means that your file has a feature which has not been "
        "implemented.\n");
    if (ask_for_sample)
        log_message(ctx, LOG_WARNING,
                    "If you want to help, upload a sample of this file and contact the Zembra "
                    "developers.\n");
}

} // namespace

void report_missing_feature(void *ctx, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    log_missing_feature(ctx, false, fmt, args);
    va_end(args);
}

void request_sample(void *ctx, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    log_missing_feature(ctx, true, fmt, args);
    va_end(args);
}
