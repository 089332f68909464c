// Makes the office previews' manifest.json and release record from the
// installed LibreOffice, so the shell can prove at run time that the
// converter it starts is the one it was built against. Used only where no
// dpkg records the installation (a dpkg system's record is read at run
// time).
//
//   zerva_office_engine_record --root DIR --out DIR [--only-if-changed] [--copy-manifest-to DIR]...
//
// Writes <out>/manifest.json, <out>/office_runtime_release.json and
// <out>/office_runtime_release.cpp. Without an installation at the root it
// writes a record that no installation matches and no manifest, so the
// previews report the missing engine.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <zerva/base/digest.hpp>
#include <zerva/base/json.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/previews/office/office_distribution_digest.hpp"
#include "commands/previews/office/office_engine_layout.hpp"

namespace fs = std::filesystem;
using namespace zerva;
using namespace zerva::desktop;

namespace {

// root is the LibreOffice folder that gets scanned, and out receives the three outputs.
// only_if_changed skips writes whose content already matches. copies are extra folders that also
// receive manifest.json.
struct Options {
    std::string root;
    std::string out;
    bool only_if_changed { false };
    std::vector<std::string> copies;
};

// Reads the whole file as bytes. Returns nullopt only when the file cannot be opened.
std::optional<std::string> read_text(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing file compares as nullopt, so it is always written. Parent folders are created first
// with errors ignored, because a failed open is still reported through the stream state.
bool write_text(std::string const& path, std::string const& text, bool only_if_changed)
{
    if (only_if_changed && read_text(path) == text)
        return true;
    std::error_code ignored;
    fs::create_directories(fs::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Streams the file through SHA-256 in 64 KiB reads and returns lower-case hex. Returns nullopt
// when open_regular_file refuses the path (links are not followed) or a read fails.
std::optional<std::string> hash_file(std::string const& path)
{
    auto fd = os::open_regular_file(path, os::FollowLinks::No);
    if (!fd)
        return std::nullopt;
    Sha256Hasher hasher;
    std::string buffer(65536, '\0');
    for (;;) {
        ssize_t got = ::read(fd->get(), buffer.data(), buffer.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        hasher.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
    auto digest = hasher.finish();
    return hex_lower(digest);
}

// Reads stdout to the end before waiting, so the child cannot block on a full pipe. A spawn or
// read failure gives an empty string, and the exit status is ignored.
std::string run_output(std::string const& program, std::vector<std::string> args)
{
    auto child = os::spawn({ .program = program, .args = std::move(args), .stdout_mode = os::Stdio::Pipe });
    if (!child)
        return {};
    auto text = os::read_to_end(child->stdout_pipe().get());
    (void)child->wait();
    return text ? *text : std::string();
}

// Returns what follows the first line that starts with key, so 'buildid=abc' gives 'abc', and
// returns empty when no line matches. A trailing CR stays in the value because getline splits only
// on LF.
std::string first_line_value(std::string const& text, std::string_view key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key, 0) == 0)
            return line.substr(key.size());
    }
    return {};
}

// "LibreOffice 7.4.7.2 40(Build:2)" -> "7.4.7.2".
std::string version_of(std::string const& root)
{
    // soffice gets a throwaway user profile named by the process id under the temp folder. The
    // profile is removed afterwards whatever the result.
    auto temp = fs::temp_directory_path() / fmt::format("zerva-office-record-{}", ::getpid());
    auto text = run_output(root + "/program/soffice",
        { "-env:UserInstallation=file://" + temp.string(), "--headless", "--version" });
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    // Takes the second whitespace-separated word, so empty output gives an empty version.
    std::istringstream words(text);
    std::string product, version;
    words >> product >> version;
    return version;
}

std::vector<OfficeManifestEntry> list_files(std::string const& root)
{
    std::vector<OfficeManifestEntry> files;
    std::error_code error;
    // The scan stops at the first iteration error. It skips anything that symlink_status does not
    // report as a regular file, which includes symlinks, and any entry that fails to relativize or
    // hash.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        auto status = it->symlink_status(error);
        if (error || !fs::is_regular_file(status))
            continue;
        auto relative = fs::relative(it->path(), root, error).generic_string();
        auto digest = hash_file(it->path().string());
        if (error || !digest)
            continue;
        files.push_back(OfficeManifestEntry { relative, static_cast<uint64_t>(fs::file_size(it->path(), error)), *digest });
    }
    // Sorting by path makes the manifest and the digest input independent of directory iteration
    // order.
    std::sort(files.begin(), files.end(), [](auto const& a, auto const& b) { return a.path < b.path; });
    return files;
}

// The record is embedded in a raw string literal whose zerva_record delimiter leaves its quotes
// and backslashes unescaped. Literal braces are doubled for fmt.
std::string render_source(std::string const& record)
{
    return fmt::format("// Made by zerva_office_engine_record from the installed LibreOffice.\n"
                       "#include \"commands/previews/office/office_engine_layout.hpp\"\n\n"
                       "namespace zerva::desktop {{\n\n"
                       "std::string_view office_runtime_release()\n{{\n    return R\"zerva_record({})zerva_record\";\n}}\n\n}}\n",
        record);
}

// The value lambda consumes the next argument. An unknown argument, a flag without its value, or a
// missing --root or --out gives nullopt, which main reports as a usage error. --copy-manifest-to
// may be repeated.
std::optional<Options> parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--root") {
            if (auto v = value()) options.root = *v; else return std::nullopt;
        } else if (arg == "--out") {
            if (auto v = value()) options.out = *v; else return std::nullopt;
        } else if (arg == "--copy-manifest-to") {
            if (auto v = value()) options.copies.push_back(*v); else return std::nullopt;
        } else if (arg == "--only-if-changed") {
            options.only_if_changed = true;
        } else {
            return std::nullopt;
        }
    }
    if (options.root.empty() || options.out.empty())
        return std::nullopt;
    return options;
}

}

