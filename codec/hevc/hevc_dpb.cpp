/*
 * Tracks which decoded pictures must be kept and when each may be shown, working with picture
 * order counts (POC) and caller ids alone. hevc_dpb_start_picture drives it from a picture's first
 * slice header: it computes the POC, turns the header's reference sets into slot indexes and
 * marks, outputs and frees what the SPS limits demand, then gives the picture a slot. The slot
 * indexes it leaves in HevcPictureRefs feed hevc_build_ref_lists for each slice. All state lives
 * in the caller's HevcDpb, so pictures must arrive in decoding order, and ids leave by being
 * appended to the caller's vector.
 */
#include "codec/hevc/hevc_dpb.h"

#include <climits>

#include "codec/h2645/nal.h"
#include "util/error.h"

namespace {

// Among types 0 to 14 the even ones are pictures that others of the same temporal sub-layer do not
// refer to: 0 qualifies, 1 does not, and neither does 16, which is past the range.
bool is_sub_layer_non_reference(int type)
{
    return type <= 14 && !(type & 1);
}

int count_waiting(const HevcDpb *dpb)
{
    int n = 0;
    for (const HevcPicture &p : dpb->pics)
        n += p.in_use && p.needed_for_output;
    return n;
}

int count_used(const HevcDpb *dpb)
{
    int n = 0;
    for (const HevcPicture &p : dpb->pics)
        n += p.in_use;
    return n;
}

// A slot has two independent holds, output and reference. Whichever ends last frees it, so this
// runs after either is cleared.
void release_if_done(HevcPicture *p)
{
    if (p->in_use && !p->needed_for_output && p->reference == HEVC_REF_NONE)
        *p = {};
}

// Outputs the waiting picture of smallest POC; false when none waits.
bool bump(HevcDpb *dpb, std::vector<int64_t> *output)
{
    HevcPicture *best = nullptr;
    for (HevcPicture &p : dpb->pics)
        if (p.in_use && p.needed_for_output && (!best || p.poc < best->poc))
            best = &p;
    if (!best)
        return false;
    // The id must be saved first: release_if_done may wipe the slot.
    output->push_back(best->id);
    best->needed_for_output = 0;
    release_if_done(best);
    return true;
}

// Tells whether a waiting picture has seen too many later pictures start. A stored value of 0
// means no limit; otherwise, with a reorder depth of 2 and a plus1 value of 3, the limit is 2 + 3
// - 1 = 4 pictures.
bool latency_exceeded(const HevcDpb *dpb, const HevcSps *sps, int tid)
{
    const int plus1 = sps->max_latency_increase_plus1[tid];
    if (!plus1)
        return false;
    const int64_t limit = int64_t{sps->max_num_reorder[tid]} + plus1 - 1;
    for (const HevcPicture &p : dpb->pics)
        if (p.in_use && p.needed_for_output && p.latency >= limit)
            return true;
    return false;
}

int find_slot(const HevcDpb *dpb)
{
    for (int i = 0; i < HEVC_DPB_SLOTS; i++)
        if (!dpb->pics[i].in_use)
            return i;
    return -1;
}

// A free slot, making one from the oldest reference when a broken stream filled the buffer.
int take_slot(HevcDpb *dpb, std::vector<int64_t> *output)
{
    int slot = find_slot(dpb);
    // One bump may free nothing, since the picture it outputs can still be a reference, so this
    // goes on until a slot opens or nothing waits.
    while (slot < 0 && bump(dpb, output))
        slot = find_slot(dpb);
    if (slot >= 0)
        return slot;
    // Here every slot is in use and none waits for output, so all are references. The one of
    // smallest POC is dropped, and no unshown picture is lost.
    int oldest = 0;
    for (int i = 1; i < HEVC_DPB_SLOTS; i++)
        if (dpb->pics[i].poc < dpb->pics[oldest].poc)
            oldest = i;
    dpb->pics[oldest] = {};
    return oldest;
}

// Finds a reference by POC under a mask. A mask of -1 compares the whole count; an LSB mask
// compares low bits only, so with mask 15 a stored POC of 35 matches 3. Pictures kept only for
// output are passed over.
int find_ref(const HevcDpb *dpb, int poc, int mask, bool long_only)
{
    for (int i = 0; i < HEVC_DPB_SLOTS; i++) {
        const HevcPicture &p = dpb->pics[i];
        if (!p.in_use || p.reference == HEVC_REF_NONE)
            continue;
        if (long_only && p.reference != HEVC_REF_LONG)
            continue;
        if ((p.poc & mask) == poc)
            return i;
    }
    return -1;
}

// A grey stand-in for a reference the stream lacks, so the picture can still be decoded.
int generate_missing(HevcDpb *dpb, int poc, int mark, std::vector<int64_t> *output)
{
    const int slot = take_slot(dpb, output);
    dpb->pics[slot] = {1, -1, poc, mark, 0, 0, 1};
    return slot;
}

// The reference sets as POC values, before any slot is looked up. The "foll" sets hold pictures
// the current one does not use but later ones may. Only the first n entries of each array are set.
struct RefSets {
    int st_before[HEVC_MAX_REFS], st_after[HEVC_MAX_REFS], st_foll[HEVC_MAX_REFS];
    int n_before = 0, n_after = 0, n_foll = 0;
    int lt_curr[HEVC_MAX_LONG_TERM_SLICE], lt_foll[HEVC_MAX_LONG_TERM_SLICE];
    bool lt_curr_msb[HEVC_MAX_LONG_TERM_SLICE], lt_foll_msb[HEVC_MAX_LONG_TERM_SLICE];
    int n_lt_curr = 0, n_lt_foll = 0;
};

void collect_sets(const HevcSps *sps, const HevcSliceHeader *sh, int poc, RefSets *r)
{
    const HevcShortTermRps &st = sh->st_rps;
    for (int i = 0; i < st.num_delta_pocs(); i++) {
        // The negative deltas come first. For POC 8, two negatives -1 and -4 and then +2 give 7
        // and 4 before and 10 after.
        const int v = poc + st.delta_poc[i];
        if (!st.used[i])
            r->st_foll[r->n_foll++] = v;
        else if (i < st.num_negative)
            r->st_before[r->n_before++] = v;
        else
            r->st_after[r->n_after++] = v;
    }
    const int max_lsb = 1 << sps->log2_max_poc_lsb;
    for (int i = 0; i < sh->num_long_term_sps + sh->num_long_term_pics; i++) {
        int v = sh->poc_lsb_lt[i];
        const bool msb = sh->delta_poc_msb_present[i];
        // With the MSB part present, v becomes a full POC. For POC 35, 16 LSB values, LSB 5 and
        // cycle 1: 5 + 35 - 16 - 3 = 21. Without it v stays a bare LSB, and the msb flag tells
        // apply_sets which comparison to use.
        if (msb)
            v += poc - sh->delta_poc_msb_cycle_lt[i] * max_lsb - (poc & (max_lsb - 1));
        if (sh->used_by_curr_pic_lt[i]) {
            r->lt_curr[r->n_lt_curr] = v;
            r->lt_curr_msb[r->n_lt_curr++] = msb;
        } else {
            r->lt_foll[r->n_lt_foll] = v;
            r->lt_foll_msb[r->n_lt_foll++] = msb;
        }
    }
}

// Marks the DPB after the reference sets (8.3.2) and fills the current lists.
void apply_sets(HevcDpb *dpb, const HevcSps *sps, const RefSets &r, HevcPictureRefs *refs,
                std::vector<int64_t> *output)
{
    const int lsb_mask = (1 << sps->log2_max_poc_lsb) - 1;
    // Slots named by some set. Those left false lose their reference mark below.
    bool keep[HEVC_DPB_SLOTS] = {};
    int lt_curr_slot[HEVC_MAX_LONG_TERM_SLICE];
    for (int i = 0; i < r.n_lt_curr; i++) {
        lt_curr_slot[i] = find_ref(dpb, r.lt_curr[i], r.lt_curr_msb[i] ? -1 : lsb_mask, false);
        if (lt_curr_slot[i] >= 0)
            keep[lt_curr_slot[i]] = true;
    }
    for (int i = 0; i < r.n_lt_foll; i++) {
        const int s = find_ref(dpb, r.lt_foll[i], r.lt_foll_msb[i] ? -1 : lsb_mask, false);
        if (s >= 0) {
            keep[s] = true;
            dpb->pics[s].reference = HEVC_REF_LONG;
        }
    }
    // Long-term marks are set before the short-term search, which accepts only HEVC_REF_SHORT, so
    // a picture turned long-term cannot also be taken as a short-term one.
    for (int i = 0; i < r.n_lt_curr; i++)
        if (lt_curr_slot[i] >= 0)
            dpb->pics[lt_curr_slot[i]].reference = HEVC_REF_LONG;
    // Skipping kept slots stops one picture from answering two entries.
    auto short_ref = [&](int poc) {
        for (int i = 0; i < HEVC_DPB_SLOTS; i++)
            if (dpb->pics[i].in_use && dpb->pics[i].reference == HEVC_REF_SHORT &&
                dpb->pics[i].poc == poc && !keep[i])
                return i;
        return -1;
    };
    int before[HEVC_MAX_REFS], after[HEVC_MAX_REFS];
    for (int i = 0; i < r.n_before; i++)
        if ((before[i] = short_ref(r.st_before[i])) >= 0)
            keep[before[i]] = true;
    for (int i = 0; i < r.n_after; i++)
        if ((after[i] = short_ref(r.st_after[i])) >= 0)
            keep[after[i]] = true;
    for (int i = 0; i < r.n_foll; i++) {
        const int s = short_ref(r.st_foll[i]);
        if (s >= 0)
            keep[s] = true;
    }
    for (int i = 0; i < HEVC_DPB_SLOTS; i++) {
        if (dpb->pics[i].in_use && !keep[i]) {
            dpb->pics[i].reference = HEVC_REF_NONE;
            release_if_done(&dpb->pics[i]);
        }
    }
    // References the current picture uses but the stream lacks get stand-ins.
    for (int i = 0; i < r.n_before; i++) {
        if (before[i] < 0) {
            before[i] = generate_missing(dpb, r.st_before[i], HEVC_REF_SHORT, output);
            refs->generated++;
        }
        refs->st_curr_before[i] = before[i];
        refs->poc_st_curr_before[i] = r.st_before[i];
    }
    for (int i = 0; i < r.n_after; i++) {
        if (after[i] < 0) {
            after[i] = generate_missing(dpb, r.st_after[i], HEVC_REF_SHORT, output);
            refs->generated++;
        }
        refs->st_curr_after[i] = after[i];
        refs->poc_st_curr_after[i] = r.st_after[i];
    }
    // A slice may name more long-term pictures than the output arrays hold, so the list is cut at
    // HEVC_MAX_REFS here and in the count below.
    for (int i = 0; i < r.n_lt_curr && i < HEVC_MAX_REFS; i++) {
        if (lt_curr_slot[i] < 0) {
            lt_curr_slot[i] = generate_missing(dpb, r.lt_curr[i], HEVC_REF_LONG, output);
            refs->generated++;
        }
        refs->lt_curr[i] = lt_curr_slot[i];
        // The slot's POC is used because r.lt_curr may hold only the LSBs.
        refs->poc_lt_curr[i] = dpb->pics[lt_curr_slot[i]].poc;
    }
    refs->num_st_curr_before = r.n_before;
    refs->num_st_curr_after = r.n_after;
    refs->num_lt_curr = r.n_lt_curr < HEVC_MAX_REFS ? r.n_lt_curr : HEVC_MAX_REFS;
}

// C.5.2.2: output and removal before the current picture is decoded.
void bump_before(HevcDpb *dpb, const HevcSps *sps, const HevcSliceHeader *sh, bool irap_start,
                 bool first, std::vector<int64_t> *output)
{
    const int tid = sps->max_sub_layers - 1;
    if (irap_start && !first) {
        // When the header asks for it, pictures still waiting are dropped without being output.
        const bool discard = sh->no_output_of_prior_pics && sh->nal_unit_type != HEVC_NAL_CRA;
        if (!discard)
            while (bump(dpb, output)) {
            }
        // Every slot is cleared, references included, since nothing from before this point may be
        // referred to.
        for (HevcPicture &p : dpb->pics)
            p = {};
        return;
    }
    // hevc_dpb_start_picture can clear reference marks without freeing slots, so finished ones are
    // freed before they are counted.
    for (HevcPicture &p : dpb->pics)
        release_if_done(&p);
    // Outputs until the reorder and latency limits hold and a slot is free by the SPS's count.
    // References alone can keep the buffer at that count; then nothing is left to bump and the
    // loop ends.
    while (count_waiting(dpb) > sps->max_num_reorder[tid] || latency_exceeded(dpb, sps, tid) ||
           count_used(dpb) >= sps->max_dec_pic_buffering[tid]) {
        if (!bump(dpb, output))
            break;
    }
}

} // namespace

