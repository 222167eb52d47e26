/*
 * Sets the allocator's ceiling from option text and releases the routed options still pending.
 */
#include "tools/cli/common_options.h"

#include <cerrno>
#include <cstdlib>

#include "tools/cli/option_groups.h"
#include "util/log.h"
#include "util/mem.h"

int opt_max_alloc(void *, const char *, const char *arg)
{
    char *end;
    // strtoll signals overflow through errno, so it is cleared first and tested after.
    errno = 0;
    long long max = strtoll(arg, &end, 10);
    // A negative ceiling would wrap to a huge size.
    if (end == arg || *end || errno == ERANGE || max < 0) {
        log_message(nullptr, LOG_FATAL, "Invalid max_alloc \"%s\".\n", arg);
        return -EINVAL;
    }
    set_max_alloc(size_t(max));
    return 0;
}

void uninit_opts()
{
    routed_options_uninit(pending_routed_options());
}
