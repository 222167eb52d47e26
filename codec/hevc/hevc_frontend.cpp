#include "codec/hevc/hevc_frontend.h"

#include "codec/h2645/nal.h"
#include "util/error.h"

namespace {

int slice(HevcFrontEnd *fe, const uint8_t *nal, size_t size, int64_t id)
{
    // A dependent segment continues the picture's last independent one.
    const HevcSliceHeader *prev = fe->in_picture ? &fe->independent : nullptr;
    int ret = hevc_parse_slice_header(nal, size, &fe->ps, prev, &fe->sh);
    if (ret < 0) {
        fe->errors++;
        if (fe->in_picture)
            fe->skipping = true;
        return ret;
    }
    const HevcSliceHeader &sh = fe->sh;
    if (!sh.first_slice_segment_in_pic)
        return fe->skipping || !fe->in_picture ? HEVC_FE_SKIPPED : HEVC_FE_SLICE;
    fe->in_picture = false;
    fe->skipping = false;
    // Messages that went with the last picture are not this one's.
    if (fe->sei_used) {
        fe->sei = {};
        fe->sei_used = false;
    }
    const HevcPps *pps = fe->ps.pps[sh.pps_id].get();
    const HevcSps *sps = fe->ps.sps[pps->sps_id].get();
    ret = hevc_dpb_start_picture(&fe->dpb, sps, &sh, id, &fe->refs, &fe->output);
    if (ret == ERR_INVALIDDATA && fe->dpb.first_picture) {
        fe->skipping = true; // waiting for a random-access point is not an error
        return HEVC_FE_SKIPPED;
    }
    if (ret < 0) {
        fe->errors++;
        fe->skipping = true;
        return ret;
    }
    if (ret == 1) {
        fe->skipping = true;
        return HEVC_FE_SKIPPED;
    }
    fe->active_sps = sps;
    fe->active_pps = pps;
    fe->in_picture = true;
    fe->sei_used = true;
    return HEVC_FE_SLICE;
}

} // namespace

void hevc_frontend_init(HevcFrontEnd *fe)
{
    *fe = HevcFrontEnd{};
    hevc_dpb_init(&fe->dpb);
}

int hevc_frontend_nal(HevcFrontEnd *fe, const uint8_t *nal, size_t size, int64_t id)
{
    if (size < 2 || (nal[0] & 0x80)) {
        fe->errors++;
        return ERR_INVALIDDATA;
    }
    const int type = (nal[0] >> 1) & 0x3F;
    const int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
    if (layer)
        return HEVC_FE_OTHER; // enhancement layers are not decoded
    int ret = 0;
    if (hevc_is_vcl(type)) {
        if (type > 21)
            return HEVC_FE_OTHER; // reserved types are ignored
        const int r = slice(fe, nal, size, id);
        if (r == HEVC_FE_SLICE && !fe->sh.dependent_slice_segment)
            fe->independent = fe->sh;
        if (r == HEVC_FE_SLICE)
            hevc_build_ref_lists(&fe->refs, &fe->sh, fe->ref_lists);
        return r;
    }
    // Units that open an access unit end the last one's messages.
    const bool opens =
        (type >= HEVC_NAL_VPS && type <= HEVC_NAL_AUD) || type == HEVC_NAL_SEI_PREFIX;
    if (opens && fe->sei_used) {
        fe->sei = {};
        fe->sei_used = false;
    }
    switch (type) {
    case HEVC_NAL_VPS:
    case HEVC_NAL_SPS:
    case HEVC_NAL_PPS:
        // A set replaced under the same id frees the old one: forget what pointed at it.
        fe->active_sps = nullptr;
        fe->active_pps = nullptr;
        ret = fe->ps.add(nal, size);
        break;
    case HEVC_NAL_AUD: fe->sei = {}; break;
    case HEVC_NAL_SEI_PREFIX:
    case HEVC_NAL_SEI_SUFFIX: {
        const HevcSps *sps = fe->active_sps;
        const int components = sps && !sps->chroma_format_idc ? 1 : 3;
        if (type == HEVC_NAL_SEI_SUFFIX)
            fe->sei.has_picture_hash = 0; // each picture has its own
        ret = hevc_parse_sei(nal, size, components, &fe->sei);
        break;
    }
    case HEVC_NAL_EOS:
    case HEVC_NAL_EOB:
        hevc_dpb_end_of_sequence(&fe->dpb);
        fe->in_picture = false;
        break;
    default: break;
    }
    if (ret < 0) {
        fe->errors++;
        return ret;
    }
    return HEVC_FE_OTHER;
}

void hevc_frontend_flush(HevcFrontEnd *fe)
{
    hevc_dpb_flush(&fe->dpb, &fe->output);
    fe->in_picture = false;
}
