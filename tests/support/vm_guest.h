// Running a program in the test guest of ZM_VM_DIR: staging it with its loader and libraries
// (the busybox guest has none) and running host commands.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zm::test {

inline bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

inline std::string run(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline std::string shell_quoted(const std::string &s) { return "'" + s + "'"; }

// Copies the program, its loader and its libraries into `share`, as the busybox guest has none.
// `env` ("NAME=value " pairs) goes before the command, `args` (with a leading space) after it.
inline bool stage_program(const std::string &program, const std::string &share,
                          const std::string &env = "", const std::string &args = "")
{
    int status;
    run("mkdir -p " + shell_quoted(share + "/bin") + " " + shell_quoted(share + "/lib"), &status);
    const std::string libs = run("ldd " + shell_quoted(program), &status);
    if (status != 0)
        return false;
    std::istringstream lines(libs);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;)
            w.push_back(x);
        std::string path;
        if (w.size() >= 3 && w[1] == "=>")
            path = w[2];
        else if (!w.empty() && w[0].find("ld-linux") != std::string::npos)
            path = w[0];
        if (!path.empty() && path[0] == '/')
            run("cp -L " + shell_quoted(path) + " " + shell_quoted(share + "/lib/"), &status);
    }
    run("cp " + shell_quoted(program) + " " + shell_quoted(share + "/bin/guest"), &status);
    std::ofstream script(share + "/run.sh");
    script << env << "ASAN_OPTIONS=detect_leaks=0 /host/lib/ld-linux-x86-64.so.2 --library-path /host/lib "
              "/host/bin/guest" << args << "\n";
    return bool(script);
}

} // namespace zm::test
