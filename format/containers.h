// The container records of this library, for the format lists.
#pragma once

#include "format/format.h"

extern const InputFormat wav_demuxer;
extern const OutputFormat wav_muxer;
extern const InputFormat yuv4mpegpipe_demuxer;
extern const OutputFormat yuv4mpegpipe_muxer;
extern const InputFormat rawvideo_demuxer;
extern const OutputFormat rawvideo_muxer;
extern const OutputFormat null_muxer;
extern const OutputFormat framecrc_muxer;
extern const OutputFormat framemd5_muxer;
extern const InputFormat h264_demuxer;
extern const OutputFormat h264_muxer;
extern const InputFormat hevc_demuxer;
extern const OutputFormat hevc_muxer;
extern const InputFormat image2_demuxer;
extern const InputFormat image2pipe_demuxer;
extern const OutputFormat image2_muxer;
extern const OutputFormat image2pipe_muxer;
extern const InputFormat nut_demuxer;
extern const OutputFormat nut_muxer;

// The raw PCM formats, one demuxer and one muxer per codec name, in list order (null-terminated).
const InputFormat *const *pcm_raw_demuxers();
const OutputFormat *const *pcm_raw_muxers();
extern const InputFormat matroska_demuxer;
extern const OutputFormat matroska_muxer;
extern const OutputFormat webm_muxer;
extern const InputFormat mov_demuxer;
extern const OutputFormat mp4_muxer;
extern const OutputFormat mov_muxer;
extern const OutputFormat ipod_muxer;
extern const InputFormat srt_demuxer;
extern const OutputFormat srt_muxer;
