// The top-level order of work on the command line, and the input timing fixed once every file
// is open.
#include <cerrno>
#include <cinttypes>

#include "tools/options/settings.h"
#include "tools/signals.h"
#include "tools/options/zembra_opt.h"
#include "tools/options/zembra_opt_handlers.h"
#include "util/log.h"
#include "util/parse/expr.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace {

// Positions in CommandLineSplit::groups, which have to match the order of the entries in
// zembra_groups. Reordering one without the other would open files with the wrong opener.
enum GroupIndex { kOutputGroups = 0, kInputGroups = 1, kDecoderGroups = 2 };

// Set for the length of one zembra_parse_options call, because the opener callbacks have no
// parameter that could carry the scheduler.
Scheduler *g_sch = nullptr;

using OpenFn = int (*)(void *, Scheduler *, FileOptions *, const char *);

// Creates the record that the per-file handlers receive as optctx. mem_alloc runs no constructor,
// so file_options_init has to fill the record before it is handed out. On failure *optctx is left
// untouched.
int init_file_options(void **optctx, ParsedGroup *g)
{
    auto *o = static_cast<FileOptions *>(mem_alloc(sizeof(FileOptions)));
    if (!o)
        return -ENOMEM;
    file_options_init(o, g);
    *optctx = o;
    return 0;
}

// Counterpart of init_file_options: what the record holds is released before the record itself.
void release_file_options(void *optctx)
{
    auto *o = static_cast<FileOptions *>(optctx);
    file_options_uninit(o);
    mem_free(o);
}

// Selects the hook through a pointer to member, so the three openers below share one null check.
// Without hooks, or with that hook unset, the call succeeds: options are still parsed but nothing
// is opened.
int call_open(OpenFn TranscoderHooks::*op, void *optctx, const char *arg)
{
    const TranscoderHooks *h = transcoder_hooks();
    if (!h || !(h->*op))
        return 0;
    return (h->*op)(h->opaque, g_sch, static_cast<FileOptions *>(optctx), arg);
}

int open_input(void *optctx, const char *arg)
{
    return call_open(&TranscoderHooks::open_input, optctx, arg);
}
int open_output(void *optctx, const char *arg)
{
    return call_open(&TranscoderHooks::open_output, optctx, arg);
}
int create_decoder(void *optctx, const char *arg)
{
    return call_open(&TranscoderHooks::create_decoder, optctx, arg);
}

// The three openers share the creation and release of the record and differ in the middle step
// alone.
constexpr GroupOpener kInputOpener = {init_file_options, open_input, release_file_options};
constexpr GroupOpener kOutputOpener = {init_file_options, open_output, release_file_options};
constexpr GroupOpener kDecoderOpener = {init_file_options, create_decoder, release_file_options};

// Passes the descriptions on in command-line order and stops at the first failure. Without the
// hook the loop body does not run and the result is 0.
int create_filtergraphs(const TranscoderHooks *h)
{
    const FiltergraphDescs *fg = filtergraph_descs();
    for (int i = 0; h && h->create_filtergraph && i < fg->nb_descs; i++)
        if (int ret = h->create_filtergraph(h->opaque, g_sch, fg->descs[i]); ret < 0)
            return ret;
    return 0;
}

// Returns the error code as well as logging it, so that each overflow check can end its caller in
// one statement.
int offset_out_of_range(int index)
{
    log_message(nullptr, LOG_ERROR, "Timestamp offset of Input #%d is out of range.\n", index);
    return -ERANGE;
}

// The smallest start time of the streams that are read, or NOPTS when none has one.
int64_t earliest_stream_start(const InputFileView *in)
{
    int64_t earliest = NOPTS;
    for (int i = 0; i < in->streams.nb_streams; i++) {
        const InputStreamView &st = in->stream_info[i];
        if (st.discarded || st.start_time == NOPTS)
            continue;
        // NOPTS is an ordinary number to the comparison, so it is tested first. Starts of 200,
        // NOPTS and 100 give 100.
        if (earliest == NOPTS || st.start_time < earliest)
            earliest = st.start_time;
    }
    return earliest;
}

