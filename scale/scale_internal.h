// Internal controls of the scaling context, for tests and benchmarks that compare the paths.
#pragma once

struct ScaleContext;

namespace zm::detail {

enum class ScalePath { Auto, Copy, Libyuv, Zimg, General };

// Makes the next configuration take `path` where it can (Auto restores the normal choice);
// a path that cannot do the conversion makes the configuration fail with ENOSYS.
void scale_force_path(ScaleContext *ctx, ScalePath path);

} // namespace zm::detail
