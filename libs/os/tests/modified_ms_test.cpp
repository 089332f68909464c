/*
 * modified_ms_from cuts seconds and nanoseconds to whole milliseconds and gives 0 for times before
 * 1970. write_modified_ms adds a modifiedMs field holding the exact integer.
 */
#include <gtest/gtest.h>
#include <zerva/os/modified_ms.hpp>

using namespace zerva;

TEST(ModifiedMs, CutsToWholeMillisecondsAndClampsBefore1970)
{
    EXPECT_EQ(os::modified_ms_from({ -5, 0 }), 0u);
    EXPECT_EQ(os::modified_ms_from({ 0, 0 }), 0u);
    EXPECT_EQ(os::modified_ms_from({ 0, 999999 }), 0u);
    EXPECT_EQ(os::modified_ms_from({ 0, 1000000 }), 1u);
    EXPECT_EQ(os::modified_ms_from({ 1700000000, 123456789 }), 1700000000123u);
    OrderedJson record;
    record["path"] = "a";
    // 9007199254740993 is 2^53 + 1, which no double can hold, so the text shows the value was kept
    // as an integer.
    os::write_modified_ms(record, 9007199254740993ull);
    EXPECT_EQ(to_json_text(record), R"({"path":"a","modifiedMs":9007199254740993})");
}