// For inputs marked ts_discont, replaces the container's start time by the earliest one among the
// streams that are read, then recomputes the timestamp offset from it. Each sum is checked, and an
// overflow ends with -ERANGE before the offset is stored.
int correct_start_time(const InputFileView *in, int index)
{
    if (in->start_time == NOPTS || !in->ts_discont)
        return 0;
    const int64_t new_start = earliest_stream_start(in);
    // Without a stream that has a start time there is nothing to correct by.
    if (new_start == NOPTS || new_start == in->start_time)
        return 0;
    int64_t diff, offset;
    if (__builtin_sub_overflow(new_start, in->start_time, &diff))
        return offset_out_of_range(index);
    log_message(nullptr, LOG_VERBOSE, "Correcting start time of Input #%d by %" PRId64 " us.\n",
                index, diff);
    // Stored for apply_sync_offset, which reads the effective start later. The pointer may be
    // null, and then there is nothing to update.
    if (in->start_time_effective)
        *in->start_time_effective = new_start;
    if (copy_ts && start_at_zero) {
        offset = -new_start;
    } else if (copy_ts) {
        offset = 0;
    } else {
        // The later of the seek position and the real start becomes zero. With start 1000000,
        // recording_start 5000000 and new_start 1400000, the offset is -6000000; without a
        // recording start it is -1400000.
        int64_t start = in->start_time;
        if (in->recording_start != NOPTS &&
            __builtin_add_overflow(start, in->recording_start, &start))
            return offset_out_of_range(index);
        offset = -(start > new_start ? start : new_start);
    }
    // The user's own input offset is added on top in all three cases.
    if (__builtin_add_overflow(offset, in->input_ts_offset, &offset))
        return offset_out_of_range(index);
    if (in->ts_offset)
        *in->ts_offset = offset;
    return 0;
}

// The two start times "-isync" compares: real-time ones when both have them, else the effective
// ones when both have them.
bool sync_start_times(const InputFileView *self, const InputFileView *ref, int64_t *self_start,
                      int64_t *ref_start)
{
    if (self->start_time_realtime != NOPTS && ref->start_time_realtime != NOPTS) {
        *self_start = self->start_time_realtime;
        *ref_start = ref->start_time_realtime;
        return true;
    }
    // Both values have to come from the same kind of clock, so a real-time start on one side alone
    // is not used. On false the outputs are left unset.
    int64_t s = self->start_time_effective ? *self->start_time_effective : NOPTS;
    int64_t r = ref->start_time_effective ? *ref->start_time_effective : NOPTS;
    if (s == NOPTS || r == NOPTS)
        return false;
    *self_start = s;
    *ref_start = r;
    return true;
}

// Shifts this input's offset so that it lines up with the input named by "-isync"; -1 or its own
// index means no shift. A bad index or unsuitable copyts settings are errors, while a resynced
// reference or unknown start times are logged and leave the input as it is.
int apply_sync_offset(const InputFileView *self, int index)
{
    const int ref_index = self->input_sync_ref;
    if (ref_index == -1 || ref_index == index)
        return 0;
    if (ref_index < -1 || ref_index >= nb_input_views()) {
        log_message(nullptr, LOG_FATAL, "-isync for input %d references non-existent input %d.\n",
                    index, ref_index);
        return -EINVAL;
    }
    if (copy_ts && !start_at_zero) {
        log_message(nullptr, LOG_FATAL,
                    "Use of -isync requires that start_at_zero be set if copyts is set.\n");
        return -EINVAL;
    }
    const InputFileView *ref = input_view(ref_index);
    // The sum below uses the reference's own start and user offset, not a shift that it gets from
    // a third input, so chains are turned down.
    if (ref->input_sync_ref != -1 && ref->input_sync_ref != ref_index) {
        log_message(nullptr, LOG_ERROR,
                    "-isync for input %d references a resynced input %d. Sync not set.\n", index,
                    ref_index);
        return 0;
    }
    int64_t self_start, ref_start;
    if (!sync_start_times(self, ref, &self_start, &ref_start)) {
        log_message(nullptr, LOG_INFO,
                    "Unable to identify start times for Inputs #%d and %d both. No sync "
                    "adjustment made.\n",
                    index, ref_index);
        return 0;
    }
    int64_t adjust;
    // Starts of 12 s and 10 s give an adjustment of 2000000. An offset of -12000000 then becomes
    // -10000000, the same zero point as the reference.
    bool overflow = __builtin_sub_overflow(self_start, ref_start, &adjust);
    // Without copyts, correct_start_time counts the recording start into the offset, so the
    // difference between the two has to be made up here too.
    if (!copy_ts) {
        int64_t own_ss = self->recording_start == NOPTS ? 0 : self->recording_start;
        int64_t ref_ss = ref->recording_start == NOPTS ? 0 : ref->recording_start;
        int64_t ss_diff;
        // The flag gathers overflows from all the steps. A wrapped intermediate value does no
        // harm, since the result is dropped below once the flag is set.
        overflow |= __builtin_sub_overflow(own_ss, ref_ss, &ss_diff) ||
                    __builtin_add_overflow(adjust, ss_diff, &adjust);
    }
    overflow |= __builtin_add_overflow(adjust, ref->input_ts_offset, &adjust);
    int64_t offset = self->ts_offset ? *self->ts_offset : 0;
    if (overflow || __builtin_add_overflow(offset, adjust, &offset))
        return offset_out_of_range(index);
    if (self->ts_offset)
        *self->ts_offset = offset;
    log_message(nullptr, LOG_INFO,
                "Adjusted ts offset for Input #%d by %" PRId64 " us to sync with Input #%d.\n",
                index, adjust, ref_index);
    return 0;
}

