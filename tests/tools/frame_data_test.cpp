#include "tools/frame_data.h"

#include <gtest/gtest.h>

#include "codec/codec_par.h"
#include "codec/packet.h"
#include "util/frame.h"
#include "util/timestamp.h"

namespace {

TEST(FrameData, PrivateCopyOwnsItsEncoderParameters)
{
    AVPacket *a = packet_alloc();
    ASSERT_EQ(packet_new(a, 4), 0);
    FrameData *fd = packet_data(a);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->dec_pts, NOPTS);
    fd->par_enc = codec_parameters_alloc();
    fd->par_enc->sample_rate = 8000;
    fd->dts_est = 5;

    AVPacket *b = packet_alloc();
    ASSERT_EQ(packet_ref(b, a), 0);
    EXPECT_EQ(packet_data_c(b), fd); // shared until someone changes it
    FrameData *mine = packet_data(b);
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(mine, fd);
    EXPECT_EQ(mine->dts_est, 5);
    ASSERT_NE(mine->par_enc, nullptr);
    EXPECT_NE(mine->par_enc, fd->par_enc);
    EXPECT_EQ(mine->par_enc->sample_rate, 8000);

    // A frame takes the record by reference, as the decoder's opaque copy does.
    DORadav *f = frame_alloc();
    f->opaque_ref = buffer_ref(b->opaque_ref);
    EXPECT_EQ(frame_data_c(f), mine);
    packet_free(&a);
    packet_free(&b);
    EXPECT_EQ(frame_data(f), mine); // the last reference is private already
    frame_free(&f);
}

} // namespace
