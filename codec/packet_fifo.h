// The packet variant of the container FIFO: queued containers are AVPackets.
#pragma once

#include "util/container_fifo.h"

ContainerFifo *container_fifo_alloc_packet(unsigned flags);
