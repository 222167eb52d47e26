#include "tools/zembra.h"

#include <cstdio>

#include "util/log.h"

int zembra_main(int argc, char **argv)
{
    setvbuf(stderr, nullptr, _IONBF, 0);
    set_log_flags(LOG_SKIP_REPEATED);
    log_message(nullptr, LOG_INFO, "Universal media converter\n");
    log_message(nullptr, LOG_INFO,
                "usage: %s [options] [[infile options] -i infile]... {[outfile options] outfile}...\n",
                PROGRAM_NAME);
    log_message(nullptr, LOG_WARNING, "Use -h to get full help or, even better, run 'man %s'\n",
                PROGRAM_NAME);
    return 1;
}
