// The devices presented as containers, and their registration with the container lists.
#pragma once

#include "format/format.h"

extern const InputFormat graph_demuxer;

// Null-terminated, in registry order.
const OutputFormat *const *device_output_list();
// Makes the devices findable by name among the demuxers and muxers (after the containers);
// idempotent.
void device_register_all();
