/*
 * Turns the option text into one of several forcing modes and then answers, frame by frame,
 * whether a key frame is due. kf_parse resets the state, picks the mode from the text and fills
 * either a sorted time array or a parsed expression. kf_force then moves that state forward with
 * each timestamped frame, so frames must be passed once and in presentation order. kf_uninit
 * releases the array and the expression, also when parsing fails.
 */
#include "tools/encode/forced_keyframes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "format/format_context.h"
#include "util/dict.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/parse/expr.h"
#include "util/parse/parse.h"
#include "util/rational.h"
#include "util/timestamp.h"

namespace {

// Values reach the expression by position, so this order must match the KeyframeVar enum; the null
// ends the list.
constexpr const char *kVarNames[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t",
                                     "t", nullptr};
// Set by the scene-detection filter on frames that start a scene.
constexpr const char *kSceneChangeKey = "zmfgr.scd.time";

// With "gte(t,n_forced*5)" the first frame has t = 0 and n_forced = 0 and is forced; n_forced
// becomes 1, so the next forced frame is the first with t >= 5.
int parse_expression(KeyframeForce *kf, void *logctx, const char *text)
{
    int ret =
        expr_parse(&kf->pexpr, text, kVarNames, nullptr, nullptr, nullptr, nullptr, 0, logctx);
    if (ret < 0) {
        log_message(logctx, LOG_ERROR, "Invalid force_key_frames expression '%s'\n", text);
        return ret;
    }
    kf->expr_const_values[KF_VAR_N] = 0;
    kf->expr_const_values[KF_VAR_N_FORCED] = 0;
    // NaN marks that nothing has been forced yet, which 0 could not, as frame 0 at time 0 is a
    // valid previous key frame.
    kf->expr_const_values[KF_VAR_PREV_FORCED_N] = NAN;
    kf->expr_const_values[KF_VAR_PREV_FORCED_T] = NAN;
    kf->expr_const_values[KF_VAR_T] = 0;
    kf->type = KF_FORCE_EXPR;
    return 0;
}

// "chapters" followed by an optional offset: every chapter start plus the offset.
int add_chapter_times(std::vector<int64_t> &times, void *logctx, const std::string &item,
                      Chapter *const *chapters, unsigned nb_chapters)
{
    int64_t offset = 0;
    const std::string rest = item.substr(std::strlen("chapters"));
    if (!rest.empty() && parse_time(&offset, rest.c_str(), 1) < 0) {
        log_message(logctx, LOG_ERROR, "Invalid chapter time offset: %s\n", rest.c_str());
        return -EINVAL;
    }
    // A chapter starting at 90000 in a 1/90000 time base becomes 1000000 microseconds; an offset
    // of -100000 makes it 900000.
    for (unsigned c = 0; c < nb_chapters; c++)
        times.push_back(rescale_q(chapters[c]->start, chapters[c]->time_base, TIME_BASE_Q) +
                        offset);
    return 0;
}

int parse_times(KeyframeForce *kf, void *logctx, const char *text, Chapter *const *chapters,
                unsigned nb_chapters)
{
    std::vector<int64_t> times;
    const std::string all = text;
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(',', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string item = all.substr(start, end - start);
        // For the last item end equals the text's length, so start passes it and the loop stops.
        start = end + 1;
        if (item.rfind("chapters", 0) == 0) {
            int ret = add_chapter_times(times, logctx, item, chapters, nb_chapters);
            if (ret < 0)
                return ret;
            continue;
        }
        int64_t t = 0;
        if (parse_time(&t, item.c_str(), 1) < 0) {
            log_message(logctx, LOG_ERROR, "Invalid keyframe time: %s\n", item.c_str());
            return -EINVAL;
        }
        times.push_back(t);
    }
    // Chapter times and explicit times may be mixed in any order, but kf_force only steps
    // forwards: an unsorted late time would hold back the earlier ones behind it.
    std::sort(times.begin(), times.end());
    // The list is empty when "chapters" is the sole item and there are no chapters; pts then stays
    // null and nb_pts 0, so nothing is forced.
    if (!times.empty()) {
        kf->pts = static_cast<int64_t *>(mem_alloc_array(times.size(), sizeof(int64_t)));
        if (!kf->pts)
            return -ENOMEM;
        std::copy(times.begin(), times.end(), kf->pts);
    }
    kf->nb_pts = int(times.size());
    kf->type = KF_FORCE_TIMES;
    return 0;
}

} // namespace

