/*
 * Checks that protocol_is_implemented accepts the file and pipe descriptors and answers false for
 * the listed http protocol and for a null descriptor.
 */
#include <gtest/gtest.h>

#include "format/io/protocols.h"
#include "format/io/url.h"

namespace {

TEST(ProtocolList, TellsImplementedProtocolsFromListedNames)
{
    EXPECT_TRUE(protocol_is_implemented(&file_protocol));
    EXPECT_TRUE(protocol_is_implemented(url_find_protocol("pipe:")));
    EXPECT_FALSE(protocol_is_implemented(url_find_protocol("http://example.invalid/")));
    EXPECT_FALSE(protocol_is_implemented(nullptr));
}

} // namespace
