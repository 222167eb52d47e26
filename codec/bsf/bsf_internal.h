// The built-in filter records, and the filter behind a sealed chain of several filters.
#pragma once

#include "codec/bsf/bsf.h"

namespace zm::detail {
extern const BSFDescriptor bsf_extract_extradata;
extern const BSFDescriptor bsf_h264_annexbtomp4;
extern const BSFDescriptor bsf_h264_mp4toannexb;
extern const BSFDescriptor bsf_hevc_annexbtomp4;
extern const BSFDescriptor bsf_hevc_mp4toannexb;
extern const BSFDescriptor bsf_null_filter;
extern const BSFDescriptor bsf_list_filter;
// Hands the chain's members over to a "bsf_list" context's private state (the chain is left
// empty).
void bsf_list_take_members(BSFContext *list, BSFChain *chain);
} // namespace zm::detail
