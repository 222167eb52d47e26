// Containers that store H.264, HEVC and AV1 with a configuration record (MP4, Matroska) need it
// as the stream's extradata. H.264 and HEVC in Annex B form are converted: the parameter sets in
// the extradata become the record, and the packets go through the "*_annexbtomp4" filter.
#pragma once

struct FormatContext;
struct Packet;
struct Stream;

// Makes the stream's extradata its configuration record. 0 when it is one (or the codec needs
// none); 1 for H.264/HEVC without extradata, whose record the filter builds from the first key
// packet; EINVAL with a message naming the stream when no record can be had.
int prepare_config_record(FormatContext *s, Stream *st);

// The muxers' check_bitstream: H.264/HEVC packets that start with a start code get the filter.
int annexb_to_mp4_check_bitstream(FormatContext *s, Stream *st, const Packet *pkt);

// The record the filter built from a key packet (its new extradata) becomes the extradata of a
// stream that has none yet: 1 when taken, 0 when there was nothing to take, or -ENOMEM.
int take_new_record(FormatContext *s, const Packet *pkt);
// At the end: EINVAL with a message for an H.264/HEVC stream that still has no record.
int check_record_found(FormatContext *s, const Stream *st);
