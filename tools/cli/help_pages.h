// The "-h type=name" pages of the components this build registers: decoders, encoders,
// demuxers, muxers, bitstream filters and protocols.
#pragma once

#include "tools/cli/help.h"

// The page printers over the codec, container, bitstream-filter and protocol registries.
const HelpPages *zembra_help_pages();
