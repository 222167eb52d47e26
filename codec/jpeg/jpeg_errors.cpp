/*
 * Routes libjpeg's messages to the log: fatal errors are logged and leave by longjmp, warnings are
 * logged and return, so work goes on. The caller must have called setjmp on the jump field before
 * an error can strike.
 */
#include "codec/jpeg/jpeg_errors.h"

#include "util/log.h"

namespace zm::detail {

namespace {

void error_exit(j_common_ptr cinfo)
{
    auto *errors = reinterpret_cast<JpegErrors *>(cinfo->err);
    char message[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, message);
    log_message(errors->log_ctx, LOG_ERROR, "libjpeg: %s\n", message);
    std::longjmp(errors->jump, 1);
}

void output_message(j_common_ptr cinfo)
{
    auto *errors = reinterpret_cast<JpegErrors *>(cinfo->err);
    char message[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, message);
    log_message(errors->log_ctx, LOG_WARNING, "libjpeg: %s\n", message);
}

} // namespace

jpeg_error_mgr *jpeg_errors_init(JpegErrors *errors, void *log_ctx)
{
    // The standard handlers go in first; set later, they would overwrite the two callbacks below.
    jpeg_std_error(&errors->mgr);
    errors->mgr.error_exit = error_exit;
    errors->mgr.output_message = output_message;
    errors->log_ctx = log_ctx;
    return &errors->mgr;
}

} // namespace zm::detail
