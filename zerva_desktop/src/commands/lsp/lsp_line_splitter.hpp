#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zerva::desktop {

// Cuts a server's output into lines. A line ends at "\n"; the "\n" and one
// "\r" right before it are dropped (other "\r" stay). Lines may span reads.
class LspLineSplitter {
public:
    // The lines completed by `bytes`, in order.
    [[nodiscard]] std::vector<std::string> feed(std::string_view bytes);
    // At the end of the stream: the last piece without "\n", if any.
    [[nodiscard]] std::optional<std::string> finish();

private:
    std::string m_pending;
};

}
