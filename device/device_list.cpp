#include "device/device_list.h"

#include "format/format_registry.h"

namespace {

const InputFormat *const input_devices[] = {&graph_demuxer, nullptr};

} // namespace

void device_register_all()
{
    register_device_lists(nullptr, input_devices);
}
