// The HEVC front end: NAL units in, per picture everything a stateless hardware decoder needs
// out. It keeps the parameter sets, reads SEI and slice segment headers, and runs the decoded
// picture buffer (POC, reference sets, reference lists, output order, RASL skipping, stand-ins
// for missing references). Samples are never touched.
//
// Use: hevc_frontend_init, then hevc_frontend_nal for every NAL unit in stream order (header
// bytes included, emulation prevention kept). After a slice returns HEVC_FE_SLICE, `sh`, `refs`
// and `ref_lists` describe it, and `active_sps`/`active_pps` are the sets in force (until the
// next parameter set arrives); a new
// picture starts when `sh.first_slice_segment_in_pic` is set. `output` collects the ids of the
// pictures that leave the buffer, in output order; the caller empties it. hevc_frontend_flush
// at the end of the stream outputs the rest.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/hevc/hevc_dpb.h"
#include "codec/hevc/hevc_ps.h"
#include "codec/hevc/hevc_sei.h"
#include "codec/hevc/hevc_slice.h"

enum HevcFrontEndResult {
    HEVC_FE_OTHER = 0,   // a parameter set, SEI or other non-slice unit, taken in
    HEVC_FE_SLICE = 1,   // a slice of the current picture: decode it
    HEVC_FE_SKIPPED = 2, // a slice of a picture that is not decoded (RASL after random access,
                         // or a picture before the first random-access point)
};

struct HevcFrontEnd {
    HevcParamSets ps;
    HevcDpb dpb;
    HevcSei sei;        // of the current access unit: prefix messages before its first slice,
                        // the picture hash from the suffix after its slices
    HevcSliceHeader sh; // the current slice segment
    HevcSliceHeader independent; // the last independent segment of the current picture
    HevcPictureRefs refs;
    int ref_lists[2][HEVC_MAX_REFS];
    const HevcSps *active_sps;
    const HevcPps *active_pps;
    bool in_picture; // slices of a decoded picture are coming
    bool skipping;   // slices of a skipped picture are coming
    bool sei_used;   // `sei` went with a picture; the next access unit starts afresh
    int errors;      // broken units met (each also returned as ERR_INVALIDDATA)
    std::vector<int64_t> output;
};

void hevc_frontend_init(HevcFrontEnd *fe);
// `id` names the picture whose first slice this is (ignored otherwise). Returns a
// HevcFrontEndResult, or ERR_INVALIDDATA for a unit that cannot be read (the state stays
// usable: a broken slice of a picture makes the rest of it skipped).
int hevc_frontend_nal(HevcFrontEnd *fe, const uint8_t *nal, size_t size, int64_t id);
void hevc_frontend_flush(HevcFrontEnd *fe);
