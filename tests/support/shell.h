// Peer programs from the tests: whether one is installed, and a shell command's output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zm_test {

inline bool have_program(const char *name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its standard output, and the exit status in *status.
inline std::string run_command(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = pclose(p);
    if (status)
        *status = rc;
    return out;
}

} // namespace zm_test
