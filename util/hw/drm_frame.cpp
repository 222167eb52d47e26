/*
 * Validates a frame descriptor before its planes are used, checking the counts first because they
 * bound the loops over fixed arrays of four.
 */
#include "util/hw/drm_frame.h"

#include <cerrno>

namespace {

bool plane_usable(const DRMFrameDescriptor *desc, const DRMPlane &plane)
{
    if (plane.object_index < 0 || plane.object_index >= desc->nb_objects)
        return false;
    const DRMObject &object = desc->objects[plane.object_index];
    // Only the plane's first byte is checked against the object; its height is not known here.
    return plane.pitch > 0 && plane.offset >= 0 && static_cast<size_t>(plane.offset) < object.size;
}

} // namespace

int drm_frame_descriptor_check(const DRMFrameDescriptor *desc)
{
    if (!desc || desc->nb_objects < 1 || desc->nb_objects > DRM_MAX_PLANES || desc->nb_layers < 1 ||
        desc->nb_layers > DRM_MAX_PLANES)
        return -EINVAL;
    for (int i = 0; i < desc->nb_objects; i++)
        if (desc->objects[i].fd < 0 || desc->objects[i].size == 0)
            return -EINVAL;
    int planes = 0;
    for (int l = 0; l < desc->nb_layers; l++) {
        const DRMLayer &layer = desc->layers[l];
        // The limit is shared by all layers: after a layer with 3 planes, one with 2 is rejected.
        if (layer.nb_planes < 0 || layer.nb_planes > DRM_MAX_PLANES - planes)
            return -EINVAL;
        planes += layer.nb_planes;
        for (int p = 0; p < layer.nb_planes; p++)
            if (!plane_usable(desc, layer.planes[p]))
                return -EINVAL;
    }
    return planes > 0 ? 0 : -EINVAL;
}
