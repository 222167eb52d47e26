// The request decoder's slice handling, control payloads, device discovery and device opening,
// against the emulated stateless device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codec/v4l2request/hevc_request_controls.h"
#include "codec/v4l2request/hevc_request_device.h"
#include "codec/v4l2request/hevc_request_slice.h"
#include "codec/v4l2request/request_devices.h"
#include "tests/fakes/fake_request.h"
#include "tests/support/log_capture.h"
#include "util/error.h"

using zm::fake::FakeRequestConfig;
using zm::fake::FakeRequestDevice;
using zm::test::LogCapture;
using zm::test::LogCaptureOptions;

namespace {

// The tests search the captured log for messages of differing severity, so both levels are opened
// fully; a message filtered out by either one would look like a message that was not logged.
LogCaptureOptions every_level()
{
    LogCaptureOptions o;
    o.max_level = LogCaptureOptions::kEveryLevel;
    o.set_level = LogCaptureOptions::kEveryLevel;
    return o;
}

// A picture description that is small but consistent: 64x48 luma samples, minimum coding blocks of
// 8 (1 << 3) and coding tree blocks of 16 (1 << (3 + 1)), so the picture is exactly 4 by 3 tree
// blocks. Transform blocks run from 4 to 16. Every field not set here stays zero, which leaves the
// optional tools, scaling lists among them, switched off until a test turns them on.
HevcSps small_sps(int bit_depth = 8, int chroma = 1)
{
    HevcSps s{};
    s.max_sub_layers = 1;
    s.chroma_format_idc = chroma;
    s.width = 64;
    s.height = 48;
    s.bit_depth_luma = s.bit_depth_chroma = bit_depth;
    s.log2_max_poc_lsb = 8;
    s.max_dec_pic_buffering[0] = 4;
    // The reorder count must stay below the picture buffer size for the parameter set to be valid
    // HEVC.
    s.max_num_reorder[0] = 2;
    s.log2_min_cb_size = 3;
    s.log2_diff_max_min_cb_size = 1;
    s.log2_min_tb_size = 2;
    s.log2_diff_max_min_tb_size = 2;
    return s;
}

// A slice unit: two NAL header bytes, `header` bytes of slice header, then `data`.
std::vector<uint8_t> slice_unit(size_t header, std::vector<uint8_t> data)
{
    // The type sits in bits 1 to 6 of the first byte: 0x26 >> 1 is 19, an IDR slice. The second
    // byte gives layer 0 and temporal id 0.
    std::vector<uint8_t> nal = {0x26, 0x01};
    // The filler has set bits on purpose: with all-zero slice data, a backward search for the stop
    // bit that ran on into the header would find one and wrongly succeed. It also holds no zero
    // bytes, so no emulation prevention pattern can form in the header.
    nal.insert(nal.end(), header, 0xAA);
    nal.insert(nal.end(), data.begin(), data.end());
    return nal;
}

// Points the device lookup at given nodes for the lifetime of the object. The variables belong to
// the whole process, so the destructor clears them even when a failed ASSERT leaves the test
// early; otherwise later tests would skip the scan too. It unsets them and does not restore
// earlier values.
struct ScopedEnv {
    ScopedEnv(const char *media, const char *video)
    {
        setenv(REQUEST_MEDIA_PATH_ENV, media, 1);
        setenv(REQUEST_VIDEO_PATH_ENV, video, 1);
    }
    ~ScopedEnv()
    {
        unsetenv(REQUEST_MEDIA_PATH_ENV);
        unsetenv(REQUEST_VIDEO_PATH_ENV);
    }
};

} // namespace

