// The request decoder against the kernel's own stateless driver visl, in the test guest (qemu):
// an x265 stream decodes with every request completing without error and every picture coming
// out once, in output order; then the real program decodes it there with "-hwaccel drm", both
// downloading the pictures and keeping them as DRM PRIME frames until a download filter.
// Skips, saying why, without the guest, qemu or x265.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/files.h"
#include "support/process.h"
#include "support/vm_guest.h"
#include "support/x265_stream.h"

namespace {

#ifdef ZM_VISL_GUEST
constexpr const char *kGuestProgram = ZM_VISL_GUEST;
#else
constexpr const char *kGuestProgram = nullptr;
#endif
#ifdef ZM_ZEMBRA
constexpr const char *kZembra = ZM_ZEMBRA;
#else
constexpr const char *kZembra = nullptr;
#endif

constexpr int kPictures = 12;
constexpr int kWidth = 64, kHeight = 48;

// The program's runs, after the request decoder's: each writes its pictures and status.
const char *const kZembraRuns[][2] = {
    {"download", "-hwaccel drm -i /host/s.hevc -f rawvideo -pix_fmt yuv420p"},
    {"prime", "-hwaccel drm -hwaccel_output_format drm_prime -i /host/s.hevc -vf hwdownload,format=nv12 "
              "-f rawvideo -pix_fmt yuv420p"},
};

long file_size(const std::string &path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? long(f.tellg()) : -1;
}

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
    ASSERT_TRUE(zm::test::make_x265_stream(share.file("s.hevc"), "--bframes 3 --b-pyramid --slices 2",
                                           kWidth, kHeight));
    if (kZembra) {
        // The program and its libraries first: staging the guest program writes the script.
        ASSERT_TRUE(zm::test::stage_program(kZembra, share.path()));
        ASSERT_EQ(rename(share.file("bin/guest").c_str(), share.file("bin/zembra").c_str()), 0);
    }
    ASSERT_TRUE(zm::test::stage_program(kGuestProgram, share.path(), "",
                                        " /host/s.hevc " + std::to_string(kPictures)));
    if (kZembra) {
        std::ofstream script(share.file("run.sh"), std::ios::app);
        for (const auto &run : kZembraRuns)
            script << "ASAN_OPTIONS=detect_leaks=0 /host/lib/ld-linux-x86-64.so.2 --library-path /host/lib "
                      "/host/bin/zembra -nostdin -hide_banner -y "
                   << run[1] << " /host/" << run[0] << ".yuv > /host/" << run[0] << ".txt 2>&1; echo $? > /host/"
                   << run[0] << ".status\n";
    }
    const std::string dir = vm;
    const std::string out = run(shell_quoted(dir + "/run-vm") + " " + shell_quoted(dir + "/bzImage") + " " +
                                    shell_quoted(dir + "/initramfs.cpio.gz") + " " +
                                    shell_quoted(share.path()) + " 240 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("pix=0x35363253"), std::string::npos) << out; // the scan found visl's S265
    EXPECT_NE(out.find("visl: open 0, pictures 12, corrupt 0, submit errors 0"), std::string::npos) << out;
    EXPECT_NE(out.find("visl hevc OK"), std::string::npos) << out;
    if (!kZembra)
        return;
    for (const auto &run : kZembraRuns) {
        SCOPED_TRACE(run[0]);
        const std::string log = zm::test::read_text(share.file(std::string(run[0]) + ".txt"));
        EXPECT_EQ(zm::test::read_text(share.file(std::string(run[0]) + ".status")), "0\n") << log;
        // The kernel's driver decoded, no picture failed, and each came out once.
        EXPECT_NE(log.find("Hwaccel V4L2 HEVC stateless V4; devices: /dev/media"), std::string::npos) << log;
        EXPECT_EQ(log.find("Decode fail"), std::string::npos) << log;
        EXPECT_EQ(log.find("Timeout"), std::string::npos) << log;
        EXPECT_EQ(file_size(share.file(std::string(run[0]) + ".yuv")),
                  long(kPictures) * kWidth * kHeight * 3 / 2) << log;
    }
}

} // namespace
