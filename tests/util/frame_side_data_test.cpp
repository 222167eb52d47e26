/*
 * Checks the array of side data entries: how the type's properties and the insertion flags decide
 * whether a new entry is appended, replaces an old one or is refused, and who owns the buffer
 * afterwards. SideDataArray holds the array pointer and its count, which the calls update
 * together, and frees them when a test ends. Removal does not keep the order, so entries are
 * looked up by type except where a test checks positions.
 */
#include "util/frame_side_data.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "util/buffer/buffer.h"
#include "util/dict.h"

namespace {

// An array as frames, decoders and links keep it, freed on scope exit.
struct SideDataArray {
    FrameSideData **arr = nullptr;
    int n = 0;
    ~SideDataArray() { side_data_free(&arr, &n); }
    FrameSideData *add_new(int type, size_t size, unsigned flags = 0)
    {
        return side_data_new(&arr, &n, type, size, flags);
    }
    int count(int type) const
    {
        int c = 0;
        for (int i = 0; i < n; i++)
            c += arr[i]->type == type;
        return c;
    }
};

TEST(FrameSideData, DescriptorsAndNames)
{
    EXPECT_STREQ(frame_side_data_name(FRAME_DATA_PANSCAN), "PanScan");
    EXPECT_STREQ(frame_side_data_name(FRAME_DATA_SEI_UNREGISTERED),
                 "H.26[45] User Data Unregistered SEI message");
    EXPECT_STREQ(frame_side_data_name(36), "RAW camera color parameters");
    // 36 is the highest type with a name, and the next number gives null instead of reading past
    // the table.
    EXPECT_EQ(frame_side_data_name(37), nullptr);
    EXPECT_EQ(side_data_desc(-1), nullptr);
    EXPECT_EQ(side_data_desc(FRAME_DATA_MASTERING_DISPLAY_METADATA)->props,
              SD_PROP_GLOBAL | SD_PROP_COLOR_DEPENDENT);
    int multi = 0;
    // The result is used unchecked, so every type below FRAME_DATA_NB needs a descriptor. Just one
    // may occur several times; the insertion cases below rely on FRAME_DATA_SEI_UNREGISTERED being
    // it.
    for (int t = 0; t < FRAME_DATA_NB; t++)
        multi += (side_data_desc(t)->props & SD_PROP_MULTI) != 0;
    EXPECT_EQ(multi, 1);
}

// second_flags applies to the second insertion of the same type, and entries_after counts entries
// of that type only.
struct InsertCase {
    const char *what;
    int type;
    unsigned second_flags;
    bool second_succeeds;
    int entries_after;
};

TEST(FrameSideData, InsertionRules)
{
    const InsertCase cases[] = {
        {"multi type appends", FRAME_DATA_SEI_UNREGISTERED, 0, true, 2},
        {"unique type without replace fails", FRAME_DATA_STEREO3D, 0, false, 1},
        {"replace keeps one entry", FRAME_DATA_STEREO3D, SD_REPLACE, true, 1},
        {"unique removes first", FRAME_DATA_STEREO3D, SD_UNIQUE, true, 1},
        {"unique on a multi type leaves one", FRAME_DATA_SEI_UNREGISTERED, SD_UNIQUE, true, 1},
        {"type without descriptor is single", 99, 0, false, 1},
    };
    for (const auto &c : cases) {
        SideDataArray sd;
        // An unrelated entry comes first, so the rules are tested on an array that also holds
        // another type.
        ASSERT_NE(sd.add_new(FRAME_DATA_AFD, 1), nullptr);
        ASSERT_NE(sd.add_new(c.type, 4), nullptr) << c.what;
        FrameSideData *second = sd.add_new(c.type, 8, c.second_flags);
        EXPECT_EQ(second != nullptr, c.second_succeeds) << c.what;
        EXPECT_EQ(sd.count(c.type), c.entries_after) << c.what;
        // The first insertion had 4 bytes, so a size of 8 proves that the returned entry describes
        // the new data.
        if (second) {
            EXPECT_EQ(second->size, 8u) << c.what;
        }
    }
}

TEST(FrameSideData, ReplaceKeepsThePositionAndDropsMetadata)
{
    SideDataArray sd;
    sd.add_new(FRAME_DATA_AFD, 1);
    FrameSideData *first = sd.add_new(FRAME_DATA_DISPLAYMATRIX, 36);
    sd.add_new(FRAME_DATA_VIEW_ID, 4);
    dict_set(&first->metadata, "k", "v", 0);
    // Replacing refills the existing entry in place, so pointers to it stay valid and it keeps
    // index 1. Its size goes from 36 to 12 and the old metadata is dropped.
    FrameSideData *again = sd.add_new(FRAME_DATA_DISPLAYMATRIX, 12, SD_REPLACE);
    EXPECT_EQ(again, first);
    EXPECT_EQ(sd.arr[1], first);
    EXPECT_EQ(first->size, 12u);
    EXPECT_EQ(first->metadata, nullptr);
}

TEST(FrameSideData, AddTakesOverOrReferences)
{
    SideDataArray sd;
    BufferRef *buf = buffer_allocz(16);
    // Without SD_NEW_REF the entry takes the caller's reference and clears the pointer.
    FrameSideData *entry = side_data_add(&sd.arr, &sd.n, FRAME_DATA_ICC_PROFILE, &buf, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(buf, nullptr);

    BufferRef *mine = buffer_allocz(4);
    // With SD_NEW_REF the caller keeps its reference and the entry gets a second one to the same
    // block.
    entry = side_data_add(&sd.arr, &sd.n, FRAME_DATA_VIEW_ID, &mine, SD_NEW_REF);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(entry->buf->buffer, mine->buffer);

    // A refused insertion leaves the caller's reference with the caller.
    EXPECT_EQ(side_data_add(&sd.arr, &sd.n, FRAME_DATA_VIEW_ID, &mine, 0), nullptr);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(av_buffer_get_ref_count(mine), 2);
    // The count must still be 2, for mine and the stored entry; a reference taken for the refused
    // entry would make it 3.
    EXPECT_EQ(side_data_add(&sd.arr, &sd.n, FRAME_DATA_VIEW_ID, &mine, SD_NEW_REF), nullptr);
    EXPECT_EQ(av_buffer_get_ref_count(mine), 2);
    buffer_unref(&mine);
}

TEST(FrameSideData, CloneSharesBytesAndCopiesMetadata)
{
    SideDataArray from, to;
    FrameSideData *src = from.add_new(FRAME_DATA_REPLAYGAIN, 8);
    memcpy(src->data, "gaingain", 8);
    dict_set(&src->metadata, "track", "1", 0);
    ASSERT_EQ(side_data_clone(&to.arr, &to.n, src, 0), 0);
    const FrameSideData *copy = side_data_get(to.arr, to.n, FRAME_DATA_REPLAYGAIN);
    ASSERT_NE(copy, nullptr);
    // The clone points at the same bytes through its own reference, so either array can be freed
    // first.
    EXPECT_EQ(copy->data, src->data);
    EXPECT_STREQ(dict_get(copy->metadata, "track", nullptr, 0)->value, "1");
    // This type allows one entry, so a second clone fails unless SD_REPLACE is given, and then the
    // count stays at 1.
    EXPECT_EQ(side_data_clone(&to.arr, &to.n, src, 0), -EEXIST);
    EXPECT_EQ(side_data_clone(&to.arr, &to.n, src, SD_REPLACE), 0);
    EXPECT_EQ(to.n, 1);

    EXPECT_EQ(side_data_clone(&to.arr, &to.n, nullptr, 0), -EINVAL);
    EXPECT_EQ(side_data_clone(&to.arr, nullptr, src, 0), -EINVAL);
    // A null array that claims one entry contradicts itself and is refused before it is read.
    FrameSideData **none = nullptr;
    int one = 1;
    EXPECT_EQ(side_data_clone(&none, &one, src, 0), -EINVAL);
}

TEST(FrameSideData, RemovalFillsHolesFromTheEnd)
{
    SideDataArray sd;
    const int types[] = {FRAME_DATA_PANSCAN,
                         FRAME_DATA_AFD,
                         FRAME_DATA_MOTION_VECTORS,
                         FRAME_DATA_VIEW_ID,
                         FRAME_DATA_REGIONS_OF_INTEREST,
                         FRAME_DATA_A53_CC};
    for (int t : types)
        sd.add_new(t, 1);
    // Three of the six entries go. Walking backwards is what makes filling from the end work: the
    // entry moved into a hole has already been checked, so none is skipped.
    side_data_remove_by_props(&sd.arr, &sd.n, SD_PROP_SIZE_DEPENDENT);
    ASSERT_EQ(sd.n, 3);
    // Walking backwards, each hole takes the then-last entry: A53 fills ROI's slot, then MV's,
    // and VIEW_ID finally fills PANSCAN's.
    EXPECT_EQ(sd.arr[0]->type, FRAME_DATA_VIEW_ID);
    EXPECT_EQ(sd.arr[1]->type, FRAME_DATA_AFD);
    EXPECT_EQ(sd.arr[2]->type, FRAME_DATA_A53_CC);
    // This entry is the last one, so no hole appears and the others keep their places.
    side_data_remove(&sd.arr, &sd.n, FRAME_DATA_A53_CC);
    EXPECT_EQ(sd.n, 2);
    EXPECT_EQ(sd.arr[0]->type, FRAME_DATA_VIEW_ID);
    EXPECT_EQ(side_data_get(sd.arr, sd.n, FRAME_DATA_A53_CC), nullptr);
}

} // namespace
