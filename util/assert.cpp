/*
 * Logs a failed internal check with its text and place, then aborts the process.
 */
#include "util/assert.h"

#include <cstdlib>

#include "util/log.h"

namespace zm::detail {

void assertion_failed(const char *expr, const char *file, int line)
{
    log_message(nullptr, LOG_PANIC, "Assertion %s failed at %s:%d\n", expr, file, line);
    std::abort();
}

} // namespace zm::detail
