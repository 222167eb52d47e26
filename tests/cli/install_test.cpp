// The install rules: `cmake --install` puts the program and its manual page, written from the
// program's own help text, under the prefix.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::read_file;
using zm::test::run_zembra;
using zm::test::TempDir;

// Standard output of a shell command and its exit status.
std::string shell(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

TEST(Install, ProgramAndManualPageGoUnderThePrefix)
{
    TempDir prefix;
    int status = 0;
    const std::string log = shell(std::string("'") + ZM_CMAKE_COMMAND + "' --install '" +
                                      ZM_BUILD_DIR + "' --prefix '" + prefix.path() + "' 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << log;

    const std::string program = prefix.file("bin/zembra");
#ifdef ZM_TEST_EMULATED
    EXPECT_FALSE(read_file(program).empty()); // a program for another machine: not run here
#else
    status = std::system(("'" + program + "' -hide_banner -version >/dev/null 2>&1").c_str());
    EXPECT_EQ(status, 0);
#endif

    const std::string page = read_file(prefix.file("share/man/man1/zembra.1"));
    ASSERT_EQ(page.rfind(".TH ZEMBRA 1 ", 0), 0u) << page.substr(0, 200);
    // Every option the help lists is on the page, hyphens escaped for roff.
    const std::string help = run_zembra({"-hide_banner", "-h", "full"}).out;
    EXPECT_NE(help.find("-readrate <speed>"), std::string::npos);
    EXPECT_NE(page.find("\\-readrate <speed>"), std::string::npos);

    if (std::system("command -v man >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "man is not installed: the page is not rendered";
    const std::string shown =
        shell("MANWIDTH=120 man -l '" + prefix.file("share/man/man1/zembra.1") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("-readrate <speed>"), std::string::npos) << shown.substr(0, 500);
    EXPECT_NE(shown.find("EXIT STATUS"), std::string::npos);
    EXPECT_EQ(shown.find("warning"), std::string::npos) << shown.substr(0, 500);
}

} // namespace
