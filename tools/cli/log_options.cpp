/*
 * Applies the log level and flags, and can copy the log into a report file. parse_loglevel
 * searches the command line itself and sets the level before it opens the report, because the
 * report's default level can rise with the log level. init_report fills the shared g_report and
 * then installs report_callback; close_report puts the default callback back before it closes the
 * file. The mutex in g_report guards the file, its level and the line state between those calls
 * and the callback.
 */
#include "tools/cli/log_options.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "tools/zembra.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/text_buffer.h"

int hide_banner = 0;

namespace {

constexpr int kDefaultReportLevel = LOG_DEBUG;
constexpr size_t kReportLineMax = 1024;

struct LevelName {
    const char *name;
    int level;
};

constexpr LevelName kLevels[] = {
    {"quiet", LOG_QUIET},     {"panic", LOG_PANIC},     {"fatal", LOG_FATAL},
    {"error", LOG_ERROR},     {"warning", LOG_WARNING}, {"info", LOG_INFO},
    {"verbose", LOG_VERBOSE}, {"debug", LOG_DEBUG},     {"trace", LOG_TRACE},
};

struct FlagWord {
    const char *word;
    int flag;
};

constexpr FlagWord kFlagWords[] = {
    {"repeat", LOG_SKIP_REPEATED},
    {"level", LOG_PRINT_LEVEL},
    {"time", LOG_PRINT_TIME},
    {"datetime", LOG_PRINT_DATETIME},
};

struct Report {
    std::mutex lock;
    FILE *file = nullptr;
    int level = kDefaultReportLevel;
    // Passed by address to format_log_line and kept between messages; 1 means that the next text
    // begins a line.
    int line_start = 1;
};
Report g_report;

// Matches a prefix, since more flags or a level may follow directly, as in "level+debug". No word
// in the table is a prefix of another, so their order does not matter; a new word that breaks this
// would have to respect it.
const FlagWord *match_flag_word(const char *text)
{
    for (const FlagWord &f : kFlagWords)
        if (!strncmp(text, f.word, strlen(f.word)))
            return &f;
    return nullptr;
}

// Tries the names first, then a base-10 number that must use up the whole text and fit an int:
// "32" passes, "32x" does not. `*level` is left alone on failure.
bool parse_level(const char *text, int *level)
{
    for (const LevelName &l : kLevels)
        if (!strcmp(text, l.name)) {
            *level = l.level;
            return true;
        }
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *level = int(v);
    return true;
}

int invalid_loglevel(const char *text)
{
    log_message(nullptr, LOG_FATAL, "Invalid loglevel \"%s\". Possible levels are numbers or:\n",
                text);
    for (const LevelName &l : kLevels)
        log_message(nullptr, LOG_FATAL, "\"%s\"\n", l.name);
    log_message(nullptr, LOG_FATAL, "Possible flags are:\n");
    for (const FlagWord &f : kFlagWords)
        log_message(nullptr, LOG_FATAL, "\"%s\"\n", f.word);
    return -EINVAL;
}

void report_callback(void *ctx, int level, const char *fmt, va_list args)
{
    va_list copy;
    // The default callback consumes `args`, so the second formatting needs its own copy.
    va_copy(copy, args);
    default_log_callback(ctx, level, fmt, args);
    char line[kReportLineMax];
    std::lock_guard guard(g_report.lock);
    // Formatted even when the level keeps the message out of the file, so line_start follows every
    // message.
    format_log_line(ctx, level, fmt, copy, line, sizeof(line), &g_report.line_start);
    va_end(copy);
    // Colour tints ride above the low byte of non-negative levels.
    if (g_report.file && (level >= 0 ? level & 0xFF : level) <= g_report.level) {
        fputs(line, g_report.file);
        // Flushing after each message keeps the file current if the process dies.
        fflush(g_report.file);
    }
}

// Owns filename_template and frees it on every return path of init_report. Copying the struct
// would free the text twice.
struct ReportSettings {
    char *filename_template = nullptr;
    int level = kDefaultReportLevel;
    bool level_given = false;
    ~ReportSettings() { mem_free(filename_template); }
};

int apply_report_key(const char *key, const char *val, ReportSettings *settings)
{
    if (!strcmp(key, "file")) {
        // The caller frees `val` after this call, so the template needs its own copy. A later
        // "file" key replaces an earlier one.
        char *copy = mem_strdup(val);
        if (!copy)
            return -ENOMEM;
        mem_free(settings->filename_template);
        settings->filename_template = copy;
    } else if (!strcmp(key, "level")) {
        char *end;
        errno = 0;
        long level = strtol(val, &end, 10);
        if (end == val || *end || errno == ERANGE || level < INT_MIN || level > INT_MAX) {
            log_message(nullptr, LOG_FATAL, "Invalid report file level\n");
            return -EINVAL;
        }
        settings->level = int(level);
        // Separates a level that was asked for from the default, which init_report may raise.
        settings->level_given = true;
    } else {
        log_message(nullptr, LOG_ERROR, "Unknown key '%s' in ZMREPORT\n", key);
    }
    return 0;
}

// "key=value:key=value"; a syntax error after the first pair is reported and ends the list.
int parse_report_env(const char *env, ReportSettings *settings)
{
    for (int count = 0; env && *env; count++) {
        char *key, *val;
        int ret = get_key_value(&env, "=", ":", 0, &key, &val);
        if (ret == -ENOMEM)
            return ret;
        if (ret < 0) {
            // A failure on the very first pair is silent and leaves the default settings, so the
            // report is still opened.
            if (count)
                log_message(nullptr, LOG_ERROR,
                            "Failed to parse ZMREPORT environment variable: %s\n",
                            zm::err_str(ret).text);
            return 0;
        }
        // Steps over the ':' between pairs; at the end of the text there is nothing to skip.
        if (*env)
            env++;
        ret = apply_report_key(key, val, settings);
        // Both strings are freed before `ret` is examined, so a rejected pair does not leak them.
        mem_free(key);
        mem_free(val);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// "%p" program name, "%t" start time, "%%" a percent sign; other escapes are dropped.
void expand_template(TextBuffer *name, const char *tmpl, const struct tm *tm)
{
    for (const char *p = tmpl; *p; p++) {
        if (*p != '%') {
            text_buffer_append_chars(name, *p, 1);
            continue;
        }
        // A lone '%' at the end stops here; otherwise the loop's increment would step past the
        // terminator. "100%" gives "100" and "a%xb" gives "ab".
        if (!*++p)
            break;
        if (*p == 'p')
            text_buffer_printf(name, "%s", PROGRAM_NAME);
        else if (*p == 't')
            text_buffer_printf(name, "%04d%02d%02d-%02d%02d%02d", tm->tm_year + 1900,
                               tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
        else if (*p == '%')
            text_buffer_append_chars(name, '%', 1);
    }
}

// `c` must not be 0, because strchr would match the terminator of its list; the caller tests for
// the end of the word first.
bool is_plain_word_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("+,-./:@_", c);
}

void write_quoted_word(FILE *f, const char *word)
{
    // Unsigned bytes keep values above 127 positive, so the hex escape below prints two digits for
    // each.
    const unsigned char *w = reinterpret_cast<const unsigned char *>(word);
    size_t plain = 0;
    while (w[plain] && is_plain_word_char(w[plain]))
        plain++;
    // Only a non-empty word made of plain characters is written bare. An empty argument comes out
    // as "" and stays visible.
    if (!w[plain] && plain) {
        fputs(word, f);
        return;
    }
    fputc('"', f);
    for (; *w; w++) {
        if (strchr("\"$\\`", *w))
            fprintf(f, "\\%c", *w);
        else if (*w >= 32 && *w <= 126)
            fputc(*w, f);
        else
            fprintf(f, "\\x%02x", *w);
    }
    fputc('"', f);
}

void write_command_line(FILE *f, int argc, char **argv)
{
    fputs("Command line:\n", f);
    for (int i = 0; i < argc; i++) {
        if (i)
            fputc(' ', f);
        write_quoted_word(f, argv[i] ? argv[i] : "");
    }
    fputc('\n', f);
    fflush(f);
}

} // namespace

bool banner_hidden()
{
    return hide_banner;
}

// Reads flag words, each with an optional sign, then an optional level. For
// "repeat+level+verbose", the unsigned first word clears the old flags, "+level" sets its flag,
// and "+verbose" matches no flag word and is read as the level. A leading sign, as in "+time",
// changes the current flags instead of replacing them.
int opt_loglevel(void *, const char *, const char *arg)
{
    int flags = get_log_flags();
    int level = get_log_level();
    for (bool first = true; *arg; first = false) {
        const char *token = arg;
        char cmd = 0;
        if (*token == '+' || *token == '-')
            cmd = *token++;
        const FlagWord *f = match_flag_word(token);
        // `arg` still points at the sign here, so "-8" reaches parse_level as a negative number.
        if (!f)
            break;
        if (first && !cmd)
            flags = 0;
        // Repeated lines are shown unless "-repeat" asks to skip them.
        bool set = f->flag == LOG_SKIP_REPEATED ? cmd == '-' : cmd != '-';
        flags = set ? flags | f->flag : flags & ~f->flag;
        arg = token + strlen(f->word);
    }
    if (*arg) {
        const char *text = arg + (*arg == '+');
        if (!parse_level(text, &level))
            return invalid_loglevel(arg);
    }
    // Stored only after the whole argument has been accepted; an invalid level changes neither
    // setting.
    set_log_flags(flags);
    set_log_level(level);
    return 0;
}

int init_report(const char *env, FILE **file)
{
    // A report that is already open is kept, and `*file` is left untouched.
    if (g_report.file)
        return 0;
    ReportSettings settings;
    if (int ret = parse_report_env(env, &settings); ret < 0)
        return ret;

    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    TextBuffer name;
    text_buffer_init(&name, 0, TEXT_BUFFER_INPLACE_ONLY);
    expand_template(&name, settings.filename_template ? settings.filename_template : "%p-%t.log",
                    &tm);
    // An incomplete name is refused, so no file is created under a cut-off name.
    if (!text_buffer_is_complete(&name)) {
        log_message(nullptr, LOG_ERROR, "Out of memory building report file name\n");
        return -ENOMEM;
    }
    int level = settings.level;
    // Without a level of its own, the report takes the more detailed of debug and the current log
    // level, so a trace run also gets trace in the file.
    if (!settings.level_given && get_log_level() > level)
        level = get_log_level();

    FILE *f = fopen(name.str, "w");
    if (!f) {
        // Saved at once, since the logging below may change errno.
        int ret = -errno;
        log_message(nullptr, LOG_ERROR, "Failed to open report \"%s\": %s\n", name.str,
                    zm::err_str(ret).text);
        return ret;
    }
    {
        std::lock_guard guard(g_report.lock);
        g_report.file = f;
        g_report.level = level;
        g_report.line_start = 1;
    }
    // Installed once the file is in place, so the start message below can already reach it.
    set_log_callback(report_callback);
    log_message(nullptr, LOG_INFO,
                "%s started on %04d-%02d-%02d at %02d:%02d:%02d\nReport written to \"%s\"\n"
                "Log level: %d\n",
                PROGRAM_NAME, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec, name.str, level);
    if (file)
        *file = f;
    return 0;
}

void close_report()
{
    // Restored before the file is closed, so new messages bypass the report. A callback already
    // running either finishes its write under the lock first or finds a null file.
    set_log_callback(default_log_callback);
    std::lock_guard guard(g_report.lock);
    if (g_report.file)
        fclose(g_report.file);
    g_report.file = nullptr;
}

int opt_report(void *, const char *, const char *)
{
    // Uses the default settings, and does nothing when parse_loglevel has already opened the
    // report.
    return init_report(nullptr, nullptr);
}

int parse_loglevel(int argc, char **argv, const ToolOption *options)
{
    check_options(options);
    int result = 0;
    int idx = locate_option(argc, argv, options, "loglevel");
    // Index 0 means not found. "v" is looked up only when "loglevel" is absent, so the long name
    // wins if both are given.
    if (!idx)
        idx = locate_option(argc, argv, options, "v");
    if (idx && idx + 1 < argc && argv[idx + 1])
        result = opt_loglevel(nullptr, "loglevel", argv[idx + 1]);

    const char *env = getenv("ZMREPORT");
    // Only the presence of the variable counts: an empty ZMREPORT also opens a report, with
    // default settings.
    if (locate_option(argc, argv, options, "report") || env) {
        FILE *report = nullptr;
        int ret = init_report(env, &report);
        // An earlier log level error is kept; a report error is returned only when the level was
        // fine.
        if (ret < 0 && result >= 0)
            result = ret;
        if (report)
            write_command_line(report, argc, argv);
    }
    if (locate_option(argc, argv, options, "hide_banner"))
        hide_banner = 1;
    return result;
}
