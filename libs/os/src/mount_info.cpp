/*
 * Reads /proc/<pid>/mountinfo and turns each line into a MountEntry with its device number, root
 * within the file system, mount point and file system type. Lines are split on newlines and each
 * is parsed on its own; a line that does not parse is skipped without failing the rest. Path
 * fields are decoded from the kernel's octal escapes.
 */
#include <zerva/os/mount_info.hpp>

#include <charconv>
#include <sys/sysmacros.h>
#include <zerva/base/text_fields.hpp>
#include <zerva/os/files.hpp>

namespace zerva::os {

namespace {

// A backslash with three octal digits is one byte: "\040" becomes a space (4*8 + 0 = 32); any
// other backslash is kept as it is.
std::string unescape_mount_field(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            auto digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// "98:0" gives makedev(98, 0); a missing colon, non-digits or trailing characters give nothing.
std::optional<dev_t> parse_mount_device(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    auto [major_end, major_error] = std::from_chars(text.data(), text.data() + colon, major_number);
    auto [minor_end, minor_error] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor_number);
    if (major_error != std::errc() || major_end != text.data() + colon || minor_error != std::errc()
        || minor_end != text.data() + text.size())
        return std::nullopt;
    return makedev(major_number, minor_number);
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
// optional fields before " - " vary in number.
std::optional<MountEntry> parse_mount_line(std::string_view line)
{
    // " - " ends the optional fields, so the fixed fields are counted from both ends of it instead
    // of by position.
    auto separator = line.find(" - ");
    if (separator == std::string_view::npos)
        return std::nullopt;
    auto head = line.substr(0, separator);
    auto tail = line.substr(separator + 3);
    (void)next_field(head);
    (void)next_field(head);
    auto device = parse_mount_device(next_field(head));
    auto root = next_field(head);
    auto point = next_field(head);
    auto type = next_field(tail);
    if (!device || root.empty() || point.empty() || type.empty())
        return std::nullopt;
    return MountEntry { .device = *device, .root = unescape_mount_field(root), .mount_point = unescape_mount_field(point),
        .type = std::string(type) };
}

}

std::vector<MountEntry> parse_mount_info(std::string_view text)
{
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (auto entry = parse_mount_line(line))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

// `pid` is spliced into the path as text, so "self" reads the calling process's own table.
IoResult<std::vector<MountEntry>> read_mount_info(std::string const& pid)
{
    auto fd = TRY(open_regular_file("/proc/" + pid + "/mountinfo"));
    auto text = TRY(read_all(fd.get()));
    return parse_mount_info(text);
}

}
