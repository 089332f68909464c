/*
 * Reads /proc/<pid>/stat records. parse_proc_stat extracts pid, name, state, parent, group,
 * session and start time from one line, and read_proc_stat reads and parses a pid's file.
 * list_pids enumerates the numeric entries of /proc, and list_proc_stats keeps the records that
 * could still be read. process_image_name gives a short program name for a pid.
 */
#include <zerva/os/proc_stat.hpp>

#include <zerva/base/text_fields.hpp>
#include <zerva/os/files.hpp>

#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

namespace {

template<typename T>
bool parse_number(std::string_view text, T& out)
{
    // The whole text must be a number, so trailing characters, overflow or an empty string all
    // fail.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

IoResult<std::string> read_small_file(std::string const& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(IoError::last());
    return read_all(fd.get());
}

}

std::optional<ProcStat> parse_proc_stat(std::string_view text)
{
    // The name lies between the first '(' and the last ')', because it may itself contain
    // parentheses or spaces. For example, "7 (a) b) S 1" gives the name "a) b".
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcStat stat;
    auto pid_text = text.substr(0, open);
    // Spaces between the pid and '(' are trimmed before the pid is parsed.
    while (!pid_text.empty() && pid_text.back() == ' ')
        pid_text.remove_suffix(1);
    if (!parse_number(pid_text, stat.pid))
        return std::nullopt;
    stat.comm = std::string(text.substr(open + 1, close - open - 1));

    // After the name: state(3) ppid(4) pgrp(5) session(6) tty_nr(7) tpgid(8)
    // flags(9) minflt(10) cminflt(11) majflt(12) cmajflt(13) utime(14)
    // stime(15) cutime(16) cstime(17) priority(18) nice(19) num_threads(20)
    // itrealvalue(21) starttime(22).
    auto rest = text.substr(close + 1);
    auto state = next_field(rest);
    if (state.size() != 1)
        return std::nullopt;
    stat.state = state[0];
    if (!parse_number(next_field(rest), stat.ppid) || !parse_number(next_field(rest), stat.pgrp)
        || !parse_number(next_field(rest), stat.session))
        return std::nullopt;
    // The fifteen fields from 7 through 21 are skipped but must be present, so the next field read
    // is starttime.
    for (int field = 7; field < 22; ++field) {
        if (next_field(rest).empty())
            return std::nullopt;
    }
    if (!parse_number(next_field(rest), stat.starttime))
        return std::nullopt;
    return stat;
}

IoResult<ProcStat> read_proc_stat(pid_t pid)
{
    auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) {
        // An ESRCH read failure, from a process ending mid-read, is reported as ENOENT.
        if (text.error().os_code() == ESRCH)
            return fail(IoError::from_errno(ENOENT));
        return fail(text.error());
    }
    auto stat = parse_proc_stat(*text);
    if (!stat)
        return fail(IoError::with_message(IoErrorKind::InvalidData, "unreadable /proc/" + std::to_string(pid) + "/stat"));
    return *stat;
}

IoResult<std::vector<pid_t>> list_pids()
{
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return fail(IoError::last("opendir /proc"));
    std::vector<pid_t> pids;
    while (auto* entry = ::readdir(dir)) {
        pid_t pid = 0;
        // Only names that parse wholly as a positive number are taken; "." and "self" are skipped.
        if (parse_number(std::string_view(entry->d_name), pid) && pid > 0)
            pids.push_back(pid);
    }
    ::closedir(dir);
    return pids;
}

IoResult<std::vector<ProcStat>> list_proc_stats()
{
    auto pids = TRY(list_pids());
    std::vector<ProcStat> stats;
    stats.reserve(pids.size());
    for (pid_t pid : pids) {
        // Processes that ended or could not be read after the listing are left out silently.
        if (auto stat = read_proc_stat(pid))
            stats.push_back(std::move(*stat));
    }
    return stats;
}

std::string process_image_name(pid_t pid)
{
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[4096];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n > 0) {
        std::string_view path(target, static_cast<size_t>(n));
        constexpr std::string_view deleted = " (deleted)";
        // A " (deleted)" suffix on the link target is dropped before taking the last component:
        // "/usr/bin/tool (deleted)" gives "tool".
        if (path.size() > deleted.size() && path.substr(path.size() - deleted.size()) == deleted)
            path.remove_suffix(deleted.size());
        auto slash = path.rfind('/');
        return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    // When the link cannot be read, the name from the stat record is used, and an empty string if
    // that fails too.
    if (auto stat = read_proc_stat(pid))
        return stat->comm;
    return {};
}

}
