// The device library's inputs and outputs, registered with the container lists.
#pragma once
#include "format/format.h"

extern const InputFormat graph_demuxer;

// Adds the devices to the demuxer and muxer lists (after the containers).
void device_register_all();
