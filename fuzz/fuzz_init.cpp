// Set up once in every fuzz target. Logging costs most of the time on hostile input, and a huge
// size taken from the input must fail cleanly as an allocation error instead of exhausting the
// machine.
#include <cstdarg>
#include <cstddef>

#include "util/log.h"
#include "util/mem.h"

namespace {

// Expressions may log at any level they name, below quiet too.
void discard(void *, int, const char *, va_list) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    set_log_level(LOG_QUIET);
    set_log_callback(discard);
    set_max_alloc(size_t{256} << 20);
    return 0;
}