int hevc_compute_poc(const HevcDpb *dpb, const HevcSps *sps, const HevcSliceHeader *sh,
                     bool no_rasl_output)
{
    const int max_lsb = 1 << sps->log2_max_poc_lsb;
    const int lsb = sh->pic_order_cnt_lsb;
    int msb = 0;
    // At such an IRAP picture, or with no earlier count to go by, the MSB part is 0 and the POC is
    // the LSB itself.
    if (!(hevc_is_irap(sh->nal_unit_type) && no_rasl_output) && dpb->have_prev_tid0) {
        const int prev_lsb = dpb->prev_tid0_poc & (max_lsb - 1);
        const int prev_msb = dpb->prev_tid0_poc - prev_lsb;
        // A jump of half the LSB range or more is taken as a wrap. With 16 LSB values and a
        // previous POC of 30 (14 + 16), LSB 2 gives 32 + 2 = 34. Backwards, after POC 33 an LSB of
        // 15 gives 16 + 15 = 31.
        if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2)
            msb = prev_msb + max_lsb;
        else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2)
            msb = prev_msb - max_lsb;
        else
            msb = prev_msb;
    }
    return msb + lsb;
}

void hevc_note_poc(HevcDpb *dpb, const HevcSliceHeader *sh, int poc)
{
    const int type = sh->nal_unit_type;
    // Only pictures that stay when higher sub-layers or leading pictures are dropped may anchor
    // the next count; otherwise dropping them would change later POCs.
    if (sh->temporal_id == 0 && !is_sub_layer_non_reference(type) &&
        !(type >= HEVC_NAL_RADL_N && type <= HEVC_NAL_RASL_R)) {
        dpb->prev_tid0_poc = poc;
        dpb->have_prev_tid0 = 1;
    }
}