TEST(HevcRequestSlice, BitSizesOffsetsAndBadSlices)
{
    // Sizes and offsets count from the first byte of what is sent to the driver. The offset is
    // start code (3 bytes if present) plus NAL header (2) plus slice header, so 5 or 8 for a
    // 3-byte header. The bit size covers everything up to and including the stop bit: with 0x80
    // last, six full bytes and one bit give 49; with 0x40 the stop bit is one place lower, giving
    // 50. Frame mode keeps trailing zero bytes and counts whole bytes.
    struct Case {
        const char *what;
        size_t header;
        std::vector<uint8_t> data;
        int entry_points;
        bool frame_based, annex_b;
        int ret;
        // Compared only when the call returns 0, so the failing rows leave them at zero.
        uint32_t bit_size, offset;
    };
    const Case cases[] = {
        // Stop bit in the last byte: 0x80 is its only set bit.
        {"stop bit", 3, {0x12, 0x80}, 0, false, false, 0, (2 + 3 + 1) * 8 + 1, 5},
        {"trailing zeros skipped", 3, {0x12, 0x40, 0, 0}, 0, false, false, 0, (2 + 3 + 1) * 8 + 2, 5},
        {"cabac zero words skipped", 3, {0x12, 0x01, 0, 0, 3, 0, 0, 3}, 0, false, false, 0,
         (2 + 3 + 2) * 8, 5},
        {"frame mode counts bytes", 3, {0x12, 0x80, 0}, 0, true, false, 0, (2 + 3 + 3) * 8, 5},
        {"annex b adds the start code", 3, {0x80}, 0, false, true, 0, (3 + 2 + 3) * 8 + 1, 8},
        {"all-zero data", 3, {0, 0, 0}, 0, false, false, ERR_INVALIDDATA, 0, 0},
        {"no data after the header", 3, {}, 0, false, false, ERR_INVALIDDATA, 0, 0},
        {"256 entry points", 1, {0x80}, 256, false, false, 0, (2 + 1) * 8 + 1, 3},
        {"257 entry points", 1, {0x80}, 257, false, false, ERR_INVALIDDATA, 0, 0},
    };
    LogCapture log(every_level());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> nal = slice_unit(c.header, c.data);
        HevcSliceHeader sh{};
        // The parsed length leaves out the two NAL header bytes, and since the filler has no
        // emulation prevention bytes it equals the raw length.
        sh.header_rbsp_bytes = c.header;
        sh.num_entry_point_offsets = c.entry_points;
        HevcRequestSliceData out{};
        // Exactly the unit's bytes on the heap: a read before or after it is caught.
        std::vector<uint8_t> exact(nal);
        const int ret = hevc_request_slice_prepare(nullptr, exact.data(), exact.size(), &sh,
                                                   c.frame_based, c.annex_b, &out);
        EXPECT_EQ(ret, c.ret);
        if (ret == 0) {
            EXPECT_EQ(out.bit_size, c.bit_size);
            EXPECT_EQ(out.data_byte_offset, c.offset);
        }
    }
    // The capture spans the whole table, and only the last row can log this text. The row before
    // it is accepted, so the limit of 256 is inclusive.
    EXPECT_NE(log.text().find("Currently only 256 entry points are supported, but slice has 257 entry points."),
              std::string::npos);
}

TEST(HevcRequestSlice, StartCodeIsWrittenNotRead)
{
    const std::vector<uint8_t> nal = slice_unit(1, {0x80});
    for (bool annex_b : {false, true}) {
        // The buffer starts as 0xEE, so start code bytes that were merely skipped over would show
        // up in the comparison. The unit is 4 bytes, which makes the destination 4 or 7.
        std::vector<uint8_t> dst(hevc_request_slice_size(nal.size(), annex_b), 0xEE);
        ASSERT_EQ(hevc_request_slice_write(dst.data(), nal.data(), nal.size(), annex_b), dst.size());
        std::vector<uint8_t> want = annex_b ? std::vector<uint8_t>{0, 0, 1} : std::vector<uint8_t>{};
        want.insert(want.end(), nal.begin(), nal.end());
        EXPECT_EQ(dst, want);
    }
}

