// The devices presented as containers, and their registration with the container lists.
#pragma once

#include "format/format.h"

// Null-terminated, in registry order.
const OutputFormat *const *device_output_list();
// Makes the devices findable by name among the muxers; idempotent.
void device_register_all();
