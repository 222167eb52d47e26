// Which packet side-data type carries the same information as which frame side-data type.
#pragma once

#include <span>

namespace zm::detail {

struct SideDataPair {
    int packet; // PacketSideDataType
    int frame;  // FrameSideDataType
};

// Types that describe the whole stream: exported between `coded_side_data` and
// `decoded_side_data`, and from packets to frames.
std::span<const SideDataPair> global_side_data_map();
// Types that belong to one packet and its frame.
std::span<const SideDataPair> per_packet_side_data_map();

} // namespace zm::detail
