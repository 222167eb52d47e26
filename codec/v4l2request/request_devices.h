// Finding a stateless decoder: the media controllers udev lists, the V4L video interfaces in
// their topology, and the output formats those accept with media requests. Two environment
// variables name a media and video device instead of the scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RequestDevice {
    uint32_t type;        // output buffer type: V4L2_BUF_TYPE_VIDEO_OUTPUT(_MPLANE)
    uint32_t pixelformat; // source (coded) format
    std::string media_path, video_path;
};

inline constexpr const char *REQUEST_MEDIA_PATH_ENV = "LIBVA_V4L2_REQUEST_MEDIA_PATH";
inline constexpr const char *REQUEST_VIDEO_PATH_ENV = "LIBVA_V4L2_REQUEST_VIDEO_PATH";

// Every (device, output format) pair that supports requests, in scan order. 0 or -ENOMEM;
// devices that fail a query are logged and skipped.
int request_devices_scan(void *log_ctx, std::vector<RequestDevice> *out);

// The device to decode `pixelformat` on: the environment's pair when both variables are set,
// else the first scanned entry for the format. 0, or ERR_* / -ENODEV with the message logged.
int request_device_find(void *log_ctx, uint32_t pixelformat, RequestDevice *out);