void hevc_dpb_init(HevcDpb *dpb)
{
    *dpb = {};
    dpb->first_picture = 1;
}

void hevc_dpb_end_of_sequence(HevcDpb *dpb)
{
    // Pictures still held stay for output. prev_tid0_poc needs no reset: the next picture must be
    // an IRAP, and first_picture makes its count ignore the old one.
    dpb->first_picture = 1;
}

int hevc_dpb_start_picture(HevcDpb *dpb, const HevcSps *sps, const HevcSliceHeader *sh, int64_t id,
                           HevcPictureRefs *refs, std::vector<int64_t> *output)
{
    const int type = sh->nal_unit_type;
    const bool irap = hevc_is_irap(type);
    const bool first = dpb->first_picture;
    // Only a random-access point can start decoding.
    if (first && !irap)
        return ERR_INVALIDDATA;
    const bool no_rasl_output = irap && (hevc_is_idr(type) || hevc_is_bla(type) || first);
    // The choice lasts until the next IRAP. A CRA picture in mid-stream clears it, so its RASL
    // pictures are decoded.
    if (irap)
        dpb->skipping_rasl = no_rasl_output;
    if ((type == HEVC_NAL_RASL_N || type == HEVC_NAL_RASL_R) && dpb->skipping_rasl)
        return 1;
    *refs = {};
    refs->irap = irap;
    refs->idr = hevc_is_idr(type);
    refs->no_rasl_output = no_rasl_output;
    const int poc = hevc_compute_poc(dpb, sps, sh, no_rasl_output);
    refs->poc = poc;
    if (irap && no_rasl_output) {
        for (HevcPicture &p : dpb->pics)
            p.reference = HEVC_REF_NONE;
    }
    // For an IDR picture the sets stay empty, and apply_sets then keeps nothing.
    RefSets sets;
    if (!refs->idr)
        collect_sets(sps, sh, poc, &sets);
    // Output and removal see the marking by the current reference sets, except at a
    // random-access point, which empties the buffer first.
    if (irap && no_rasl_output) {
        bump_before(dpb, sps, sh, true, first, output);
        apply_sets(dpb, sps, sets, refs, output);
    } else {
        apply_sets(dpb, sps, sets, refs, output);
        bump_before(dpb, sps, sh, false, first, output);
    }
    hevc_note_poc(dpb, sh, poc);
    dpb->first_picture = 0;
    // C.5.2.3: the current picture joins the buffer.
    const int tid = sps->max_sub_layers - 1;
    // Counted before the current picture joins, so its own latency starts at 0.
    for (HevcPicture &p : dpb->pics)
        if (p.in_use && p.needed_for_output)
            p.latency++;
    const int slot = take_slot(dpb, output);
    // The new picture starts as a short-term reference, which holds its slot until a later
    // picture's sets leave it out.
    dpb->pics[slot] = {1, id, poc, HEVC_REF_SHORT, sh->pic_output_flag, 0, 0};
    refs->slot = slot;
    // The current picture now counts too. With a reorder depth of 0 its own id is output at once,
    // in the call that starts it, before its slices have been handled.
    while (count_waiting(dpb) > sps->max_num_reorder[tid] || latency_exceeded(dpb, sps, tid))
        if (!bump(dpb, output))
            break;
    return 0;
}

