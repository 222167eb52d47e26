// The descriptor table itself, for the code that queries it.
#pragma once

#include <array>

#include "util/pixfmt/pixdesc.h"

namespace zm::detail {
extern const std::array<PixelFormatDescriptor, PIX_FMT_NB> pix_fmt_table;
} // namespace zm::detail