TEST(HevcRequestControls, ScalingListsInRasterOrderAndDefaults)
{
    // With scaling lists disabled the fill returns 0 but still writes the matrix, using the flat
    // factor 16. The caller can therefore tell that the control is not needed without ever holding
    // uninitialised values.
    HevcSps sps = small_sps();
    HevcPps pps{};
    v4l2_ctrl_hevc_scaling_matrix m;
    EXPECT_EQ(hevc_request_fill_scaling(&sps, &pps, &m), 0);
    EXPECT_EQ(m.scaling_list_8x8[0][0], 16);

    sps.scaling_list_enabled = 1;
    sps.scaling_list_data_present = 1;
    // Each coefficient is its own position in coded order, so the expected raster table below
    // reads directly as the scan order.
    for (int i = 0; i < 16; i++)
        sps.scaling_list.list4[0][i] = uint8_t(i);
    for (int i = 0; i < 64; i++)
        sps.scaling_list.list8[2][i] = uint8_t(100 + i);
    // There are only two 32x32 matrices, so index 1 is the last one.
    sps.scaling_list.dc32[1] = 77;
    ASSERT_EQ(hevc_request_fill_scaling(&sps, &pps, &m), 1);
    // Up-right diagonal: coded 1 is the one below the corner, coded 2 the one right of it.
    const uint8_t raster4[16] = {0, 2, 5, 9, 1, 4, 8, 12, 3, 7, 11, 14, 6, 10, 13, 15};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m.scaling_list_4x4[0][i], raster4[i]) << i;
    // The 8x8 lists follow the same diagonal with 8 entries a row: coded 1 (value 101) lands at
    // raster 8, the start of the second row, and coded 2 (102) at raster 1. The last coefficient
    // keeps its place, 100 + 63 = 163.
    EXPECT_EQ(m.scaling_list_8x8[2][0], 100);
    EXPECT_EQ(m.scaling_list_8x8[2][8], 101);
    EXPECT_EQ(m.scaling_list_8x8[2][1], 102);
    EXPECT_EQ(m.scaling_list_8x8[2][63], 163);
    EXPECT_EQ(m.scaling_list_dc_coef_32x32[1], 77);

    // Enabled without data: the standard tables (the 8x8 intra default starts at 16, ends at 115).
    sps.scaling_list_data_present = 0;
    ASSERT_EQ(hevc_request_fill_scaling(&sps, &pps, &m), 1);
    // The lists written above are still in the struct, with matrix 0 left at zero, so reading them
    // would give 0 here. The flat fill would also give 16, which is why the far corner is checked
    // as well.
    EXPECT_EQ(m.scaling_list_8x8[0][0], 16);
    EXPECT_EQ(m.scaling_list_8x8[0][63], 115);
}

TEST(HevcRequestControls, DecodeParametersNameReferencesByTimestamp)
{
    // Front end references are picture buffer slots, while the driver wants indices into a packed
    // array of entries. The decode parameters build that array and fill the slot-to-entry map,
    // which the slice parameters then need, so the two calls must run in this order.
    HevcFrontEnd fe;
    hevc_frontend_init(&fe);
    // Slot 0: the current picture; slots 2 and 5 short-term references, 7 long-term, 3 unused.
    fe.refs.slot = 0;
    fe.refs.poc = 8;
    fe.refs.irap = 0;
    // The second value of a picture is its id, which comes out unchanged as the timestamp the
    // driver uses to find the reference's buffer.
    auto put = [&](int slot, int64_t id, int poc, int mark) {
        fe.dpb.pics[slot] = {1, id, poc, mark, 0, 0, 0};
    };
    // The current picture is itself marked as a short-term reference, yet it must not be listed
    // among its own references. That is why three entries are expected below and not four.
    put(0, 9000, 8, HEVC_REF_SHORT);
    put(2, 5000, 4, HEVC_REF_SHORT);
    put(3, 6000, 6, HEVC_REF_NONE);
    put(5, 7000, 12, HEVC_REF_SHORT);
    put(7, 1000, 0, HEVC_REF_LONG);
    fe.refs.num_st_curr_before = 1;
    fe.refs.st_curr_before[0] = 2;
    fe.refs.num_st_curr_after = 1;
    fe.refs.st_curr_after[0] = 5;
    fe.refs.num_lt_curr = 1;
    fe.refs.lt_curr[0] = 7;
    v4l2_ctrl_hevc_decode_params dp;
    // One element per slot; -1 means that the slot has no entry, as for the current picture and
    // the unused slot 3.
    int index[HEVC_DPB_SLOTS];
    hevc_request_fill_decode_params(&fe, &dp, index);
    ASSERT_EQ(dp.num_active_dpb_entries, 3);
    EXPECT_EQ(dp.pic_order_cnt_val, 8);
    EXPECT_EQ(index[0], -1);
    EXPECT_EQ(index[3], -1);
    // Entries are looked up through the map, so the test does not depend on the order in which
    // slots are packed.
    EXPECT_EQ(dp.dpb[index[2]].timestamp, 5000u);
    EXPECT_EQ(dp.dpb[index[5]].pic_order_cnt_val, 12);
    EXPECT_EQ(dp.dpb[index[7]].flags, V4L2_HEVC_DPB_ENTRY_LONG_TERM_REFERENCE);
    // The reference sets must be translated as well: slot 2 turns into whichever entry holds it,
    // not the number 2.
    EXPECT_EQ(dp.poc_st_curr_before[0], index[2]);
    EXPECT_EQ(dp.poc_st_curr_after[0], index[5]);
    EXPECT_EQ(dp.poc_lt_curr[0], index[7]);

    fe.sh.slice_type = HEVC_SLICE_B;
    fe.sh.num_ref_idx_active[0] = 2;
    fe.sh.num_ref_idx_active[1] = 1;
    // HEVC allows 1 to 5 merge candidates; this is the top of that range.
    fe.sh.max_num_merge_cand = 5;
    fe.ref_lists[0][0] = 2;
    fe.ref_lists[0][1] = 5;
    fe.ref_lists[1][0] = 5;
    v4l2_ctrl_hevc_slice_params sp;
    // The pair is the bit size and byte offset that slice preparation produces, and both must
    // arrive unchanged.
    hevc_request_fill_slice(&fe, index, {123, 7}, &sp);
    EXPECT_EQ(sp.bit_size, 123u);
    EXPECT_EQ(sp.data_byte_offset, 7u);
    // The control stores the active count less one, so two active references become 1.
    EXPECT_EQ(sp.num_ref_idx_l0_active_minus1, 1);
    EXPECT_EQ(sp.ref_idx_l0[0], index[2]);
    EXPECT_EQ(sp.ref_idx_l0[1], index[5]);
    // Slot 5 is in both lists and must resolve to the same entry in each.
    EXPECT_EQ(sp.ref_idx_l1[0], index[5]);
    EXPECT_EQ(sp.slice_pic_order_cnt, 8);
}

