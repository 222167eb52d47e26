/*
 * Prints the help pages from three sources: the tool's option table, page functions installed for
 * named components, and a list of library classes. show_help redirects the log to standard output,
 * and show_help_default then picks a long or full listing, one component's page or the basic
 * sections from the topic. The page functions and the class list are kept in globals, so
 * set_help_pages and set_help_classes must run before the help is shown for their content to
 * appear.
 */
#include "tools/cli/help.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/zembra.h"
#include "util/log.h"
#include "util/opt/opt.h"

namespace {

// snprintf cuts a longer option entry at 127 characters, so the table cannot overrun the buffer.
constexpr size_t kEntryMax = 128;

HelpPages g_pages;
const HelpClass *g_classes = nullptr;
int g_nb_classes = 0;

constexpr int kExit = OPTF_EXIT, kExpert = OPTF_EXPERT, kPerFile = OPTF_PER_FILE;
constexpr int kVideo = OPTF_VIDEO, kAudio = OPTF_AUDIO, kSub = OPTF_SUBTITLE, kData = OPTF_DATA;
constexpr int kIn = OPTF_INPUT, kOut = OPTF_OUTPUT, kStream = OPTF_PER_STREAM;
constexpr int kTypes = kVideo | kAudio | kSub | kData;

// An option belongs to a section when it has every `req` bit and no `rej` bit. Sections marked
// `long_only` are left out of the basic help.
struct HelpSection {
    const char *title;
    int req;
    int rej;
    bool long_only;
};

// An option with the video, per-file, output and per-stream bits is listed only under "Video
// options:", because the per-file and per-stream rows reject the media type bits. A per-file
// option with no media or per-stream bit needs kIn or kOut to match a per-file row.
constexpr HelpSection kSections[] = {
    {"Print help / information / capabilities:", kExit, kExpert, false},
    {"Advanced information / capabilities:", kExit | kExpert, 0, true},
    {"Global options (affect whole program instead of just one file):", 0,
     kExit | kExpert | kPerFile, false},
    {"Advanced global options:", kExpert, kExit | kPerFile, true},
    {"Per-file options (input and output):", kPerFile | kIn | kOut,
     kExit | kExpert | kTypes | kStream, false},
    {"Advanced per-file options (input and output):", kPerFile | kIn | kOut | kExpert,
     kExit | kTypes | kStream, true},
    {"Per-file options (input-only):", kPerFile | kIn, kExit | kExpert | kTypes | kStream | kOut,
     false},
    {"Advanced per-file options (input-only):", kPerFile | kIn | kExpert,
     kExit | kTypes | kStream | kOut, true},
    {"Per-file options (output-only):", kPerFile | kOut, kExit | kExpert | kTypes | kStream | kIn,
     false},
    {"Advanced per-file options (output-only):", kPerFile | kOut | kExpert,
     kExit | kTypes | kStream | kIn, true},
    {"Per-stream options:", kStream, kExit | kExpert | kTypes, false},
    {"Advanced per-stream options:", kStream | kExpert, kExit | kTypes, true},
    {"Video options:", kVideo, kExpert | kAudio | kSub | kData, false},
    {"Advanced Video options:", kVideo | kExpert, kAudio | kSub | kData, true},
    {"Audio options:", kAudio, kExpert | kVideo | kSub | kData, false},
    {"Advanced Audio options:", kAudio | kExpert, kVideo | kSub | kData, true},
    {"Subtitle options:", kSub, kExpert | kVideo | kAudio | kData, false},
    {"Advanced Subtitle options:", kSub | kExpert, kVideo | kAudio | kData, true},
    {"Data stream options:", kData, kVideo | kAudio | kSub, true},
};

// Used as a printf format whose one argument is the program name, so a literal percent sign added
// here must be doubled.
constexpr const char *kGettingHelp =
    "Getting help:\n"
    "    -h      -- print basic options\n"
    "    -h long -- print more options\n"
    "    -h full -- print all options (including all format and codec specific options, very "
    "long)\n"
    "    -h type=name -- print all options for the named "
    "decoder/encoder/demuxer/muxer/filter/bsf/protocol\n"
    "    See man %s for detailed description of the options.\n"
    "\n"
    "Per-stream options can be followed by :<stream_spec> to apply that option to specific "
    "streams only. <stream_spec> can be a stream index, or v/a/s for video/audio/subtitle (see "
    "manual for full syntax).\n"
    "\n";

// Help text is logged at info level; it stays visible under a quieter log level, while
// chatter above the chosen level (verbose lookups, say) stays hidden as elsewhere.
void help_log_callback(void *, int level, const char *fmt, va_list args)
{
    // Negative levels are compared unmasked: -8 & 0xFF would be 248, which would hide the message.
    const int base = level >= 0 ? level & 0xFF : level; // without a colour tint
    if (base <= LOG_INFO || base <= get_log_level())
        vfprintf(stdout, fmt, args);
}

// `page` is a pointer to member, so the table stays constant while the function is taken from
// g_pages at the time of the call. A null `missing` lets an empty name through to the page
// function.
struct TopicPage {
    const char *topic;
    HelpPageFn HelpPages::*page;
    const char *missing;
    const char *unknown;
};

constexpr TopicPage kTopicPages[] = {
    {"decoder", &HelpPages::decoder, nullptr, "Unknown decoder '%s'.\n"},
    {"encoder", &HelpPages::encoder, nullptr, "Unknown encoder '%s'.\n"},
    {"demuxer", &HelpPages::demuxer, nullptr, "Unknown format '%s'.\n"},
    {"muxer", &HelpPages::muxer, nullptr, "Unknown format '%s'.\n"},
    {"filter", &HelpPages::filter, "No filter name specified.\n", "Unknown filter '%s'.\n"},
    {"bsf", &HelpPages::bsf, "No bitstream filter name specified.\n",
     "Unknown bit stream filter '%s'.\n"},
    {"protocol", &HelpPages::protocol, "No protocol name specified.\n", "Unknown protocol '%s'.\n"},
};

void show_topic_page(const TopicPage &t, const char *name)
{
    if ((!name || !*name) && t.missing) {
        log_message(nullptr, LOG_ERROR, "%s", t.missing);
        return;
    }
    HelpPageFn page = g_pages.*t.page;
    if (!page || !page(name ? name : ""))
        log_message(nullptr, LOG_ERROR, t.unknown, name ? name : "");
}

void show_sections(const ToolOption *options, bool long_help)
{
    for (const HelpSection &s : kSections)
        if (long_help || !s.long_only)
            show_help_options(options, s.title, s.req, s.rej);
}

// Each class once, although several components may share one (the raw PCM demuxers do).
void show_class_tree(const Class *cls, int flags, std::vector<const Class *> &shown)
{
    if (std::find(shown.begin(), shown.end(), cls) != shown.end())
        return;
    shown.push_back(cls);
    // A class without options prints nothing itself, but its children are still visited.
    if (cls->options) {
        // opt_show takes an object that begins with its class pointer; the address of the
        // parameter `cls` stands in for one, so no real instance is needed.
        void *fake = const_cast<Class **>(&cls);
        opt_show(fake, nullptr, flags, 0);
        printf("\n");
    }
    void *iter = nullptr;
    while (const Class *child = child_class_next(cls, &iter))
        show_class_tree(child, flags, shown);
}

void show_library_classes()
{
    // One list serves all entries, so a class reached from two of them is printed once, with the
    // flags of the entry that reached it first.
    std::vector<const Class *> shown;
    for (int i = 0; i < g_nb_classes; i++)
        if (g_classes[i].cls)
            show_class_tree(g_classes[i].cls, g_classes[i].flags, shown);
}

} // namespace

