/*
 * Checks the byte form that carries a dictionary in packet side data: every key and every value is
 * followed by one zero byte, and nothing else separates the pairs. One test packs a dictionary,
 * compares the bytes and unpacks them again. The other gives hand-made byte strings to the
 * unpacker and checks both its result and how many pairs it had stored when it stopped.
 */
#include "codec/packet/packet_side_data.h"

#include <gtest/gtest.h>

#include <string>

#include "util/dict.h"
#include "util/error.h"
#include "util/mem.h"

namespace {

TEST(PacketDictionary, PackAndUnpackRoundTrip)
{
    Dictionary *dict = nullptr;
    dict_set(&dict, "title", "A film", 0);
    dict_set(&dict, "empty", "", 0);
    size_t size;
    uint8_t *data = packet_pack_dictionary(dict, &size);
    ASSERT_NE(data, nullptr);
    // The length is passed because the literal holds zeros: 6 + 7 + 6 + 1 = 20 bytes, the last one
    // being the whole of the empty value.
    const std::string expected("title\0A film\0empty\0\0", 20);
    ASSERT_EQ(size, expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size), expected);
    for (int i = 0; i < PACKET_PADDING; i++)
        EXPECT_EQ(data[size + i], 0);

    Dictionary *back = nullptr;
    ASSERT_EQ(packet_unpack_dictionary(data, size, &back), 0);
    EXPECT_EQ(dict_count(back), 2);
    EXPECT_STREQ(dict_get(back, "title", nullptr, 0)->value, "A film");
    EXPECT_STREQ(dict_get(back, "empty", nullptr, 0)->value, "");
    mem_free(data);
    dict_free(&dict);
    dict_free(&back);

    // An empty result must also overwrite size, which still holds 20 from the first call.
    EXPECT_EQ(packet_pack_dictionary(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

struct UnpackCase {
    std::string bytes;
    int result;
    // Pairs in the dictionary after the call, also when it fails: those read before the bad byte
    // stay, so the caller frees the dictionary either way.
    int pairs;
};

TEST(PacketDictionary, UnpackRejectsMalformedBytes)
{
    const UnpackCase cases[] = {
        {std::string("a\0b\0", 4), 0, 1},
        {std::string("a\0b\0c\0d\0", 8), 0, 2},
        {std::string("a\0b", 3), ERR_INVALIDDATA, 0},      // last byte not zero
        {std::string("\0b\0", 3), ERR_INVALIDDATA, 0},     // empty key
        {std::string("a\0", 2), ERR_INVALIDDATA, 0},       // no value
        {std::string("\0", 1), ERR_INVALIDDATA, 0},        // empty key, nothing else
        {std::string("a\0b\0c\0", 6), ERR_INVALIDDATA, 1}, // dangling key after a good pair
        {std::string("a\0\0\0", 4), ERR_INVALIDDATA, 1},   // a="" then an empty key
    };
    for (const auto &c : cases) {
        Dictionary *dict = nullptr;
        // A copy of exactly the given size, so a read past the end is caught.
        auto *data = static_cast<uint8_t *>(mem_memdup(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(packet_unpack_dictionary(data, c.bytes.size(), &dict), c.result)
            << testing::PrintToString(c.bytes);
        EXPECT_EQ(dict_count(dict), c.pairs) << testing::PrintToString(c.bytes);
        dict_free(&dict);
        mem_free(data);
    }
    Dictionary *dict = nullptr;
    EXPECT_EQ(packet_unpack_dictionary(nullptr, 5, &dict), 0);
    // With size 0 the byte is not looked at; read as data, "x" would be refused for its missing
    // zero.
    EXPECT_EQ(packet_unpack_dictionary(reinterpret_cast<const uint8_t *>("x"), 0, &dict), 0);
    EXPECT_EQ(dict, nullptr);
}

} // namespace
