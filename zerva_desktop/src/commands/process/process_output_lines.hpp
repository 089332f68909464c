#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace zerva::desktop {

// Cuts a byte stream into lines: a line ends at LF, which is removed with a
// CR right before it; what is left at the end of the stream is a last line.
// A line longer than `max_line` is never held whole: the splitter keeps its
// first bytes, drops the rest up to the next LF, and reports it over-long.
class OutputLineSplitter {
public:
    explicit OutputLineSplitter(size_t max_line)
        : m_max(max_line)
    {
    }

    // on_line(std::string const& line, bool overlong); the splitter's buffer,
    // reused for the next line.
    template<typename OnLine>
    void feed(std::string_view bytes, OnLine&& on_line)
    {
        while (!bytes.empty()) {
            auto const* lf = static_cast<char const*>(std::memchr(bytes.data(), '\n', bytes.size()));
            size_t take = lf ? static_cast<size_t>(lf - bytes.data()) : bytes.size();
            keep(bytes.substr(0, take));
            if (!lf)
                return;
            end_line(on_line);
            bytes.remove_prefix(take + 1);
        }
    }

    // The end of the stream: a pending line without LF is a line too.
    template<typename OnLine>
    void finish(OnLine&& on_line)
    {
        if (!m_line.empty() || m_overlong)
            end_line(on_line);
    }

private:
    void keep(std::string_view part)
    {
        // One byte beyond the cap is held so that a CR before the LF can
        // still be dropped from a line of exactly the cap.
        size_t room = m_max + 1 - std::min(m_line.size(), m_max + 1);
        if (part.size() > room) {
            m_line.append(part.substr(0, room));
            m_overlong = true;
            return;
        }
        m_line.append(part);
    }

    template<typename OnLine>
    void end_line(OnLine& on_line)
    {
        if (!m_overlong && !m_line.empty() && m_line.back() == '\r')
            m_line.pop_back();
        bool overlong = m_overlong || m_line.size() > m_max;
        if (overlong)
            m_line.resize(std::min(m_line.size(), m_max));
        on_line(m_line, overlong);
        m_line.clear();
        m_overlong = false;
    }

    size_t m_max;
    std::string m_line;
    bool m_overlong { false };
};

}