int kf_parse(KeyframeForce *kf, void *logctx, const char *text, Chapter *const *chapters,
             unsigned nb_chapters)
{
    *kf = {};
    // Zero is a valid timestamp, so the cleared value cannot stand for "no frame seen yet".
    kf->ref_pts = NOPTS;
    int ret = 0;
    if (!std::strncmp(text, "expr:", 5))
        ret = parse_expression(kf, logctx, text + 5);
    else if (!std::strcmp(text, "source"))
        kf->type = KF_FORCE_SOURCE;
    else if (!std::strcmp(text, "scd_metadata"))
        kf->type = KF_FORCE_SCD_METADATA;
    else
        ret = parse_times(kf, logctx, text, chapters, nb_chapters);
    if (ret < 0) {
        log_message(logctx, LOG_FATAL, "Error processing forced keyframes\n");
        kf_uninit(kf);
    }
    return ret;
}

void kf_uninit(KeyframeForce *kf)
{
    mem_freep(&kf->pts);
    expr_free(kf->pexpr);
    kf->pexpr = nullptr;
    kf->nb_pts = 0;
}

bool kf_force(KeyframeForce *kf, void *logctx, const Frame *frame)
{
    // Returning before any state changes means a frame without a timestamp is not counted in n.
    if (kf->type == KF_FORCE_NONE || frame->pts == NOPTS)
        return false;
    if (kf->ref_pts == NOPTS)
        kf->ref_pts = frame->pts;
    const double t = double(frame->pts - kf->ref_pts) * rational_to_double(frame->time_base);
    bool forced = false;
    // Listed times are compared with the frame's own pts, not with t, which is relative to the
    // first frame. At time base 1/25, pts 50 reaches a listed 2000000. One call uses up one time
    // at most.
    if (kf->index < kf->nb_pts &&
        compare_ts(frame->pts, frame->time_base, kf->pts[kf->index], TIME_BASE_Q) >= 0) {
        kf->index++;
        forced = true;
    } else if (kf->pexpr) {
        double *v = kf->expr_const_values;
        v[KF_VAR_T] = t;
        const double res = expr_eval(kf->pexpr, v, nullptr);
        log_message(logctx, LOG_TRACE,
                    "force_key_frame: n:%f n_forced:%f prev_forced_n:%f t:%f prev_forced_t:%f -> "
                    "res:%f\n",
                    v[KF_VAR_N], v[KF_VAR_N_FORCED], v[KF_VAR_PREV_FORCED_N], v[KF_VAR_T],
                    v[KF_VAR_PREV_FORCED_T], res);
        if (res != 0) { // NaN counts as non-zero
            forced = true;
            v[KF_VAR_PREV_FORCED_N] = v[KF_VAR_N];
            v[KF_VAR_PREV_FORCED_T] = t;
            v[KF_VAR_N_FORCED] += 1;
        }
        // Counted after the evaluation, so the first frame sees n = 0 and prev_forced_n holds the
        // forced frame's own number.
        v[KF_VAR_N] += 1;
    } else if (kf->type == KF_FORCE_SOURCE) {
        forced = frame->flags & FRAME_FLAG_KEY;
    } else if (kf->type == KF_FORCE_SCD_METADATA) {
        forced = dict_get(frame->metadata, kSceneChangeKey, nullptr, 0) != nullptr;
    }
    if (forced)
        log_message(logctx, LOG_DEBUG, "Forced keyframe at time %f\n", t);
    return forced;
}
