// Boots the guest with the kernel's virtual display and runs the vkms display program in it
// (vkms_show.cpp). Skipped, saying so, unless ZM_VM_DIR names the guest's folder (run-vm,
// bzImage, initramfs.cpio.gz) and qemu-system-x86_64 is installed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::read_file;
using zm::test::TempDir;
using zm::test::write_file;

// Anything stat can reach counts, directories included. Links are followed, so a dangling one
// reads as absent.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The loop takes PATH one ':'-separated entry at a time. Its test is pos <= size, so an empty last
// entry still gets its turn: "/usr/bin:" has size 9, and after the first entry pos is 9 too. An
// unset PATH acts as a single empty entry.
bool on_path(const char *program)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t pos = 0; pos <= dirs.size();) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos)
            end = dirs.size();
        if (exists(dirs.substr(pos, end - pos) + "/" + program))
            return true;
        pos = end + 1;
    }
    return false;
}

// args[0] must be a full path, because execv does not search PATH. Returns the exit status, 127
// when the program could not be started, or -1 when a signal ended it. Only stdout goes to
// out_path; stderr stays with the test's own. The wait has no time limit.
int run(const std::vector<std::string> &args, const std::string &out_path = "")
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (!out_path.empty())
            freopen(out_path.c_str(), "w", stdout);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit rather than exit, so the child does not flush stdio buffers or run exit handlers
        // it inherited from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program, its dynamic loader and its libraries, as the guest has none of them.
void stage_program(const TempDir &share, const char *program, const char *name)
{
    // The results are not looked at: the second program staged into the same share finds both
    // folders already there.
    mkdir(share.file("bin").c_str(), 0755);
    mkdir(share.file("lib").c_str(), 0755);
    ASSERT_EQ(run({"/bin/cp", program, share.file(std::string("bin/") + name)}), 0);
    const std::string listing = share.file("ldd.txt");
    ASSERT_EQ(run({"/usr/bin/ldd", program}, listing), 0);
    const std::string text = read_file(listing);
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // The path starts at the first slash, as in "libc.so.6 => /lib/libc.so.6 (0x...)", and
        // runs to the next space. Entries without a file, such as the kernel's vdso, have no slash
        // and are skipped.
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string lib = line.substr(slash, line.find(' ', slash) - slash);
        // -L copies the file behind a link but keeps the link's name, which is the name the loader
        // looks for.
        ASSERT_EQ(run({"/bin/cp", "-L", lib, share.file("lib/")}), 0) << lib;
    }
}

TEST(VkmsGuest, UploadedPicturesReachThePlaneAndNoneIsLost)
{
    const char *vm = getenv("ZM_VM_DIR");
    if (!vm || !*vm)
        GTEST_SKIP() << "ZM_VM_DIR is not set: no guest with the virtual display to boot";
    const std::string dir = vm;
    for (const char *file : {"run-vm", "bzImage", "initramfs.cpio.gz"})
        if (!exists(dir + "/" + file))
            GTEST_SKIP() << dir << "/" << file << " is missing: no guest to boot";
    if (!on_path("qemu-system-x86_64"))
        GTEST_SKIP() << "qemu-system-x86_64 is not installed: the guest cannot boot";

    TempDir share;
    stage_program(share, ZM_VKMS_SHOW, "vkms_show");
    stage_program(share, ZM_ZEMBRA, "zembra");
    // The output's own pictures, then the command line's moving test pattern (10 pictures)
    // uploaded by the tool; the pipe is lit in the pattern's size, as vkms planes do not scale.
    const std::string loader = "/host/lib/ld-linux-x86-64.so.2 --library-path /host/lib ";
    // The share is /host inside the guest. The loader is called by path, with its library folder,
    // since the programs' built-in loader path need not exist there. It appears twice in the
    // second command because vkms_show executes the words after the count as they stand. That
    // count matches the pattern: 0.4 s at 25 pictures a second is 10.
    write_file(share.file("run.sh"),
               "export ASAN_OPTIONS=detect_leaks=0\n" + loader +
                   "/host/bin/vkms_show > /host/out.txt 2>&1\n" + loader +
                   "/host/bin/vkms_show --run 1280x720 10 " + loader +
                   "/host/bin/zembra -nostdin -hide_banner -f graph -i "
                   "testpattern=size=1280x720:rate=25:duration=0.4 -f vout_drm -drm_module vkms "
                   "-show_all 1 - > /host/cli.txt 2>&1\n");
    const int status = run({"/bin/sh", dir + "/run-vm", dir + "/bzImage",
                            dir + "/initramfs.cpio.gz", share.path(), "240"},
                           share.file("console.txt"));
    const std::string out = read_file(share.file("out.txt"));
    EXPECT_EQ(status, 0) << out << read_file(share.file("console.txt"));
    // The script's status is that of its last command, so the first program's verdict is read from
    // its output.
    EXPECT_NE(out.find("RESULT ok"), std::string::npos) << out;
    if (const size_t at = out.find("RESULT"); at != std::string::npos)
        printf("%s", out.substr(at).c_str()); // the guest's figures, for the log
    const std::string cli = read_file(share.file("cli.txt"));
    EXPECT_NE(cli.find("RESULT ok"), std::string::npos) << cli;
    if (const size_t at = cli.find("RESULT"); at != std::string::npos)
        printf("command line: %s", cli.substr(at).c_str());
}

} // namespace