int main(int argc, char** argv)
{
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: zerva_office_engine_record --root DIR --out DIR [--only-if-changed] [--copy-manifest-to DIR]...\n");
        return 2;
    }
    // Installation is detected by the engine entry file under the root. Without it, the file list,
    // version and build id stay empty, and the digest is taken over an empty list.
    bool installed = fs::is_regular_file(options->root + "/" + std::string(OFFICE_ENGINE_ENTRY));
    std::vector<OfficeManifestEntry> files = installed ? list_files(options->root) : std::vector<OfficeManifestEntry> {};
    std::string version = installed ? version_of(options->root) : std::string();
    std::string build_id = installed ? first_line_value(read_text(options->root + "/program/versionrc").value_or(""), "buildid=") : std::string();
    std::string distribution = office_distribution_digest(files);

    OrderedJson critical = OrderedJson::object();
    // Each of the first OFFICE_CRITICAL_FILE_COUNT required files gets a key. A file the scan did
    // not find maps to an empty hash instead of being left out.
    for (size_t i = 0; i < OFFICE_CRITICAL_FILE_COUNT; ++i) {
        auto path = std::string(OFFICE_REQUIRED_FILES[i]);
        auto found = std::find_if(files.begin(), files.end(), [&](auto const& f) { return f.path == path; });
        critical[path] = found != files.end() ? found->sha256 : std::string();
    }
    // Both distribution digest fields carry the same value. The source URL, source code URL and
    // package hash are empty strings.
    OrderedJson record = {
        { "provider", "libreoffice" },
        { "version", version },
        { "buildId", build_id },
        { "sourceUrl", std::string() },
        { "sourceCodeUrl", std::string() },
        { "criticalFiles", critical },
        { "packageSha256", std::string() },
        { "upstreamDistributionFilesSha256", distribution },
        { "runtimeProfile", std::string(OFFICE_RUNTIME_PROFILE) },
        { "distributionFilesSha256", distribution },
    };
    OrderedJson listed = OrderedJson::array();
    for (auto const& f : files)
        listed.push_back(OrderedJson { { "path", f.path }, { "size", f.size }, { "sha256", f.sha256 } });
    OrderedJson manifest = {
        { "schemaVersion", 1 }, { "provider", "libreoffice" }, { "version", version }, { "buildId", build_id },
        { "entry", std::string(OFFICE_ENGINE_ENTRY) }, { "files", listed },
    };

    std::string record_text = to_pretty_json_text(record);
    // The .cpp is written only if the .json write succeeds.
    bool ok = write_text(options->out + "/office_runtime_release.json", record_text + "\n", options->only_if_changed)
        && write_text(options->out + "/office_runtime_release.cpp", render_source(record_text), options->only_if_changed);
    // The targets are the out folder plus every copy folder. Without an installation, each
    // manifest.json already there is removed, and errors are ignored.
    std::vector<std::string> manifest_targets { options->out };
    manifest_targets.insert(manifest_targets.end(), options->copies.begin(), options->copies.end());
    for (auto const& folder : manifest_targets) {
        auto path = folder + "/manifest.json";
        if (installed) {
            // Writing before '&& ok' means every target is still attempted after an earlier
            // failure.
            ok = write_text(path, to_pretty_json_text(manifest) + "\n", options->only_if_changed) && ok;
        } else {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
    if (!installed)
        std::fprintf(stderr, "zerva_office_engine_record: no LibreOffice at %s; office previews will report a missing engine\n", options->root.c_str());
    // Exits 1 if any write failed; usage errors already returned 2.
    return ok ? 0 : 1;
}
