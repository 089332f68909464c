/*
 * Runs rg as a child process and turns its output into sorted search matches. search builds rg's
 * argv with search_arguments and reads its standard output in 64 KiB chunks into a MatchCollector.
 * The collector splits the output into lines and passes each one to parse_search_line until
 * SEARCH_MAX_MATCHES are kept. rg is then killed if needed and reaped, and the kept matches are
 * ordered by sort_search_matches. search_matches_json turns them into the reply array.
 */
#include "commands/workspace_files/search.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/base/utf8.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/files.hpp>

namespace zerva::desktop {

namespace {

// Formats a status like an optional exit code: a process that exited with code 2 gives "Some(2)",
// and any other kind of end gives "None".
std::string exit_text(os::ExitStatus const& status)
{
    if (status.kind == os::ExitStatus::Kind::Exited)
        return fmt::format("Some({})", status.code);
    return "None";
}

// Feeds rg's output, split into lines, to the parser until enough matches
// are kept. Only the unfinished last line is ever buffered.
class MatchCollector {
public:
    // False once the matches are complete.
    bool feed(std::string_view chunk)
    {
        // A chunk can stop in the middle of a line, so it is appended to the tail left from the
        // last call, and only complete lines are taken.
        m_pending.append(chunk);
        size_t start = 0;
        for (;;) {
            auto end = m_pending.find('\n', start);
            if (end == std::string::npos)
                break;
            // The line excludes its newline, and start moves just past it.
            take_line(std::string_view(m_pending).substr(start, end - start));
            start = end + 1;
            // Checked after every line so nothing beyond the limit is parsed; the rest of the
            // buffer is dropped because no further line will be taken.
            if (full()) {
                m_pending.clear();
                return false;
            }
        }
        // Keeps only the unfinished text after the last newline.
        m_pending.erase(0, start);
        return true;
    }

    void finish()
    {
        // At the end of output, a last line with no newline is still parsed, unless the matches
        // are already complete.
        if (!m_pending.empty() && !full())
            take_line(m_pending);
        m_pending.clear();
    }

    [[nodiscard]] bool full() const { return m_matches.size() >= SEARCH_MAX_MATCHES; }
    std::vector<SearchMatch> take() { return std::move(m_matches); }

private:
    void take_line(std::string_view line)
    {
        // A searched line ending in \r\n still ends in \r after the split on \n, so it is removed
        // before parsing.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Lines that do not parse are dropped and do not count toward the limit.
        if (auto match = parse_search_line(line))
            m_matches.push_back(std::move(*match));
    }

    std::string m_pending;
    std::vector<SearchMatch> m_matches;
};

}

std::vector<std::string> search_arguments(SearchQuery const& query)
{
    // --null ends each file name with NUL, which parse_search_line splits on; --no-config keeps rg
    // configuration files from changing the output format.
    std::vector<std::string> args = { "--no-heading", "--line-number", "--no-config", "--with-filename", "--null" };
    if (query.letter_case == SearchQuery::Case::Insensitive)
        args.emplace_back("-i");
    if (query.syntax == SearchQuery::Syntax::Regex) {
        // In regex mode the pattern follows -e, so a pattern beginning with "-" is not read as an
        // option.
        args.insert(args.end(), { "-e", query.query, "--", query.path });
    } else {
        // -F makes the query a fixed string; after "--" both the query and the path are
        // positional.
        args.insert(args.end(), { "-F", "--", query.query, query.path });
    }
    return args;
}

std::optional<SearchMatch> parse_search_line(std::string_view line)
{
    // The first NUL ends the file name, so any colons after it belong to the line number and the
    // content.
    auto nul = line.find('\0');
    if (nul == std::string_view::npos)
        return std::nullopt;
    auto rest = line.substr(nul + 1);
    size_t digits = 0;
    // Counts the leading digits: for "12:foo" there are 2 digits, and the ':' at index 2 is
    // required.
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    if (digits == 0 || digits == rest.size() || rest[digits] != ':')
        return std::nullopt;
    uint32_t number = 0;
    // from_chars reports out of range for a number above 4294967295, which rejects the line.
    auto parsed = std::from_chars(rest.data(), rest.data() + digits, number);
    if (parsed.ec != std::errc() || parsed.ptr != rest.data() + digits)
        return std::nullopt;
    return SearchMatch { lossy_utf8(line.substr(0, nul)), number, lossy_utf8(rest.substr(digits + 1)) };
}

void sort_search_matches(std::vector<SearchMatch>& matches)
{
    // Equal path and line keep rg's order because the sort is stable.
    std::stable_sort(matches.begin(), matches.end(), [](SearchMatch const& a, SearchMatch const& b) {
        if (a.path != b.path)
            return a.path < b.path;
        return a.line < b.line;
    });
}

CommandResult<std::vector<SearchMatch>> search(SearchQuery const& query, std::string const& rg_program)
{
    auto const& path = query.path;
    // Checked before rg starts, so a missing path gets a NotFound error instead of a failure
    // reported by rg.
    if (!os::path_exists(path))
        return fail(CommandError::io_message(path, "search path does not exist", os::IoErrorKind::NotFound));

    // rg's standard error is never shown; /dev/null also keeps a flood of
    // error lines from filling a pipe nobody reads.
    os::SpawnOptions options { .program = rg_program, .args = search_arguments(query), .stdin_mode = os::Stdio::Null,
        .stdout_mode = os::Stdio::Pipe, .stderr_mode = os::Stdio::Null };
    auto child = os::spawn(options);
    if (!child)
        return fail(CommandError::io(path, os::without_program_name(child.error(), options)));

    MatchCollector collector;
    auto output = child->take_stdout();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(output.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(CommandError::io(path, os::IoError::last()));
        }
        if (n == 0) {
            collector.finish();
            break;
        }
        // A false return means the limit is reached; reading stops without draining the pipe.
        if (!collector.feed(std::string_view(buffer, static_cast<size_t>(n))))
            break;
    }
    // Closing the read end first means rg, if it is still writing, gets a broken pipe instead of
    // blocking on a full pipe while being waited for.
    output.reset();

    // rg is killed only when the limit was reached; its exit status is then not checked, since a
    // killed rg does not exit 0.
    bool ended_by_us = collector.full();
    if (ended_by_us)
        (void)child->kill();
    auto status = child->wait();
    if (!status)
        return fail(CommandError::io(path, status.error()));
    // rg exits 0 when something matched and 1 when nothing did, and both count as success; for
    // example, exit 2 gives "rg exited with Some(2)".
    if (!ended_by_us && !(status->kind == os::ExitStatus::Kind::Exited && (status->code == 0 || status->code == 1)))
        return fail(CommandError::io_message(path, fmt::format("rg exited with {}", exit_text(*status))));

    auto matches = collector.take();
    // The sort runs after collection, so the 200 kept are the first 200 that rg printed, not the
    // first 200 in sorted order.
    sort_search_matches(matches);
    return matches;
}

OrderedJson search_matches_json(std::vector<SearchMatch> const& matches)
{
    // An empty match list gives [].
    OrderedJson out = OrderedJson::array();
    for (auto const& match : matches) {
        OrderedJson record = OrderedJson::object();
        record["path"] = match.path;
        record["line"] = match.line;
        record["content"] = match.content;
        out.push_back(std::move(record));
    }
    return out;
}

}
