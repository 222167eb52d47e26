/*
 * Produces the session description for a run's RTP outputs and sends it to a file or to standard
 * output. The callback gathers the RTP contexts, has them described in one stack buffer, and hands
 * that text to the writer. A negative result from the describing step is returned before anything
 * is written.
 */
#include "tools/output/sdp_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/io/io_context.h"
#include "format/format.h"
#include "format/format_context.h"
#include "format/io/url.h"
#include "tools/output/output_file.h"
#include "tools/run_outputs.h"
#include "util/error.h"
#include "util/log.h"

namespace {

// The session description is made by the RTP muxer, which this build does not have; the
// registry refuses "-f rtp", so no output can reach here as RTP.
int build_sdp(FormatContext *const *, int, char *, int)
{
    log_message(nullptr, LOG_ERROR, "This build has no RTP muxer to describe the session\n");
    return -ENOSYS;
}

} // namespace

namespace zm::detail {

// `text` must be NUL-terminated, because strlen supplies the length; the terminator itself is not
// written.
int sdp_write_text(const char *text, const char *filename)
{
    if (!filename) {
        printf("SDP:\n%s\n", text);
        // Pushes the text out at once, as stdout may be block-buffered when it is a pipe or file.
        fflush(stdout);
        return 0;
    }
    IOContext *pb = nullptr;
    int ret = io_open(&pb, filename, URL_FLAG_WRITE, nullptr, nullptr);
    if (ret < 0) {
        log_message(nullptr, LOG_ERROR, "Failed to open sdp file '%s'\n", filename);
        return ret;
    }
    io_write(pb, reinterpret_cast<const uint8_t *>(text), int(strlen(text)));
    return io_close(pb);
}

} // namespace zm::detail

int print_sdp(void *opaque, const char *filename)
{
    // A null `opaque` skips the loop and ends in the same -EINVAL as a run without RTP outputs.
    const auto *outs = static_cast<const RunOutputs *>(opaque);
    std::vector<FormatContext *> rtp;
    for (int i = 0; outs && i < outs->nb_files; i++) {
        FormatContext *ctx = outs->files[i]->ctx;
        if (ctx && ctx->oformat && !strcmp(ctx->oformat->name, "rtp"))
            rtp.push_back(ctx);
    }
    if (rtp.empty()) {
        log_message(nullptr, LOG_ERROR, "No output streams in the SDP.\n");
        return -EINVAL;
    }
    char sdp[SDP_MAX_SIZE];
    int ret = build_sdp(rtp.data(), int(rtp.size()), sdp, sizeof sdp);
    return ret < 0 ? ret : zm::detail::sdp_write_text(sdp, filename);
}
