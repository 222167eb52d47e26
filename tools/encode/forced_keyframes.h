// -force_key_frames: which encoded video frames are made key frames, from a list of times, an
// expression over the frame count and time, the source's key frames or scene-change metadata.
#pragma once

#include <cstdint>

struct Expr;
struct Frame;
struct Chapter;

enum KeyframeForceType : int {
    KF_FORCE_NONE = 0,
    KF_FORCE_SOURCE = 1,
    KF_FORCE_SCD_METADATA = 3,
    KF_FORCE_TIMES = 4,
    KF_FORCE_EXPR = 5,
};

// The variables of the expression, in this order.
enum KeyframeVar : int {
    KF_VAR_N,
    KF_VAR_N_FORCED,
    KF_VAR_PREV_FORCED_N,
    KF_VAR_PREV_FORCED_T,
    KF_VAR_T,
    KF_VAR_NB
};

struct KeyframeForce {
    int type;        // KeyframeForceType
    int64_t ref_pts; // the first frame's pts, NOPTS until then
    int64_t *pts;    // the sorted times, microseconds
    int nb_pts;
    int index; // the next time
    Expr *pexpr;
    double expr_const_values[KF_VAR_NB];
};

// Parses the option text; `chapters` are the output's, for "chapters[+-offset]" items. 0 or
// -EINVAL / -ENOMEM, with the messages logged on `logctx`.
int kf_parse(KeyframeForce *kf, void *logctx, const char *text, Chapter *const *chapters,
             unsigned nb_chapters);
void kf_uninit(KeyframeForce *kf);

// Whether `frame` must be a key frame; logs the decision. The frame's pts and time base are
// those of the encoder.
bool kf_force(KeyframeForce *kf, void *logctx, const Frame *frame);
