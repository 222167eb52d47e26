/*
 * Splits an argument vector into groups of options, then writes a group's options into a record
 * and opens the file it names. The split runs left to right: table options gather in the open or
 * global group, library options in g_pending, and a file word or separator moves the open group
 * and g_pending into a finished group. Stored keys point into argv and lists point at the caller's
 * kinds, so both must outlive the CommandLineSplit. Because g_pending is process-wide, two splits
 * must not overlap.
 */
#include "tools/cli/option_groups.h"

#include "tools/zembra.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "tools/cli/grow_array.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"

using enum ToolOptionType;

const OptionGroupKind GLOBAL_GROUP_KIND = {"global", nullptr, 0};

namespace {

// Library options seen since the last group closed. finish_group hands the four sets over and
// empties this, so each set has one owner at a time.
RoutedOptions g_pending;

void group_uninit(ParsedGroup *g)
{
    // Frees the array only: the keys and values in it point into argv or at literals.
    mem_freep(&g->opts);
    g->nb_opts = 0;
    dict_free(&g->codec_opts);
    dict_free(&g->format_opts);
    dict_free(&g->sws_dict);
    dict_free(&g->swr_opts);
}

int add_opt(ParsedGroup *g, const ToolOption *opt, const char *key, const char *val)
{
    if (int ret = grow_array(&g->opts, g->nb_opts); ret < 0)
        return ret;
    g->opts[g->nb_opts++] = {opt, key, val};
    return 0;
}

// Moves the open group's options and the pending routed sets into a new group of list `index`.
int finish_group(CommandLineSplit *octx, int index, const char *arg)
{
    OptionGroupList *l = &octx->groups[index];
    // The list grows before anything is moved, so on failure the options still belong to cur_group
    // and g_pending, and uninit_parse_context frees them there.
    if (int ret = grow_array(&l->groups, l->nb_groups); ret < 0)
        return ret;
    ParsedGroup *g = &l->groups[l->nb_groups++];
    *g = octx->cur_group;
    g->group_def = l->group_def;
    g->arg = arg;
    g->codec_opts = g_pending.codec_opts;
    g->format_opts = g_pending.format_opts;
    g->sws_dict = g_pending.sws_dict;
    g->swr_opts = g_pending.swr_opts;
    // The new group now owns these pointers. Without both resets the next group would share them
    // and they would be freed twice.
    g_pending = RoutedOptions{};
    octx->cur_group = ParsedGroup{};
    return 0;
}

int match_group_separator(const OptionGroupKind *groups, int nb_groups, const char *opt)
{
    for (int i = 0; i < nb_groups; i++)
        if (groups[i].sep && !strcmp(groups[i].sep, opt))
            return i;
    return -1;
}

int add_to_group(CommandLineSplit *octx, const ToolOption *po, const char *key, const char *val)
{
    // Only per-file options wait for the next file word; the others go to the global group
    // wherever they stand, even after the last file.
    ParsedGroup *g = po->flags & OPTF_PER_FILE ? &octx->cur_group : &octx->global_opts;
    return add_opt(g, po, key, val);
}

int missing_argument(const char *opt)
{
    log_message(nullptr, LOG_ERROR, "Missing argument for option '%s'.\n", opt);
    return -EINVAL;
}

// One option word at argv[*i]; advances *i past the words it consumes.
int split_option(CommandLineSplit *octx, int argc, char **argv, int *i, const ToolOption *options,
                 const OptionGroupKind *groups, int nb_groups)
{
    // Tries four readings in order: separator, table option, library option, then "no" plus a
    // boolean. The first match wins, so a separator hides a table option of the same name. The
    // word must have at least one character after its dash.
    const char *opt = argv[*i] + 1;
    const char *next = *i + 1 < argc ? argv[*i + 1] : nullptr;
    int ret;

    if (int kind = match_group_separator(groups, nb_groups, opt); kind >= 0) {
        if (!next)
            return missing_argument(opt);
        if ((ret = finish_group(octx, kind, next)) < 0)
            return ret;
        log_message(nullptr, LOG_DEBUG, " matched as %s with argument '%s'.\n", groups[kind].name,
                    next);
        *i += 2;
        return 0;
    }

    if (const ToolOption *po = find_option(options, opt)) {
        const char *val;
        if (po->flags & OPTF_EXIT) {
            // An exit option may stand last: val is then null and *i ends one past argc, which
            // still stops the loop in split_words.
            val = next;
            *i += 2;
        } else if (option_has_arg(po)) {
            if (!next)
                return missing_argument(opt);
            val = next;
            *i += 2;
        } else {
            val = "1";
            *i += 1;
        }
        if ((ret = add_to_group(octx, po, opt, val)) < 0)
            return ret;
        log_message(nullptr, LOG_DEBUG, " matched as option '%s' (%s) with argument '%s'.\n",
                    po->name, po->help, val ? val : "");
        return 0;
    }

    // Routing needs a value, so it is tried only when a word follows. ERR_OPTION_NOT_FOUND falls
    // through to the "no" form; another error ends the split.
    if (next) {
        ret = route_unknown_option(opt, next);
        if (ret >= 0) {
            log_message(nullptr, LOG_DEBUG, " matched as Option '%s' with argument '%s'.\n", opt,
                        next);
            *i += 2;
            return 0;
        }
        if (ret != ERR_OPTION_NOT_FOUND) {
            log_message(nullptr, LOG_ERROR, "Error parsing option '%s' with argument '%s'.\n", opt,
                        next);
            return ret;
        }
    }

    // "-nofoo" is looked up as "foo" and stored under that shorter key with "0". Only booleans
    // qualify, and the following word is not consumed.
    if (opt[0] == 'n' && opt[1] == 'o') {
        const ToolOption *po = find_option(options, opt + 2);
        if (po && po->type == OPT_TYPE_BOOLEAN) {
            if ((ret = add_to_group(octx, po, opt + 2, "0")) < 0)
                return ret;
            log_message(nullptr, LOG_DEBUG, " matched as option '%s' (%s) with argument 0.\n",
                        po->name, po->help);
            *i += 1;
            return 0;
        }
    }

    log_message(nullptr, LOG_ERROR, "Unrecognized option '%s'.\n", opt);
    return ERR_OPTION_NOT_FOUND;
}

int split_words(CommandLineSplit *octx, int argc, char **argv, const ToolOption *options,
                const OptionGroupKind *groups, int nb_groups)
{
    bool dashdash = false;
    for (int i = 1; i < argc;) {
        const char *word = argv[i];
        log_message(nullptr, LOG_DEBUG, "Reading option '%s' ...", word);
        if (!dashdash && !strcmp(word, "--")) {
            dashdash = true;
            i++;
            continue;
        }
        // A lone "-" and an empty word count as file names too. The "--" covers one word: in "--
        // -a -b", "-a" closes a group and "-b" is read as an option again.
        if (dashdash || word[0] != '-' || !word[1]) {
            dashdash = false;
            if (int ret = finish_group(octx, 0, word); ret < 0)
                return ret;
            log_message(nullptr, LOG_DEBUG, " matched as %s.\n", groups[0].name);
            i++;
            continue;
        }
        if (int ret = split_option(octx, argc, argv, &i, options, groups, nb_groups); ret < 0)
            return ret;
    }
    return 0;
}

} // namespace

