// The protocols of this build, in resolution order.
#pragma once

#include "format/io/url.h"

// Null-terminated.
const ProtocolDescriptor *const *protocol_list();
// False for a listed protocol whose operations only fail with ENOSYS in this build.
bool protocol_is_implemented(const ProtocolDescriptor *protocol);

extern const ProtocolDescriptor file_protocol;
extern const ProtocolDescriptor pipe_protocol;
extern const ProtocolDescriptor fd_protocol;
