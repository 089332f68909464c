/*
 * Tests Z85 round trips of eight bytes and refusal of inputs whose length or characters are
 * invalid.
 */
#include <gtest/gtest.h>
#include <zerva/base/z85.hpp>

using namespace zerva;

TEST(Z85, Rfc32TestVector)
{
    std::vector<uint8_t> bytes { 0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B };
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
    EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, RefusesBadLengthsAndCharacters)
{
    std::vector<uint8_t> three { 1, 2, 3 };
    // Encoding accepts only multiples of four bytes.
    EXPECT_FALSE(z85_encode(three));
    EXPECT_FALSE(z85_decode("abcd"));
    EXPECT_FALSE(z85_decode("abc\"e"));
    EXPECT_FALSE(z85_decode("#####"));  // above 2^32 - 1
}
