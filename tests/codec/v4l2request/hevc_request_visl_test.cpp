// The request decoder against the kernel's own stateless driver visl, in the test guest (qemu):
// an x265 stream decodes with every request completing without error and every picture coming
// out once, in output order. Skips, saying why, without the guest, qemu or x265.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "support/vm_guest.h"
#include "support/x265_stream.h"

namespace {

#ifdef ZM_VISL_GUEST
constexpr const char *kGuestProgram = ZM_VISL_GUEST;
#else
constexpr const char *kGuestProgram = nullptr;
#endif

using zm::test::exists;
using zm::test::run;
using zm::test::shell_quoted;

TEST(HevcRequestVisl, StreamDecodesThroughTheKernelDriver)
{
    if (!kGuestProgram)
        GTEST_SKIP() << "this build has no program for the x86_64 test guest";
    const char *vm = getenv("ZM_VM_DIR");
    if (!vm || !exists(std::string(vm) + "/run-vm"))
        GTEST_SKIP() << "ZM_VM_DIR does not name the test guest: the visl run is skipped";
    int status;
    run("command -v qemu-system-x86_64", &status);
    if (status != 0)
        GTEST_SKIP() << "qemu-system-x86_64 is not installed: the visl run is skipped";
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed: the visl run is skipped";
    zm::test::TempDir share;
    ASSERT_TRUE(zm::test::make_x265_stream(share.file("s.hevc"), "--bframes 3 --b-pyramid --slices 2", 64, 48));
    ASSERT_TRUE(zm::test::stage_program(kGuestProgram, share.path(), "", " /host/s.hevc 12"));
    const std::string dir = vm;
    const std::string out = run(shell_quoted(dir + "/run-vm") + " " + shell_quoted(dir + "/bzImage") + " " +
                                    shell_quoted(dir + "/initramfs.cpio.gz") + " " +
                                    shell_quoted(share.path()) + " 240 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("pix=0x35363253"), std::string::npos) << out; // the scan found visl's S265
    EXPECT_NE(out.find("visl: open 0, pictures 12, corrupt 0, submit errors 0"), std::string::npos) << out;
    EXPECT_NE(out.find("visl hevc OK"), std::string::npos) << out;
}

} // namespace