RoutedOptions *pending_routed_options()
{
    return &g_pending;
}

void routed_options_uninit(RoutedOptions *ro)
{
    dict_free(&ro->codec_opts);
    dict_free(&ro->format_opts);
    dict_free(&ro->sws_dict);
    dict_free(&ro->swr_opts);
}

int split_command_line(CommandLineSplit *octx, int argc, char **argv, const ToolOption *options,
                       const OptionGroupKind *groups, int nb_groups)
{
    *octx = CommandLineSplit{};
    // The reset above precedes every failure return, so uninit_parse_context finds null pointers
    // and zero counts even if nothing was allocated.
    octx->global_opts.group_def = &GLOBAL_GROUP_KIND;
    if (nb_groups < 1)
        return -EINVAL;
    octx->groups = static_cast<OptionGroupList *>(mem_calloc(nb_groups, sizeof(*octx->groups)));
    if (!octx->groups)
        return -ENOMEM;
    // Set only once the array exists, because uninit_parse_context loops up to this count.
    octx->nb_groups = nb_groups;
    for (int i = 0; i < nb_groups; i++)
        octx->groups[i].group_def = &groups[i];

    log_message(nullptr, LOG_DEBUG, "Splitting the commandline.\n");
    if (int ret = split_words(octx, argc, argv, options, groups, nb_groups); ret < 0)
        return ret;
    // Options written after the last file word have no group to join. They stay where they are
    // until uninit_parse_context frees them.
    if (octx->cur_group.nb_opts || g_pending.codec_opts || g_pending.format_opts)
        log_message(nullptr, LOG_WARNING,
                    "Trailing option(s) found in the command: may be ignored.\n");
    log_message(nullptr, LOG_DEBUG, "Finished splitting the commandline.\n");
    return 0;
}

