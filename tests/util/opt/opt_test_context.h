// A context with an option of every type, a child object, and a log collector, shared by the
// option tests.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "util/audio/channel_layout.h"
#include "util/log.h"
#include "util/opt/opt.h"
#include "util/rational.h"

namespace opt_test {

struct ChildContext {
    const Class *cls;
    int depth;
    char *label;
};

struct TestContext {
    const Class *cls;
    unsigned state_flags;
    uint32_t flags;
    int num;
    int64_t num64;
    double dbl;
    float flt;
    char *str;
    Rational q;
    uint8_t *bin;
    int bin_size;
    Dictionary *dict;
    uint64_t u64;
    int size[2];
    int pix;
    int smp;
    Rational rate;
    int64_t dur;
    uint8_t color[4];
    int boolean;
    ChannelLayout layout;
    unsigned u32;
    int *ints;
    unsigned nb_ints;
    char **strs;
    unsigned nb_strs;
    int ro;
    int rt;
    int dep;
    ChildContext child;
    bool has_child;
};

extern const Class test_class;
extern const Class child_class;

// A context with its defaults applied (and freed at the end of the scope).
struct Fixture {
    TestContext ctx{};
    explicit Fixture(bool with_child = true)
    {
        ctx.cls = &test_class;
        ctx.child.cls = &child_class;
        ctx.has_child = with_child;
        opt_set_defaults(&ctx);
        opt_set_defaults(&ctx.child);
    }
    ~Fixture()
    {
        opt_free(&ctx);
        opt_free(&ctx.child);
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
    void *obj() { return &ctx; }
    // The option's value as text, or "(error N)".
    std::string get(const char *name, int search_flags = 0);
};

// Option tests see every message, whatever the global level.
struct LogCapture : zm::test::LogCapture {
    LogCapture() : zm::test::LogCapture({.max_level = zm::test::LogCaptureOptions::kEveryLevel}) {}
};

} // namespace opt_test
