/*
 * Tests search, which runs an rg program over a path and turns its output into SearchMatch
 * records, along with parse_search_line and the search command. The optional second argument to
 * search names the program to run, and fixture scripts passed there force a failing exit and
 * endless output. Results are capped at 200 matches, sorted by path and then line.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "commands/workspace_files/search.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;

// This folder holds the shell scripts that the tests pass to search as the program.
std::string const FIXTURES = std::string(ZERVA_TEST_FIXTURES) + "/workspace_files";

class SearchTest : public ::testing::Test {
protected:
    void write(std::string_view relative, std::string const& text) const
    {
        auto full = fs::path(temp.file(relative));
        fs::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << text;
    }
    // Builds a query with only the text and path set, leaving syntax and letter case at their
    // defaults.
    SearchQuery literal(std::string query, std::string path) const { return { .query = std::move(query), .path = std::move(path) }; }

    test::TempDir temp;
};

TEST_F(SearchTest, KeepsTheFirst200MatchesSorted)
{
    // 5 files of 100 matching lines give 500 matches, well past the cap of 200.
    for (int file = 0; file < 5; ++file) {
        std::string text;
        for (int line = 0; line < 100; ++line)
            text += "needle " + std::to_string(line) + "\n";
        write("f" + std::to_string(file) + ".txt", text);
    }
    auto matches = search(literal("needle", temp.path()));
    ASSERT_TRUE(matches) << matches.error().display();
    ASSERT_EQ(matches->size(), 200u);
    EXPECT_TRUE(std::is_sorted(matches->begin(), matches->end(), [](SearchMatch const& a, SearchMatch const& b) {
        return std::tie(a.path, a.line) < std::tie(b.path, b.line);
    }));
    // The first kept match lies in one of the f files under temp.
    EXPECT_EQ(matches->front().path.rfind(temp.path() + "/f", 0), 0u);
}

TEST_F(SearchTest, LinesAreParsedExactly)
{
    // The file name holds ":12:", and the text holds colons and a CRLF line end. Both would break
    // a parser that split on colons, and the expected content drops the "\r".
    write("a:12:b.txt", "first\nx: -flag: here\r\n");
    write("digits.txt", "abc 42\nd+d\n");
    write("Case.txt", "NEEDLE\nneedle\n");

    struct Case {
        SearchQuery query;
        std::vector<std::tuple<std::string, uint32_t, std::string>> expected;
    };
    auto in = [&](std::string_view name) { return temp.file(name); };
    std::vector<Case> cases = {
        // A file name holding ":12:", colons and a leading "-" in the text,
        // a CRLF line end.
        { literal("-flag", temp.path()), { { in("a:12:b.txt"), 2, "x: -flag: here" } } },
        { { .query = "\\d+", .path = temp.path(), .syntax = SearchQuery::Syntax::Regex }, { { in("digits.txt"), 1, "abc 42" } } },
        { literal("d+d", in("digits.txt")), { { in("digits.txt"), 2, "d+d" } } }, // one file: still named
        { { .query = "needle", .path = in("Case.txt"), .letter_case = SearchQuery::Case::Insensitive },
            { { in("Case.txt"), 1, "NEEDLE" }, { in("Case.txt"), 2, "needle" } } },
        { literal("absent", temp.path()), {} },
    };
    for (auto const& c : cases) {
        auto matches = search(c.query);
        ASSERT_TRUE(matches) << c.query.query << ": " << matches.error().display();
        std::vector<std::tuple<std::string, uint32_t, std::string>> got;
        for (auto const& m : *matches)
            got.emplace_back(m.path, m.line, m.content);
        EXPECT_EQ(got, c.expected) << c.query.query;
    }
}

TEST(SearchLine, OnlyRecordsWithAPathAndANumberCount)
{
    using namespace std::string_view_literals;
    // A record is a path, a NUL byte, a line number, a colon and the content. The path may hold
    // backslashes and colons, and colons in the content are kept.
    auto match = parse_search_line("C:\\w\\a.txt\0"
                                   "7:a:1:b"sv);
    ASSERT_TRUE(match);
    EXPECT_EQ(std::tie(match->path, match->line, match->content), std::make_tuple(std::string("C:\\w\\a.txt"), 7u, std::string("a:1:b")));
    // Empty content after the colon is allowed.
    EXPECT_EQ(parse_search_line("p\0"
                                "3:"sv)
                  ->content,
        "");
    // Refused lines: rg's binary-file notice, a missing number, a number followed by something
    // other than a colon, and 4294967296, which does not fit in uint32.
    for (auto line : { "bin.dat: binary file matches (found \"\\0\" byte around offset 3)"sv, "p\0:x"sv, "p\0"
                                                                                                          "12x"sv,
             "p\0"
             "4294967296:x"sv }) {
        EXPECT_FALSE(parse_search_line(line)) << line;
    }
}

TEST_F(SearchTest, FailuresAreIoErrorsOnThePath)
{
    // When the path is missing, the path error is reported even though the program is missing too.
    auto missing = search(literal("x", temp.file("none")), "/nonexistent/rg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "io error on " + temp.file("none") + ": search path does not exist");

    auto exit_2 = search(literal("x", temp.path()), FIXTURES + "/rg_exit_2.sh");
    ASSERT_FALSE(exit_2);
    // A nonzero exit is reported with its code shown as "Some(2)".
    EXPECT_EQ(exit_2.error().display(), "io error on " + temp.path() + ": rg exited with Some(2)");

    auto not_started = search(literal("x", temp.path()), "/nonexistent/rg");
    ASSERT_FALSE(not_started);
    EXPECT_EQ(not_started.error().display(), "io error on " + temp.path() + ": No such file or directory (os error 2)");

    // PATH holds only the temp folder, so rg cannot be found by name.
    test::ScopedEnv no_rg("PATH", temp.path().c_str());
    auto not_on_path = search(literal("x", temp.path()));
    ASSERT_FALSE(not_on_path);
    EXPECT_EQ(not_on_path.error().display(), "io error on " + temp.path() + ": No such file or directory (os error 2)");
}

// rg is ended once 200 matches are kept: endless output still answers.
TEST_F(SearchTest, EndlessOutputStopsAt200)
{
    // The flood script writes matches without end, and search still answers with exactly 200.
    auto matches = search(literal("match", temp.path()), FIXTURES + "/rg_flood.sh");
    ASSERT_TRUE(matches) << matches.error().display();
    EXPECT_EQ(matches->size(), 200u);
}

TEST_F(SearchTest, CommandReadsAllFourArguments)
{
    write("a.txt", "one\n");
    test::TestApp app;
    // caseInsensitive true lets "ONE" match "one".
    auto answer = test::resolved(app.invoke("main", "search", { { "query", "ONE" }, { "path", temp.path() }, { "regex", false }, { "caseInsensitive", true } }));
    EXPECT_EQ(to_json_text(answer), R"([{"path":")" + temp.file("a.txt") + R"(","line":1,"content":"one"}])");
    // Leaving out caseInsensitive is refused, so the argument has no default.
    auto refused = test::rejected(app.invoke("main", "search", { { "query", "x" }, { "path", temp.path() }, { "regex", false } }));
    EXPECT_EQ(refused.rfind("invalid args `caseInsensitive` for command `search`", 0), 0u) << refused;
}

}
}