void show_help_class(const Class *cls, int flags)
{
    std::vector<const Class *> shown;
    show_class_tree(cls, flags, shown);
}

void set_help_pages(const HelpPages *pages)
{
    // The table is copied, so the caller's may go away afterwards; null empties every entry.
    g_pages = pages ? *pages : HelpPages{};
}

void set_help_classes(const HelpClass *classes, int nb_classes)
{
    g_classes = classes;
    // A null table forces the count to 0, which keeps show_library_classes from indexing it.
    g_nb_classes = classes ? nb_classes : 0;
}

void show_help_options(const ToolOption *options, const char *msg, int req_flags, int rej_flags)
{
    bool first = true;
    for (const ToolOption *po = options; po->name; po++) {
        if ((po->flags & req_flags) != req_flags || (po->flags & rej_flags))
            continue;
        // The title waits for the first matching option, so a section without matches prints
        // neither title nor blank line.
        if (first) {
            printf("%s\n", msg);
            first = false;
        }
        char entry[kEntryMax];
        const char *spec = po->flags & OPTF_PER_STREAM ? "[:<stream_spec>]"
                           : po->flags & OPTF_SPEC     ? "[:<spec>]"
                                                       : "";
        if (po->argname)
            snprintf(entry, sizeof(entry), "%s%s <%s>", po->name, spec, po->argname);
        else
            snprintf(entry, sizeof(entry), "%s%s", po->name, spec);
        // The entry is padded to 17 characters and never cut by the format: "y" gets 16 spaces,
        // while "c[:<stream_spec>] <codec>" is 25 long and just pushes its help text to the right.
        printf("-%-17s  %s\n", entry, po->help ? po->help : "");
    }
    if (!first)
        printf("\n");
}

