// Containers that store H.264, HEVC and AV1 with a configuration record (MP4, Matroska) need it
// as the stream's extradata; Annex B parameter sets are not that record.
#pragma once

struct FormatContext;
struct Stream;

// 0, or EINVAL with a message naming the stream when the record is missing or is Annex B.
int check_config_record(FormatContext *s, const Stream *st);
