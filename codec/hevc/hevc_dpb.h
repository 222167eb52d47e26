// The HEVC decoded picture buffer as a front end keeps it: picture order counts, reference-set
// derivation and marking, the reference lists of each slice, output order by bumping under the
// SPS reorder and latency limits, RASL skipping after a random access, and stand-ins for
// references the stream lacks. No samples are held: a picture is the caller's `id` (for a
// hardware decoder, its buffer's timestamp) plus its marking.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/hevc/hevc_ps.h"
#include "codec/hevc/hevc_slice.h"

enum HevcRefMark { HEVC_REF_NONE = 0, HEVC_REF_SHORT = 1, HEVC_REF_LONG = 2 };

struct HevcPicture {
    int in_use;
    int64_t id; // the caller's handle; -1 for a generated stand-in
    int poc;
    int reference; // HevcRefMark
    int needed_for_output;
    int latency;
    int missing; // generated because the stream referred to a picture it lacks
};

inline constexpr int HEVC_DPB_SLOTS = HEVC_MAX_DPB + 1;

// What the current picture refers to, as DPB slot indexes (-1: none), with the POC values.
struct HevcPictureRefs {
    int poc;
    int slot; // the current picture's slot
    int irap, idr, no_rasl_output;
    int num_st_curr_before, num_st_curr_after, num_lt_curr;
    int st_curr_before[HEVC_MAX_REFS], st_curr_after[HEVC_MAX_REFS], lt_curr[HEVC_MAX_REFS];
    int poc_st_curr_before[HEVC_MAX_REFS], poc_st_curr_after[HEVC_MAX_REFS];
    int poc_lt_curr[HEVC_MAX_REFS];
    int generated; // stand-ins made for this picture
};

struct HevcDpb {
    HevcPicture pics[HEVC_DPB_SLOTS];
    int prev_tid0_poc;
    int have_prev_tid0;
    int first_picture; // the next picture starts the bitstream (or follows an end of sequence)
    int skipping_rasl; // RASL pictures of the current IRAP are dropped
};

void hevc_dpb_init(HevcDpb *dpb);
// An end-of-sequence NAL unit: the next picture starts anew (its POC and RASL handling).
void hevc_dpb_end_of_sequence(HevcDpb *dpb);

// PicOrderCntVal of a picture from its first slice header, and the note of it the next
// picture's count needs (prevTid0Pic).
int hevc_compute_poc(const HevcDpb *dpb, const HevcSps *sps, const HevcSliceHeader *sh,
                     bool no_rasl_output);
void hevc_note_poc(HevcDpb *dpb, const HevcSliceHeader *sh, int poc);

// Starts a picture from its first slice header. Returns 1 when the picture is a RASL picture to
// skip (nothing changed), 0 when started (refs filled), or ERR_INVALIDDATA. Pictures that leave
// for output, in output order, are appended to `output` as ids (stand-ins never are).
int hevc_dpb_start_picture(HevcDpb *dpb, const HevcSps *sps, const HevcSliceHeader *sh, int64_t id,
                           HevcPictureRefs *refs, std::vector<int64_t> *output);

// RefPicList0/1 of one slice as DPB slot indexes (entries beyond num_ref_idx_active are -1).
void hevc_build_ref_lists(const HevcPictureRefs *refs, const HevcSliceHeader *sh,
                          int lists[2][HEVC_MAX_REFS]);

// End of stream: every picture still waiting leaves in output order.
void hevc_dpb_flush(HevcDpb *dpb, std::vector<int64_t> *output);