void hevc_build_ref_lists(const HevcPictureRefs *refs, const HevcSliceHeader *sh,
                          int lists[2][HEVC_MAX_REFS])
{
    for (int l = 0; l < 2; l++)
        for (int i = 0; i < HEVC_MAX_REFS; i++)
            lists[l][i] = -1;
    const int total = refs->num_st_curr_before + refs->num_st_curr_after + refs->num_lt_curr;
    // With no references the fill loop below would never advance, so the lists stay at -1.
    if (!total || sh->slice_type == HEVC_SLICE_I)
        return;
    for (int l = 0; l < (sh->slice_type == HEVC_SLICE_B ? 2 : 1); l++) {
        const int n = sh->num_ref_idx_active[l];
        // The temporary list covers all references even when fewer are active, so that list_entry
        // can pick any of them.
        const int len = n > total ? n : total;
        int temp[HEVC_MAX_REFS * 3];
        int k = 0;
        const int *first = l == 0 ? refs->st_curr_before : refs->st_curr_after;
        const int *second = l == 0 ? refs->st_curr_after : refs->st_curr_before;
        const int nfirst = l == 0 ? refs->num_st_curr_before : refs->num_st_curr_after;
        const int nsecond = l == 0 ? refs->num_st_curr_after : refs->num_st_curr_before;
        // The sets repeat in turn until the list is full. With slot 3 before, slot 5 after and
        // four active entries, list 0 is 3, 5, 3, 5 and list 1 is 5, 3, 5, 3.
        while (k < len) {
            for (int i = 0; i < nfirst && k < len; i++)
                temp[k++] = first[i];
            for (int i = 0; i < nsecond && k < len; i++)
                temp[k++] = second[i];
            for (int i = 0; i < refs->num_lt_curr && k < len; i++)
                temp[k++] = refs->lt_curr[i];
        }
        for (int i = 0; i < n && i < HEVC_MAX_REFS; i++) {
            const int e = sh->ref_pic_list_modification_flag[l] ? sh->list_entry[l][i] : i;
            lists[l][i] = e < len ? temp[e] : -1;
        }
    }
}

void hevc_dpb_flush(HevcDpb *dpb, std::vector<int64_t> *output)
{
    while (bump(dpb, output)) {
    }
    // References go as well, so the next picture must be an IRAP.
    for (HevcPicture &p : dpb->pics)
        p = {};
    dpb->first_picture = 1;
    dpb->have_prev_tid0 = 0;
}
