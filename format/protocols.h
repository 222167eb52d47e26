// The protocols of this build, in resolution order.
#pragma once

#include "format/url.h"

// Null-terminated.
const ProtocolDescriptor *const *protocol_list();

extern const ProtocolDescriptor file_protocol;
extern const ProtocolDescriptor pipe_protocol;
extern const ProtocolDescriptor fd_protocol;