TEST(HevcRequestDevices, ScanFindsRequestCapableFormats)
{
    // Each row departs from a usable device in one respect, so the expected message shows which
    // check turned the device down.
    struct Case {
        const char *what;
        FakeRequestConfig config;
        int ret;
        const char *message;
    };
    FakeRequestConfig plain;
    FakeRequestConfig no_requests;
    // Only memory mapping is offered, bit 0x1, which is the value the message reports.
    no_requests.buf_caps = V4L2_BUF_CAP_SUPPORTS_MMAP;
    FakeRequestConfig no_m2m;
    // V4L2_CAP_DEVICE_CAPS stays set in these rows because it marks the per-node capabilities as
    // valid; only the capability under test is dropped.
    no_m2m.caps = V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    FakeRequestConfig no_streaming;
    no_streaming.caps = V4L2_CAP_VIDEO_M2M_MPLANE | V4L2_CAP_DEVICE_CAPS;
    FakeRequestConfig info_fails;
    info_fails.device_info_fails = true;
    FakeRequestConfig no_intf;
    no_intf.no_interfaces = true;
    FakeRequestConfig other_format;
    other_format.coded_formats = {V4L2_PIX_FMT_H264_SLICE};
    FakeRequestConfig single_plane;
    single_plane.caps = V4L2_CAP_VIDEO_M2M | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    // In the log, pix 0x35363253 is the code S265 read from its lowest byte up (0x53 is S). Type
    // 10 is the multi-planar output queue and type 2 the single-planar one.
    const Case cases[] = {
        {"found", plain, 0, "Adding: /dev/media0,/dev/video0 pix=0x35363253, type=10"},
        {"single plane", single_plane, 0, "type=2"},
        {"no request support", no_requests, -ENODEV, "Buf caps 0x1 insufficient"},
        {"no mem2mem", no_m2m, -ENODEV, "missing required mem2mem capability"},
        {"no streaming", no_streaming, -ENODEV, "missing required streaming capability"},
        {"device info fails", info_fails, -ENODEV, "get media device info failed"},
        {"no interfaces", no_intf, -ENODEV, "media device has no interfaces"},
        {"other format", other_format, -ENODEV, "Failed to find a device for S265"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each row keeps a message of an earlier row from satisfying this one.
        LogCapture log(every_level());
        FakeRequestDevice fake(c.config);
        RequestDevice dev;
        EXPECT_EQ(request_device_find(nullptr, V4L2_PIX_FMT_HEVC_SLICE, &dev), c.ret);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        // A device that works but codes another format ends with a message naming the wanted
        // format, so that row is left out of the check for finding no devices at all.
        if (c.ret == -ENODEV && std::string(c.what) != "other format")
            EXPECT_NE(log.text().find("Failed to find any V4L2 devices"), std::string::npos);
        // The result names the device by its paths, so even a successful search must close
        // whatever it opened.
        EXPECT_EQ(fake.stats().open_fds, 0);
    }
}

TEST(HevcRequestDevices, EnvironmentOverrideSkipsTheScan)
{
    FakeRequestConfig config;
    // The nodes differ from the /dev/media0 and /dev/video0 of the default device, so a result
    // taken from defaults would be noticed.
    config.media_node = "/dev/media7";
    config.video_node = "/dev/video9";
    config.no_interfaces = true; // a scan would find nothing
    FakeRequestDevice fake(config);
    LogCapture log(every_level());
    ScopedEnv env("/dev/media7", "/dev/video9");
    RequestDevice dev;
    ASSERT_EQ(request_device_find(nullptr, V4L2_PIX_FMT_HEVC_SLICE, &dev), 0);
    EXPECT_EQ(dev.media_path, "/dev/media7");
    EXPECT_EQ(dev.video_path, "/dev/video9");
    // The environment gives only the paths; the queue type still has to be worked out for the
    // named device.
    EXPECT_EQ(dev.type, uint32_t(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE));
    EXPECT_NE(log.text().find("Media/video device env overrides found: /dev/media7,/dev/video9"),
              std::string::npos);
    EXPECT_EQ(fake.stats().open_fds, 0);
}

TEST(HevcRequestDevice, OpensProbesAndChoosesModes)
{
    using Controls = std::vector<zm::fake::FakeRequestControl>;
    // Returns the default controls with one of them edited. The callback changes the entry and
    // returns true to keep it, or returns false to drop it. The callbacks below use the comma
    // operator: the assignments run first and true is the value returned.
    auto with = [](uint32_t id, auto change) {
        Controls list = FakeRequestConfig::default_controls();
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->id == id) {
                if (!change(*it))
                    list.erase(it);
                // Erasing invalidates the iterator, so the loop has to end here before it is
                // advanced.
                break;
            }
        return list;
    };
    struct Case {
        const char *what;
        Controls controls;
        int ret;
        const char *message;
        // Follows the slice control's first dimension: an array of 64 gives 64, a control that is
        // no array gives 1, and a missing control gives -1, which still opens.
        int max_slices;
        bool annex_b, frame_based, scaling;
    };
    // Two kinds of failure are kept apart. A mode or start code outside the known values gives
    // -EINVAL, while a required control that is missing or has another size gives ERR_INVALIDDATA.
    // The size message prints the control id in decimal: 10750608 is 0xa40a90, the one just before
    // the PPS control 0xa40a91.
    const Case cases[] = {
        {"current layout", FakeRequestConfig::default_controls(), 0, "probed successfully", 64, true,
         false, true},
        {"frame-based only", with(V4L2_CID_STATELESS_HEVC_DECODE_MODE,
                                  [](auto &c) { return c.minimum = c.maximum = 1, true; }),
         0, "Max slices 64", 64, true, true, true},
        {"no start code", with(V4L2_CID_STATELESS_HEVC_START_CODE,
                               [](auto &c) { return c.maximum = 0, true; }),
         0, "Entry point offsets 1, has scaling_matrix 1", 64, false, false, true},
        {"plain slice control", with(V4L2_CID_STATELESS_HEVC_SLICE_PARAMS,
                                     [](auto &c) { return c.dims0 = 0, true; }),
         0, "Max slices 1", 1, true, false, true},
        {"no slice control", with(V4L2_CID_STATELESS_HEVC_SLICE_PARAMS, [](auto &) { return false; }),
         0, "Max slices -1", -1, true, false, true},
        {"no scaling matrix", with(V4L2_CID_STATELESS_HEVC_SCALING_MATRIX, [](auto &) { return false; }),
         0, "has scaling_matrix 0", 64, true, false, false},
        {"decode mode out of range", with(V4L2_CID_STATELESS_HEVC_DECODE_MODE,
                                          [](auto &c) { return c.minimum = c.maximum = 5, true; }),
         -EINVAL, "unsupported decode mode", 0, false, false, false},
        {"start code out of range", with(V4L2_CID_STATELESS_HEVC_START_CODE,
                                         [](auto &c) { return c.minimum = c.maximum = 5, true; }),
         -EINVAL, "unsupported start code", 0, false, false, false},
        {"old SPS size", with(V4L2_CID_STATELESS_HEVC_SPS, [](auto &c) { return c.elem_size = 32, true; }),
         ERR_INVALIDDATA, "Probed V4 control 10750608 size mismatch 32 != 40", 0, false, false, false},
        {"no PPS", with(V4L2_CID_STATELESS_HEVC_PPS, [](auto &) { return false; }), ERR_INVALIDDATA,
         "Probed V4 control 0xa40a91 missing", 0, false, false, false},
    };
    const HevcSps sps = small_sps();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeRequestConfig config;
        config.controls = c.controls;
        FakeRequestDevice fake(config);
        LogCapture log(every_level());
        HevcRequestDevice d;
        ASSERT_EQ(hevc_request_device_open(nullptr, &sps, &d), c.ret);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        if (c.ret == 0) {
            EXPECT_EQ(d.max_slices, c.max_slices);
            EXPECT_EQ(d.annex_b, c.annex_b);
            EXPECT_EQ(d.decode_mode == HEVC_REQUEST_FRAME_BASED, c.frame_based);
            EXPECT_EQ(d.has_scaling_matrix, c.scaling);
            // Without a dma-buf allocator (none is emulated here) the driver's buffers, which never grow.
            EXPECT_EQ(d.src_size, d.dmabuf_sources ? hevc_request_source_size(64, 48, 8) / 4
                                                   : size_t(262144));
            // Opening is expected to leave a complete SPS payload on the device, not just to query
            // the control's size.
            EXPECT_EQ(fake.control(V4L2_CID_STATELESS_HEVC_SPS).size(), sizeof(v4l2_ctrl_hevc_sps));
            // Only a successful open is closed here. A failed one has to release its own
            // descriptors, and the count after this block checks both paths.
            hevc_request_device_close(&d);
        } else if (c.ret == ERR_INVALIDDATA) {
            EXPECT_NE(log.text().find("No HEVC version probed successfully"), std::string::npos);
        }
        EXPECT_EQ(fake.stats().open_fds, 0);
    }
}