void show_short_usage()
{
    log_message(nullptr, LOG_INFO, "Universal media converter\n");
    log_message(nullptr, LOG_INFO,
                "usage: %s [options] [[infile options] -i infile]... {[outfile options] "
                "outfile}...\n",
                PROGRAM_NAME);
}

void show_usage()
{
    show_short_usage();
    printf(kGettingHelp, PROGRAM_NAME);
}

void show_help_default(const ToolOption *options, const char *topic)
{
    // "decoder=x" gives word_len 7 and name "x"; plain "decoder" gives the same length and a null
    // name.
    const char *eq = topic ? strchr(topic, '=') : nullptr;
    size_t word_len = topic ? (eq ? size_t(eq - topic) : strlen(topic)) : 0;
    const char *name = eq ? eq + 1 : nullptr;
    // The word may end at '=' instead of a terminator, so the lengths are compared before the
    // characters.
    auto topic_is = [&](const char *word) {
        return word_len == strlen(word) && !strncmp(topic, word, word_len);
    };

    // "long" and "full" count only without '='; "long=x" goes on to the topic table, matches
    // nothing there and is reported as unknown.
    if (word_len && !eq && (topic_is("long") || topic_is("full"))) {
        show_usage();
        show_sections(options, true);
        if (topic_is("full"))
            show_library_classes();
        return;
    }
    if (word_len) {
        for (const TopicPage &t : kTopicPages)
            if (topic_is(t.topic)) {
                show_topic_page(t, name);
                return;
            }
        // An unknown topic is reported and then falls through to the basic help.
        log_message(nullptr, LOG_ERROR, "Unknown help option '%s'.\n", topic);
    }
    show_usage();
    show_sections(options, false);
}

int show_help(const ToolOption *options, const char *topic)
{
    // Only the help itself goes to standard output: later messages (the exit line, a report
    // file's callback) get the callback that was installed before.
    LogCallback previous = get_log_callback();
    set_log_callback(help_log_callback);
    show_help_default(options, topic);
    // Flushed before the old callback returns, so the help text is out ahead of whatever that
    // callback writes.
    fflush(stdout);
    set_log_callback(previous);
    return 0;
}
