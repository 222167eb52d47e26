/*
 * Keeps the device muxers in a null-terminated table, which is both returned to callers and passed
 * to registration.
 */
#include "device/device_list.h"

#include "device/drm/vout_drm.h"
#include "format/format_registry.h"

namespace {

const OutputFormat *const output_devices[] = {
    &vout_drm_muxer,
    nullptr,
};

} // namespace

const OutputFormat *const *device_output_list() { return output_devices; }

void device_register_all() { register_device_lists(output_devices, nullptr); }
