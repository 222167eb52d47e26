// The packet variant of the container FIFO: queued containers are Packets.
#pragma once

#include "util/buffer/container_fifo.h"

ContainerFifo *container_fifo_alloc_packet(unsigned flags);
