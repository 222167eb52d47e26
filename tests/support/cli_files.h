// Small helpers of the end-to-end tests: fixture bytes, whole-file reads and writes, and a look
// at a running child's signal handlers and state.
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

// The picture size in a y4m file's header, as in "64 H48".
inline std::string y4m_size(const std::string &y4m)
{
    const size_t w = y4m.find(" W"), end = y4m.find(" F");
    return w == std::string::npos || end == std::string::npos ? "" : y4m.substr(w + 2, end - w - 2);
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

// Whether the process has ended (a zombie not yet reaped, or gone).
inline bool has_exited(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

} // namespace zm::test
