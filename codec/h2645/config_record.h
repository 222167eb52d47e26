// The configuration records MP4 and Matroska carry instead of in-band parameter sets: avcC
// (H.264) and hvcC (HEVC). Built from Annex B parameter sets, and read back into Annex B for the
// mp4toannexb filters. Every length read is checked against what the record holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An avcC record (4-byte NAL lengths) from the SPS, PPS and SPS extension units of an Annex B
// buffer (other units are ignored). ERR_INVALIDDATA without an SPS and a PPS, for an SPS that
// does not parse, or for more units or longer ones than the record can describe.
int build_avcc(const uint8_t *annexb, size_t size, std::vector<uint8_t> *out);
// An hvcC record (4-byte NAL lengths) from the VPS, SPS, PPS and SEI units of an Annex B buffer.
// ERR_INVALIDDATA without a VPS, SPS and PPS, or when one does not parse or does not fit.
int build_hvcc(const uint8_t *annexb, size_t size, std::vector<uint8_t> *out);

// Whether extradata is a configuration record rather than Annex B (which starts with a start
// code).
bool is_config_record(const uint8_t *data, size_t size);

// Reads an avcC or hvcC record: its NAL length size (1, 2 or 4) and its parameter sets as Annex
// B. ERR_INVALIDDATA for a truncated record, a reserved length size or a bad version.
int avcc_to_annexb(const uint8_t *rec, size_t size, int *length_size, std::vector<uint8_t> *out);
int hvcc_to_annexb(const uint8_t *rec, size_t size, int *length_size, std::vector<uint8_t> *out);
