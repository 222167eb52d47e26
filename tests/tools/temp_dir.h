// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class TempDir {
  public:
    TempDir()
    {
        char tmpl[] = "/tmp/zm_tools_XXXXXX";
        if (mkdtemp(tmpl))
            path_ = tmpl;
        EXPECT_FALSE(path_.empty());
    }
    ~TempDir()
    {
        if (!path_.empty())
            EXPECT_EQ(system(("rm -rf '" + path_ + "'").c_str()), 0);
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};
