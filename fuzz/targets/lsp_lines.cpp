// The language-server line splitter over output cut into reads at fuzzed
// places: the lines do not depend on where the reads were cut, and are the
// text between line feeds with one carriage return before each dropped.

#include <fuzzer/FuzzedDataProvider.h>
#include <fuzz_check.hpp>
#include <string>
#include <vector>

#include "commands/lsp/lsp_line_splitter.hpp"

using namespace zerva::desktop;

namespace {

std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            break;
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<size_t> cuts;
    for (size_t count = input.ConsumeIntegralInRange<size_t>(0, 16); count > 0; --count)
        cuts.push_back(input.ConsumeIntegralInRange<size_t>(0, 64));
    auto output = input.ConsumeRemainingBytesAsString();

    LspLineSplitter splitter;
    std::vector<std::string> lines;
    std::string_view rest = output;
    for (size_t cut : cuts) {
        auto read = rest.substr(0, cut);
        rest.remove_prefix(read.size());
        for (auto& line : splitter.feed(read))
            lines.push_back(std::move(line));
    }
    for (auto& line : splitter.feed(rest))
        lines.push_back(std::move(line));
    if (auto last = splitter.finish())
        lines.push_back(std::move(*last));
    FUZZ_CHECK(lines == lines_of(output));
    FUZZ_CHECK(!splitter.finish());
    return 0;
}
