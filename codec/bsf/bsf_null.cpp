/*
 * Passes each pending packet on unchanged, moving it from the context to the caller.
 */
#include "codec/bsf/bsf_internal.h"

namespace {

int null_run(BSFContext *ctx, Packet *out)
{
    return bsf_pending_move(ctx, out);
}

} // namespace

namespace zm::detail {
const BSFDescriptor bsf_null_filter = {
    .name = "null",
    .run = null_run,
};
} // namespace zm::detail