void uninit_parse_context(CommandLineSplit *octx)
{
    for (int i = 0; i < octx->nb_groups; i++) {
        OptionGroupList *l = &octx->groups[i];
        for (int j = 0; j < l->nb_groups; j++)
            group_uninit(&l->groups[j]);
        mem_freep(&l->groups);
    }
    mem_freep(&octx->groups);
    octx->nb_groups = 0;
    group_uninit(&octx->cur_group);
    group_uninit(&octx->global_opts);
    // Routed options still waiting when the split ended belong to no group, so they need their own
    // release.
    routed_options_uninit(&g_pending);
}

int apply_group(void *optctx, ParsedGroup *g, const ToolOption *defs)
{
    const OptionGroupKind *kind = g->group_def;
    const char *arg = g->arg ? g->arg : "";
    log_message(nullptr, LOG_DEBUG, "Parsing a group of options: %s %s.\n", kind->name, arg);
    for (int i = 0; i < g->nb_opts; i++) {
        const ParsedOption *o = &g->opts[i];
        // One shared bit is enough, so an option flagged for both input and output passes for
        // either. Zero flags, as in the global kind, skip the check.
        if (kind->flags && !(kind->flags & o->opt->flags)) {
            log_message(nullptr, LOG_ERROR,
                        "Option %s (%s) cannot be applied to %s %s -- you are trying to apply an "
                        "input option to an output file or vice versa. Move this option before "
                        "the file it belongs to.\n",
                        o->key, o->opt->help, kind->name, arg);
            return -EINVAL;
        }
        log_message(nullptr, LOG_DEBUG, "Applying option %s (%s) with argument %s.\n", o->key,
                    o->opt->help, o->val ? o->val : "");
        // Options before the failing one are already written, so the record is left half filled;
        // open_groups releases it in that case.
        if (int ret = write_option(optctx, o->opt, o->key, o->val, defs); ret < 0)
            return ret;
    }
    log_message(nullptr, LOG_DEBUG, "Successfully parsed a group of options.\n");
    return 0;
}

int open_groups(const OptionGroupList *l, const char *kind, const GroupOpener *opener,
                const ToolOption *defs)
{
    for (int i = 0; i < l->nb_groups; i++) {
        ParsedGroup *g = &l->groups[i];
        void *optctx = nullptr;
        int ret = opener->init(&optctx, g);
        if (ret >= 0)
            ret = apply_group(optctx, g, defs);
        if (ret < 0) {
            // init may fail before or after it creates the record, so only a pointer that was set
            // is released.
            if (optctx)
                opener->release(optctx);
            log_message(nullptr, LOG_ERROR, "Error parsing options for %s file %s.\n", kind,
                        g->arg);
            return ret;
        }
        log_message(nullptr, LOG_DEBUG, "Opening an %s file: %s.\n", kind, g->arg);
        ret = opener->open(optctx, g->arg);
        // The record goes away whatever open returned, so nothing open leaves behind may still
        // point into it.
        opener->release(optctx);
        if (ret < 0) {
            // An exit request and a refused overwrite end the program without an error message.
            if (ret != ERR_EXIT && ret != ERR_OVERWRITE_REFUSED)
                log_message(nullptr, LOG_ERROR, "Error opening %s file %s.\n", kind, g->arg);
            return ret;
        }
        log_message(nullptr, LOG_DEBUG, "Successfully opened the file.\n");
    }
    return 0;
}
