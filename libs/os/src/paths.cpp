/*
 * Computes file system locations: path joining and parent lookup on plain strings, and the home
 * folder from HOME or the password database. It also gives XDG cache and data folders with
 * home-relative fallbacks, the temporary folder, and the folder of the running executable.
 * PathServices::system bundles the last four as callables, so each location is computed when it is
 * asked for.
 */
#include <zerva/os/paths.hpp>

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace zerva::os {

// A separator is added only when base is non-empty and lacks a trailing slash: ("", "x") gives
// "x", and ("/a/", "x") gives "/a/x". relative is appended unchanged.
std::string join_path(std::string_view base, std::string_view relative)
{
    std::string out(base);
    if (!out.empty() && out.back() != '/')
        out.push_back('/');
    out.append(relative);
    return out;
}

// Keeps what precedes the last slash: "/a/b" gives "/a", "/a" gives "/", and a name with no slash
// gives an empty string.
std::string parent_path(std::string const& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

IoResult<std::string> home_dir()
{
    // Only an absolute HOME is used. Otherwise the password entry of the real user id supplies it,
    // and that entry must also be absolute.
    if (char const* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home);
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir && *found->pw_dir == '/')
        return std::string(found->pw_dir);
    return fail(IoError::with_message(IoErrorKind::NotFound, "home folder not found"));
}

namespace {

IoResult<std::string> xdg_dir(char const* variable, std::string_view fallback)
{
    // The XDG rules ignore relative values.
    if (char const* value = std::getenv(variable); value && *value == '/')
        return std::string(value);
    auto home = TRY(home_dir());
    return join_path(home, fallback);
}

}

IoResult<std::string> xdg_cache_home() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }
IoResult<std::string> xdg_data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::string system_temp_dir()
{
    if (char const* value = std::getenv("TMPDIR"); value && *value == '/')
        return std::string(value);
    return "/tmp";
}

IoResult<std::string> executable_dir()
{
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 0)
        return fail(IoError::last("readlink /proc/self/exe"));
    // readlink does not terminate its output, so the returned length n sets the string's size.
    std::string path(buffer, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return fail(IoError::with_message(IoErrorKind::NotFound, "resource folder not found"));
    // An executable directly under the root gives "/".
    if (slash == 0)
        return std::string("/");
    return path.substr(0, slash);
}

PathServices PathServices::system()
{
    return PathServices {
        .local_data_dir = [] { return xdg_cache_home(); },
        .roaming_data_dir = [] { return xdg_data_home(); },
        .temp_dir = [] { return system_temp_dir(); },
        .resource_dir = [] { return executable_dir(); },
    };
}

}
