#pragma once

#include <string>
#include <sys/stat.h>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

// Opening a checked path again without trusting the names on the way: a
// path that was canonicalised and found inside a root holds no link, so a
// link met when it is opened was put there since the check (a folder
// exchanged for a link to anywhere) and the open is refused.
namespace zerva::os {

// Which object a path named when it was looked at.
struct FileIdentity {
    dev_t device { 0 };
    ino_t inode { 0 };
    friend bool operator==(FileIdentity const&, FileIdentity const&) = default;
};

[[nodiscard]] FileIdentity identity_of(struct stat const& info);

// A canonical folder and the object it named when it was canonicalised.
struct PinnedRoot {
    std::string path;
    FileIdentity identity;
};

// Looks `canonical` up (links followed, though a canonical path has none)
// and pins what it names now.
[[nodiscard]] IoResult<PinnedRoot> pin_root(std::string const& canonical);

enum class BeneathOpen {
    // A regular file for reading, as open_regular_file gives it: a FIFO does
    // not block the open, a folder fails with EISDIR, another kind with
    // NOT_REGULAR_FILE_MESSAGE.
    RegularFile,
    // An O_PATH descriptor of whatever is there, for its metadata.
    Metadata,
};

enum class BeneathResolver {
    // openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS,
    // or the component walk where the kernel has no openat2.
    Kernel,
    // One component at a time with O_NOFOLLOW, each checked on its
    // descriptor. Chosen directly only to exercise it.
    ComponentWalk,
};

struct BeneathOptions {
    BeneathOpen open { BeneathOpen::RegularFile };
    BeneathResolver resolver { BeneathResolver::Kernel };
};

enum class BeneathFailure {
    // The root no longer is the pinned folder, the target is not below it,
    // or a link lies on the way.
    OutsideRoot,
    // Anything else: missing, not permitted, not a regular file, ...
    Io,
};

struct BeneathError {
    BeneathFailure failure;
    IoError io;
};

template<typename T>
using BeneathResult = Result<T, BeneathError>;

// Opens `target` (canonical, the root itself or below it by whole
// components) through a descriptor of the root: the root is opened as
// O_PATH|O_DIRECTORY without following a link and must still be the pinned
// folder; the rest of the path is resolved from that descriptor, never
// following a link and never leaving it. The descriptor is close-on-exec.
[[nodiscard]] BeneathResult<UniqueFd> open_beneath(PinnedRoot const& root, std::string const& target, BeneathOptions options = {});

}
