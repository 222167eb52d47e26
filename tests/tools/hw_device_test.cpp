/*
 * Checks the global registry of hardware devices: how a specification string becomes a named
 * entry, how entries are found by name or type, and which one filters get. The fixture empties the
 * registry after each test, because generated names such as drm0 and the device count in the log
 * depend on what is already registered.
 */
#include "tools/hw_device.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"
#include "util/buffer/buffer.h"
#include "util/hw/hwcontext.h"
#include "util/hw/hwcontext_drm.h"

namespace {

using zm::test::LogCapture;

struct Registry : ::testing::Test {
    void TearDown() override { hw_device_free_all(); }
};

TEST_F(Registry, GeneratedNamesCountUp)
{
    HWDevice *a = nullptr, *b = nullptr;
    ASSERT_EQ(hw_device_init_from_string("drm", &a), 0);
    ASSERT_EQ(hw_device_init_from_string("drm", &b), 0);
    EXPECT_STREQ(a->name, "drm0");
    EXPECT_STREQ(b->name, "drm1");
    EXPECT_EQ(a->type, hwdevice_find_type_by_name("drm"));
    EXPECT_EQ(hw_device_get_by_name("drm1"), b);
    EXPECT_EQ(hw_device_get_by_type(a->type), nullptr) << "two of a type is ambiguous";
}

// The reason is the text that follows the quoted specification in the log line.
struct BadSpec {
    const char *spec;
    const char *reason;
};

TEST_F(Registry, InvalidSpecificationsSayWhy)
{
    // Makes "drm=a" in the table a duplicate, and is the one device that may remain at the end.
    ASSERT_EQ(hw_device_init_from_string("drm=a", nullptr), 0);
    const BadSpec cases[] = {
        {"drm=a", "named device already exists"},
        {"nonesuch", "unknown device type"},
        {"drm=c@b", "invalid source device name"},
        {"drm=d:/dev/dri/none,novalue", "failed to parse options"},
        {"drm=e,novalue", "failed to parse options"},
    };
    for (const BadSpec &c : cases) {
        LogCapture log;
        EXPECT_EQ(hw_device_init_from_string(c.spec, nullptr), -EINVAL) << c.spec;
        EXPECT_EQ(log.count(std::string("Invalid device specification \"") + c.spec + "\": " +
                            c.reason + "\n"),
                  1)
            << log.text();
    }
    // Lookup by type gives null when two devices share the type, so a result here shows that no
    // failed specification left a second drm device behind.
    EXPECT_NE(hw_device_get_by_type(hwdevice_find_type_by_name("drm")), nullptr);
}

TEST_F(Registry, CreationFailureOfANonDrmNode)
{
    LogCapture log;
    // /dev/null exists but does not answer as a DRM node. The -22 in the second message is
    // -EINVAL.
    EXPECT_EQ(hw_device_init_from_string("drm:/dev/null", nullptr), -EINVAL);
    EXPECT_EQ(log.count("Failed to get version information from /dev/null: probably not a DRM "
                        "device?\n"),
              1)
        << log.text();
    EXPECT_EQ(log.count("Device creation failed: -22.\n"), 1) << log.text();
    EXPECT_EQ(hw_device_get_by_name("drm0"), nullptr);
}

TEST_F(Registry, DerivedFromAnExistingDeviceOfTheSameType)
{
    HWDevice *src = nullptr, *derived = nullptr;
    ASSERT_EQ(hw_device_init_from_string("drm=src,v4l2fmts=NV12", &src), 0);
    ASSERT_EQ(hw_device_init_from_string("drm=copy@src", &derived), 0);
    // Deriving within one type makes a second named entry for the same underlying device, so the
    // data pointers match.
    EXPECT_EQ(derived->device_ref->data, src->device_ref->data);
}

TEST_F(Registry, FiltersGetTheNewestDeviceWithAWarning)
{
    EXPECT_EQ(hw_device_for_filter(), nullptr);
    HWDevice *newest = nullptr;
    ASSERT_EQ(hw_device_init_from_type(hwdevice_find_type_by_name("drm"), nullptr, nullptr), 0);
    ASSERT_EQ(hw_device_init_from_type(hwdevice_find_type_by_name("drm"), nullptr, &newest), 0);
    LogCapture log;
    EXPECT_EQ(hw_device_for_filter(), newest->device_ref);
    EXPECT_EQ(log.count("There are 2 hardware devices. device drm1 of type drm is picked for "
                        "filters by default. Set hardware device explicitly with the "
                        "filter_hw_device option if device drm1 is not usable for filters.\n"),
              1)
        << log.text();

    // An unknown name is refused without using up the choice. The first valid name is final: drm1
    // is refused after drm0, although it exists.
    EXPECT_EQ(hw_device_set_filter_device("drm7"), -EINVAL);
    EXPECT_EQ(hw_device_set_filter_device("drm0"), 0);
    EXPECT_EQ(hw_device_set_filter_device("drm1"), -EINVAL);
    EXPECT_EQ(hw_device_for_filter(), hw_device_get_by_name("drm0")->device_ref);
}

} // namespace
