// The memory-to-memory layer against the kernel's own vicodec driver, in the test guest (qemu):
// FWHT encode and decode round trip in two picture sizes through one decoder session (two source
// changes) with every drain, and "drm_prime" pictures exported by the decoder and imported by the
// encoder. Skips, saying why,
// without the guest or qemu.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string run(const std::string &command, int *status)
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

std::string shell_quoted(const std::string &s) { return "'" + s + "'"; }

// Copies the program, its loader and its libraries into `share`, as the busybox guest has none.
bool stage_program(const std::string &program, const std::string &share)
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
    script << "ASAN_OPTIONS=detect_leaks=0 /host/lib/ld-linux-x86-64.so.2 --library-path /host/lib "
              "/host/bin/guest\n";
    return bool(script);
}

// The guest program, built for the x86_64 guest (not in a cross build).
#ifdef ZM_VICODEC_GUEST
constexpr const char *kGuestProgram = ZM_VICODEC_GUEST;
#else
constexpr const char *kGuestProgram = nullptr;
#endif

TEST(M2mVicodec, RoundTripThroughTheKernelDriver)
{
    if (!kGuestProgram)
        GTEST_SKIP() << "this build has no program for the x86_64 test guest";
    const char *vm = getenv("ZM_VM_DIR");
    if (!vm || !exists(std::string(vm) + "/run-vm"))
        GTEST_SKIP() << "ZM_VM_DIR does not name the test guest: the vicodec run is skipped";
    int status;
    run("command -v qemu-system-x86_64", &status);
    if (status != 0)
        GTEST_SKIP() << "qemu-system-x86_64 is not installed: the vicodec run is skipped";
    zm::test::TempDir share;
    ASSERT_TRUE(stage_program(kGuestProgram, share.path()));
    const std::string dir = vm;
    const std::string out = run(shell_quoted(dir + "/run-vm") + " " + shell_quoted(dir + "/bzImage") + " " +
                                    shell_quoted(dir + "/initramfs.cpio.gz") + " " + shell_quoted(share.path()) + " 240 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("encoder 640x480: 12 packets"), std::string::npos) << out;
    EXPECT_NE(out.find("encoder 800x600: 4 packets"), std::string::npos) << out;
    EXPECT_NE(out.find("decoder: 16 frames, first 640x480, last 800x600 yuv420p, source changes 2, drain EOF, "
                       "pts in order yes"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("drm_prime: 12 pictures as drm_prime, drain EOF; re-encoded from their dma-bufs: 12 packets, "
                       "drain EOF; decoded 12, drain EOF"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vicodec round trip OK"), std::string::npos) << out;
    // vicodec gives about 49 dB on a smooth pattern; the guest program requires at least 40.
    const size_t at = out.find("luma PSNR: min ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GE(atof(out.c_str() + at + 15), 45.0) << out;
}

} // namespace
