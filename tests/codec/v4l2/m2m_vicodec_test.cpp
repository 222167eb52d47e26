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
#include "support/vm_guest.h"

namespace {

using zm::test::exists;
using zm::test::run;
using zm::test::shell_quoted;
using zm::test::stage_program;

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
