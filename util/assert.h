// Checks of internal invariants: a broken one prints the standard assertion line and aborts.
// Never used for values a user or a file can supply.
#pragma once

namespace zm::detail {
[[noreturn]] void assertion_failed(const char *expr, const char *file, int line);
} // namespace zm::detail

#define zm_assert(cond) zm_assert_text(cond, #cond)

// The same check reporting `text` in place of the expression, for messages that name the
// invariant in other words than the code.
#define zm_assert_text(cond, text)                                                                 \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::zm::detail::assertion_failed(text, __FILE__, __LINE__);                              \
    } while (0)
