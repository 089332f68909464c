/*
 * Checks that generate_invoke_key yields a fresh 20-character Z85 string each call, decoding to 16
 * bytes, and that invoke_key_matches accepts only the identical key, refusing another key and a
 * 19-character prefix.
 */
#include <gtest/gtest.h>
#include <zerva/base/z85.hpp>

#include <zerva/window/invoke_key.hpp>

using namespace zerva;

TEST(InvokeKey, TwentyZ85CharactersFreshEachTime)
{
    auto first = window::generate_invoke_key();
    auto second = window::generate_invoke_key();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 20u);
    EXPECT_NE(*first, *second);
    auto decoded = z85_decode(*first);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 16u);
    EXPECT_TRUE(window::invoke_key_matches(*first, *first));
    EXPECT_FALSE(window::invoke_key_matches(*first, *second));
    EXPECT_FALSE(window::invoke_key_matches(*first, first->substr(0, 19)));
}
