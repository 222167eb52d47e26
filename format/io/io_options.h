// Option helpers of the protocol layer that the option system does not offer itself.
#pragma once

namespace zm::detail {
// Copies every option value of `src` into `dst` (both of the same class), so that a nested
// connection inherits its parent's settings.
int url_opt_copy(void *dst, void *src);
} // namespace zm::detail
