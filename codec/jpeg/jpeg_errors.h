// libjpeg reports fatal errors through a callback that must not return: ours logs the message
// and jumps back to the call that started the work.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace zm::detail {

struct JpegErrors {
    jpeg_error_mgr mgr; // first: libjpeg hands the callbacks this address
    std::jmp_buf jump;
    void *log_ctx;
};

// Sets up `errors` for a compress or decompress object (call before creating it).
jpeg_error_mgr *jpeg_errors_init(JpegErrors *errors, void *log_ctx);

} // namespace zm::detail
