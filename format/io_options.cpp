// Class descriptors of the byte I/O context.
#include "format/avio.h"

const AVClass io_context_class = {
    .name = "AVIOContext",
    .instance_name_fn = default_instance_name,
};