TEST(HevcRequestDevice, RefusesWhatItCannotDecode)
{
    FakeRequestDevice fake;
    LogCapture log(every_level());
    // Shared by both attempts without a close between them, since neither open succeeds.
    HevcRequestDevice d;
    const HevcSps chroma422 = small_sps(8, 2);
    EXPECT_EQ(hevc_request_device_open(nullptr, &chroma422, &d), ERR_PATCHWELCOME);
    EXPECT_NE(log.text().find("chroma_format_idc(2) != 1: Not implemented"), std::string::npos);
    const HevcSps twelve = small_sps(12);
    EXPECT_EQ(hevc_request_device_open(nullptr, &twelve, &d), ERR_PATCHWELCOME);
    EXPECT_NE(log.text().find("Bit depth Y:12 C:12: Not implemented"), std::string::npos);
    EXPECT_EQ(fake.stats().open_fds, 0);
}

TEST(HevcRequestDevice, SourceSizeFollowsThePictureSize)
{
    // Small pictures get three quarters of a byte per luma sample plus 16384 bytes of overhead:
    // 230400 + 16384 = 246784.
    EXPECT_EQ(hevc_request_source_size(640, 480, 8), size_t(640 * 480 * 3 / 4 + 16384));
    // Between the two rates: without the overhead this is 737280, where 1280x1024 would give
    // 983040 at three quarters and 491520 at three eighths.
    EXPECT_EQ(hevc_request_source_size(1280, 1024, 8), size_t(753664));
    EXPECT_EQ(hevc_request_source_size(1920, 1088, 8), size_t(1920 * 1088 * 3 / 8 + 16384));
    // Each bit above 8 adds an eighth of the picture part only, not of the overhead: 783360 +
    // 783360 * 2 / 8 + 16384 = 995584.
    EXPECT_EQ(hevc_request_source_size(1920, 1088, 10),
              size_t(1920 * 1088 * 3 / 8 + 16384 + 1920 * 1088 * 3 / 8 * 2 / 8));
}
