// What the emulated stateless device rebuilds from the controls it receives: VPS, SPS and PPS NAL
// units carrying exactly what the kernel's payloads carry (scaling lists in force go into the
// SPS; short-term sets beyond the count and VUI are not in the payloads and are not written).
// The SPS asks for no reordering, so a decoder fed these units hands each picture out at once.
#pragma once

#include <linux/v4l2-controls.h>

#include <cstdint>
#include <vector>

namespace zm::fake {

std::vector<uint8_t> hevc_rewrite_vps(const v4l2_ctrl_hevc_sps &sps);
std::vector<uint8_t> hevc_rewrite_sps(const v4l2_ctrl_hevc_sps &sps,
                                      const v4l2_ctrl_hevc_scaling_matrix *scaling);
std::vector<uint8_t> hevc_rewrite_pps(const v4l2_ctrl_hevc_pps &pps, int sps_id);

} // namespace zm::fake
