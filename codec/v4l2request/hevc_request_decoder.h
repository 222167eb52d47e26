// Stateless HEVC decoding through media requests: the device, its request pool, source and
// capture buffers, and the poll thread that completes requests. Per picture: start (a capture
// buffer named by the picture's timestamp), one call per slice, end (controls, slice data and
// buffers queued in one request per batch of slices), then wait for the picture and read it as a
// DRM PRIME descriptor of its capture buffer (the first format the driver lists that can be
// described and carries the stream's depth).
//
// Every wait is bounded by `timeout_ms`: a picture whose request does not complete in time, fails
// or loses its poll thread is returned corrupt, and everyone waiting on it wakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/hevc/hevc_frontend.h"
#include "codec/v4l2request/hevc_request_controls.h"
#include "codec/v4l2request/hevc_request_device.h"
#include "codec/v4l2request/request_capture.h"
#include "util/hw/drm_frame.h"

struct HevcRequestDecoder;

inline constexpr int HEVC_REQUEST_TIMEOUT_MS = 2000;

// The V4L2 timestamp (in nanoseconds, whole microseconds) of the n-th picture; the front end
// takes it as the picture's id so that references name their capture buffers.
inline int64_t hevc_request_timestamp(uint64_t counter) { return int64_t(counter) * 1000; }

struct HevcRequestSliceRef {
    const uint8_t *nal;
    size_t size;
};

struct HevcRequestPicture {
    int64_t timestamp = 0;
    int dst = -1; // capture buffer index
    std::vector<HevcRequestSliceRef> data;
    std::vector<v4l2_ctrl_hevc_slice_params> slices;
    std::vector<uint32_t> entry_points;
    std::vector<int> slice_entry_points; // per slice, how many of `entry_points`
    v4l2_ctrl_hevc_decode_params decode{};
    int dpb_index[HEVC_DPB_SLOTS];
    bool failed = false;
};

// Opens the device for the stream of `sps` with `slots` capture buffers. 0 or a negative error.
int hevc_request_decoder_open(void *log_ctx, const HevcSps *sps, int slots,
                              HevcRequestDecoder **out);
void hevc_request_decoder_free(HevcRequestDecoder **d);
const HevcRequestDevice *hevc_request_decoder_device(const HevcRequestDecoder *d);
// The capture format chosen.
const RequestCaptureFormat *hevc_request_decoder_capture(const HevcRequestDecoder *d);
// Shortens the bounded waits (tests of stuck devices).
void hevc_request_decoder_set_timeout(HevcRequestDecoder *d, int timeout_ms);

// Takes a free capture buffer for the picture with that timestamp (waiting for one, bounded).
int hevc_request_start_frame(HevcRequestDecoder *d, HevcRequestPicture *pic, int64_t timestamp);
// One slice of the picture as the front end just returned it; `nal` stays valid until
// hevc_request_end_frame. ERR_INVALIDDATA for a slice the device cannot take.
int hevc_request_decode_slice(HevcRequestDecoder *d, HevcRequestPicture *pic,
                              const HevcFrontEnd *fe, const uint8_t *nal, size_t size);
// Submits the picture. On failure the picture is marked failed and its buffers are returned.
int hevc_request_end_frame(HevcRequestDecoder *d, HevcRequestPicture *pic, const HevcFrontEnd *fe);
// Gives up a started picture that will not be submitted.
void hevc_request_abort_frame(HevcRequestDecoder *d, HevcRequestPicture *pic);
// Waits for the picture and describes its buffer. 0 when decoded, 1 when corrupt (failed,
// timed out or flagged by the driver; the descriptor is still filled), or a negative error.
int hevc_request_wait(HevcRequestDecoder *d, HevcRequestPicture *pic, DRMFrameDescriptor *desc);
// The CPU view of the picture's buffer (rows of `pitch` bytes for linear formats).
int hevc_request_map(HevcRequestDecoder *d, const HevcRequestPicture *pic, const uint8_t **data,
                     int *pitch, int *height);
// The picture's capture buffer may be reused.
void hevc_request_release(HevcRequestDecoder *d, HevcRequestPicture *pic);