// Steps in order; `errmsg` names the one that failed.
int run_steps(CommandLineSplit *octx, int argc, char **argv, const TranscoderHooks *h,
              const char **errmsg)
{
    int ret = split_command_line(octx, argc, argv, zembra_options, zembra_groups, ZEMBRA_NB_GROUPS);
    if (ret < 0)
        return *errmsg = "splitting the argument list", ret;
    // Global options have no file record, hence the null context. They come first because later
    // steps read what they set, such as the filtergraph descriptions.
    if ((ret = apply_group(nullptr, &octx->global_opts, zembra_options)) < 0)
        return *errmsg = "parsing global options", ret;
    terminal_setup();
    if ((ret = create_filtergraphs(h)) < 0)
        return ret;
    // Inputs are opened before output options are applied, because "-target" may look at the
    // inputs' video streams to guess the norm.
    ret = open_groups(&octx->groups[kInputGroups], "input", &kInputOpener, zembra_options);
    if (ret < 0)
        return *errmsg = "opening input files", ret;
    ret = open_groups(&octx->groups[kOutputGroups], "output", &kOutputOpener, zembra_options);
    if (ret < 0)
        return *errmsg = "opening output files", ret;
    ret = open_groups(&octx->groups[kDecoderGroups], "decoder", &kDecoderOpener, zembra_options);
    if (ret < 0)
        return *errmsg = "creating loopback decoders", ret;
    if (h && h->bind_filtergraphs && (ret = h->bind_filtergraphs(h->opaque, g_sch)) < 0)
        return *errmsg = "binding filtergraph inputs/outputs", ret;
    // Has to precede the sync step, which reads the effective start and adds to the offset written
    // here.
    if ((ret = correct_input_start_times()) < 0)
        return ret;
    return apply_sync_offsets();
}

} // namespace

// Stops at the first input that fails; inputs before it keep their corrected values.
int correct_input_start_times()
{
    for (int i = 0; i < nb_input_views(); i++)
        if (int ret = correct_start_time(input_view(i), i); ret < 0)
            return ret;
    return 0;
}

// Adds to the offsets already stored, so it is meant to run once, after correct_input_start_times.
int apply_sync_offsets()
{
    for (int i = 0; i < nb_input_views(); i++)
        if (int ret = apply_sync_offset(input_view(i), i); ret < 0)
            return ret;
    return 0;
}

// The order is that of GroupIndex. Outputs have no introducing option, unlike "-i" and "-dec".
const OptionGroupKind zembra_groups[ZEMBRA_NB_GROUPS] = {
    {"output url", nullptr, OPTF_OUTPUT},
    {"input url", "i", OPTF_INPUT},
    {"loopback decoder", "dec", OPTF_DECODER},
};

// Installs the hooks and the scheduler for one parse and puts the previous hooks back afterwards.
// Failures in run_steps come back here as a return value, so the cleanup runs on success and on
// error alike.
int zembra_parse_options(int argc, char **argv, Scheduler *sch, const TranscoderHooks *hooks)
{
    const TranscoderHooks *saved_hooks = transcoder_hooks();
    set_transcoder_hooks(hooks);
    g_sch = sch;
    CommandLineSplit octx;
    const char *errmsg = "";
    ExprStepScope budget; // the whole command line shares one evaluation budget
    int ret = run_steps(&octx, argc, argv, hooks, &errmsg);
    uninit_parse_context(&octx);
    // The create_filtergraph hook was given pointers into this list, so those texts are valid no
    // longer than up to here.
    filtergraph_descs_uninit();
    set_transcoder_hooks(saved_hooks);
    g_sch = nullptr;
    // An exit an option asked for and a refused overwrite end without an error line.
    if (ret < 0 && ret != ERR_EXIT && ret != ERR_OVERWRITE_REFUSED)
        log_message(nullptr, LOG_FATAL, "Error %s: %s\n", errmsg, zm::err_str(ret).text);
    return ret;
}
