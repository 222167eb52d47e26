// Stream side data a user gives on the command line for an input stream: a display matrix from
// rotation and flips, mastering display metadata and content light levels, in the byte layouts
// the rest of the system reads.
#pragma once

#include <cstdint>

#include "util/display_matrix.h"

struct CodecParameters;
struct Dictionary;

inline constexpr int MASTERING_DISPLAY_SIZE = 88;
inline constexpr int CONTENT_LIGHT_SIZE = 8;

// "G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)" into the MASTERING_DISPLAY_SIZE bytes of the mastering
// display layout. -EINVAL on bad text.
int mastering_display_parse(const char *text, uint8_t *out);
// "MaxCLL,MaxFALL", each at most 65535, into CONTENT_LIGHT_SIZE bytes. -EINVAL on bad text.
int content_light_parse(const char *text, uint8_t *out);

// Adds a block to the parameters' stream side data. 0 or -ENOMEM.
int stream_side_data_set(CodecParameters *par, int type, const uint8_t *data, int size);

// Appends `name` to the comma-separated decoder option "side_data_prefer_packet".
int prefer_packet_side_data(Dictionary **opts, const char *name);
