/*
 * Checks which pixel format a decoder picks when its codec offers CUDA, and what device setup
 * returns and logs when it gets no device. The fixture allocates a codec context for a made-up
 * codec and stores the Decoder in the context's opaque, which is how dec_get_format, given only
 * the context, reaches the hwaccel fields. Within a test one Decoder serves all the calls, so a
 * setting carries over to the next step unless it is reset.
 */
#include "tools/decode/decoder_hw.h"

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "tests/tools/log_capture.h"
#include "tools/decode/decoder.h"
#include "tools/input/input_file.h"
#include "util/hw/hwcontext.h"
#include "util/pixfmt/pixfmt.h"

namespace {

const CodecHWConfig kCudaConfig = {PIX_FMT_CUDA, HW_CONFIG_METHOD_HW_DEVICE_CTX, HWDEVICE_TYPE_CUDA,
                                   nullptr};
// The null ends the list, so the codec offers CUDA and nothing else.
const CodecHWConfig *const kConfigs[] = {&kCudaConfig, nullptr};

Codec hw_codec()
{
    Codec c{};
    c.name = "zmtest_hwdec";
    c.type = 0;
    c.is_decoder = 1;
    c.hw_configs = kConfigs;
    return c;
}

class DecoderHwTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dp.av_class = &decoder_class;
        dp.hwaccel_pix_fmt = -1;
        dp.dec_ctx = codec_context_alloc(&codec);
        ASSERT_NE(dp.dec_ctx, nullptr);
        dp.dec_ctx->opaque = &dp;
    }
    void TearDown() override { codec_context_free(&dp.dec_ctx); }

    Codec codec = hw_codec();
    Decoder dp{};
};

TEST_F(DecoderHwTest, NegotiationTakesHardwareOnlyWhenAsked)
{
    const int fmts[] = {PIX_FMT_CUDA, PIX_FMT_YUV420P, -1};
    struct Case {
        int mode, type, want;
    } cases[] = {
        {HWACCEL_NONE, HWDEVICE_TYPE_NONE, PIX_FMT_YUV420P},
        {HWACCEL_GENERIC, HWDEVICE_TYPE_CUDA, PIX_FMT_CUDA},
        {HWACCEL_GENERIC, HWDEVICE_TYPE_VAAPI, PIX_FMT_YUV420P},
    };
    for (const Case &c : cases) {
        dp.hwaccel_mode = c.mode;
        dp.hwaccel_device_type = c.type;
        // The CUDA case leaves its format here, and the VAAPI case after it expects to find -1.
        dp.hwaccel_pix_fmt = -1;
        EXPECT_EQ(dec_get_format(dp.dec_ctx, fmts), c.want) << c.mode << " " << c.type;
        EXPECT_EQ(dp.hwaccel_pix_fmt, c.want == PIX_FMT_CUDA ? PIX_FMT_CUDA : -1);
    }
    const int only_hw[] = {PIX_FMT_CUDA, -1};
    dp.hwaccel_mode = HWACCEL_NONE;
    EXPECT_EQ(dec_get_format(dp.dec_ctx, only_hw), -1);
}

TEST_F(DecoderHwTest, DeviceSetupFailures)
{
    {
        LogCapture log;
        // Finding no device is no error in automatic mode: the call returns 0 and turns the mode
        // into HWACCEL_NONE, so the next block has to set the mode again.
        dp.hwaccel_mode = HWACCEL_AUTO;
        EXPECT_EQ(dec_hw_setup(&dp, nullptr), 0);
        EXPECT_EQ(dp.hwaccel_mode, HWACCEL_NONE);
        EXPECT_NE(log.str().find("Auto hwaccel disabled: no device found.\n"), std::string::npos)
            << log.str();
    }
    {
        LogCapture log;
        dp.hwaccel_mode = HWACCEL_GENERIC;
        dp.hwaccel_device_type = HWDEVICE_TYPE_CUDA;
        EXPECT_LT(dec_hw_setup(&dp, nullptr), 0);
        EXPECT_NE(log.str().find("Hardware device setup failed for decoder: "), std::string::npos)
            << log.str();
    }
    {
        LogCapture log;
        // The mode is still HWACCEL_GENERIC from the block before; only the device type changes,
        // to one the codec has no config for.
        dp.hwaccel_device_type = HWDEVICE_TYPE_VAAPI;
        EXPECT_EQ(dec_hw_setup(&dp, nullptr), -EINVAL);
        EXPECT_NE(log.str().find("No device available for decoder: device type vaapi needed for "
                                 "codec zmtest_hwdec.\n"),
                  std::string::npos)
            << log.str();
    }
    EXPECT_EQ(dec_hw_setup(&dp, "nosuchdevice"), -EINVAL);
    EXPECT_EQ(dp.dec_ctx->hw_device_ctx, nullptr);
}

} // namespace
