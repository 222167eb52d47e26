// Small helpers of the end-to-end tests: fixture bytes, whole-file reads and writes, and a look
// at a running child's signal handlers.
#pragma once

#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace zm::test {

// `n` reproducible pseudo-random bytes.
inline std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = char(gen());
    return s;
}

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An emulator catches every signal itself to forward it, so its SigCgt says nothing about the
// program it runs.
#ifdef ZM_TEST_EMULATED
inline constexpr bool signal_handlers_visible = false;
#else
inline constexpr bool signal_handlers_visible = true;
#endif

// Whether the process has installed a handler for `sig` (bit sig-1 of SigCgt): a child that
// catches it has got past its start-up.
inline bool catches_signal(int pid, int sig)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}

} // namespace zm::test
