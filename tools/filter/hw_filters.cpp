/*
 * Gives device-taking filters their device, and appends a format conversion and an upload where
 * software frames must reach an output that takes only hardware formats. The device is borrowed
 * from hw_device_for_filter, so each filter context takes a reference of its own.
 * fg_prepare_upload_device sees to a device ahead of time, because fg_insert_upload fails when it
 * needs one and finds none.
 */
#include "tools/filter/hw_filters.h"

#include <cerrno>
#include <cstdio>

#include "filter/filter.h"
#include "filter/graph_parser.h"
#include "tools/filter/filtergraph.h"
#include "tools/hw_device.h"
#include "util/buffer/buffer.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixdesc.h"

namespace {

// XR24: the layout every display's primary plane scans out.
constexpr const char *kUploadFormat = "pix_fmts=bgr0";

bool all_hardware(const int *formats)
{
    // A missing or empty list does not count as hardware; without this test the loop would run
    // zero times and the function would return true for an empty one.
    if (!formats || *formats < 0)
        return false;
    for (; *formats >= 0; formats++)
        if (!pix_fmt_is_hwaccel(*formats))
            return false;
    return true;
}

bool graph_has_device_filter(const FilterGraphContext *g)
{
    for (unsigned i = 0; i < g->nb_filters; i++)
        if (g->filters[i]->filter->flags & FILTER_FLAG_HWDEVICE)
            return true;
    return false;
}

bool inputs_are_software(const FilterGraph *fg)
{
    for (int i = 0; i < fg->nb_inputs; i++) {
        const InputFilter *in = fg->inputs[i];
        // A negative format, one not known yet, rules out the upload just as a hardware format
        // does. Inputs of other media types are ignored.
        if (in->type == MEDIA_TYPE_VIDEO && (in->format < 0 || pix_fmt_is_hwaccel(in->format)))
            return false;
    }
    return true;
}

int add_filter(FilterGraphContext *g, const char *filter, const char *name, const char *args,
               BufferRef *device, FilterContext **last, unsigned *pad)
{
    const FilterDescriptor *d = filter_get_by_name(filter);
    if (!d) {
        log_message(g, LOG_ERROR, "No such filter: '%s'\n", filter);
        return ERR_FILTER_NOT_FOUND;
    }
    FilterContext *ctx = graph_alloc_filter(g, d, name);
    if (!ctx)
        return -ENOMEM;
    // The device is set before init_str so that it is already there while the filter initialises.
    if (device && !(ctx->hw_device_ctx = buffer_ref(device)))
        return -ENOMEM;
    int ret = init_str(ctx, args);
    if (ret >= 0)
        ret = link(*last, *pad, ctx, 0);
    if (ret < 0)
        return ret;
    *last = ctx;
    *pad = 0;
    return 0;
}

} // namespace

int fg_attach_filter_device(GraphSegment *seg)
{
    BufferRef *device = hw_device_for_filter();
    if (!device)
        return 0;
    for (unsigned c = 0; c < seg->nb_chains; c++)
        for (unsigned f = 0; f < seg->chains[c]->nb_filters; f++) {
            FilterContext *ctx = seg->chains[c]->filters[f]->filter;
            // A filter that already holds a device keeps it; overwriting the pointer would lose
            // that reference.
            if (!ctx || !(ctx->filter->flags & FILTER_FLAG_HWDEVICE) || ctx->hw_device_ctx)
                continue;
            if (!(ctx->hw_device_ctx = buffer_ref(device)))
                return -ENOMEM;
        }
    return 0;
}

int fg_prepare_upload_device(const int *encoder_formats)
{
    if (!all_hardware(encoder_formats) || hw_device_for_filter())
        return 0;
    // Without a node the surfaces come from a dma-buf heap; "-init_hw_device drm:NODE" gives
    // dumb buffers of that card instead.
    HWDevice *dev = nullptr;
    // `dev` can be dropped because the registry in hw_device.cpp keeps the device. The list was
    // empty, so hw_device_for_filter will now return this one.
    return hw_device_init_from_type(HWDEVICE_TYPE_DRM, nullptr, &dev);
}

int fg_insert_upload(FilterGraph *fg, OutputFilter *ofp, FilterContext **last, unsigned *pad)
{
    // A format that was asked for becomes a one-entry list ending in -1, so all_hardware can judge
    // it the same way as the encoder's own list.
    const int requested[] = {ofp->format, -1};
    const int *wanted = ofp->format >= 0 ? requested : ofp->formats;
    if (ofp->type != MEDIA_TYPE_VIDEO || !all_hardware(wanted) || !inputs_are_software(fg) ||
        graph_has_device_filter(fg->graph))
        return 0;
    BufferRef *device = hw_device_for_filter();
    if (!device) {
        log_message(fg, LOG_ERROR, "No hardware device to upload frames to for %s.\n", ofp->name);
        return -EINVAL;
    }
    log_message(fg, LOG_VERBOSE, "Uploading software frames to hardware surfaces for %s.\n",
                ofp->name);
    char name[128];
    snprintf(name, sizeof name, "upload_format_%s", ofp->name);
    int ret = add_filter(fg->graph, "format", name, kUploadFormat, nullptr, last, pad);
    snprintf(name, sizeof name, "hwupload_%s", ofp->name);
    if (ret >= 0)
        ret = add_filter(fg->graph, "hwupload", name, nullptr, device, last, pad);
    return ret;
}
