// The process-wide registry of named hardware devices, created from "-init_hw_device" or on
// demand by decoders and encoders.
#pragma once

struct BufferRef;

struct HWDevice {
    char *name;
    int type;
    BufferRef *device_ref;
};

// Creates a device from "type[=name][:device[,key=value...]]", "type[=name]@source" or
// "type[=name],key=value..." and adds it to the registry. Returns 0 or an error.
int hw_device_init_from_string(const char *spec, HWDevice **dev);
// Creates a device of `type` with a generated name and the given device string (or none).
int hw_device_init_from_type(int type, const char *device, HWDevice **dev);
HWDevice *hw_device_get_by_name(const char *name);
// The only device of `type`; none when there is none or more than one.
HWDevice *hw_device_get_by_type(int type);
// The device filters get: the one chosen with "filter_hw_device", else the newest.
BufferRef *hw_device_for_filter();
// Chooses the filter device by name ("filter_hw_device"); -EINVAL when there is no such device.
int hw_device_set_filter_device(const char *name);
void hw_device_free_all();
