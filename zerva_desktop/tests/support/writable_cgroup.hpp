#pragma once

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/base/result.hpp>
#include <zerva/os/cgroup.hpp>
#include <zerva/os/io_error.hpp>

namespace zerva::test {

// This process's cgroup2 folder when a cgroup can be made in it (as the
// team agents' are); else why not, for a test to skip with.
inline Result<std::string, std::string> writable_cgroup2_folder()
{
    auto parent = os::own_cgroup2_folder();
    if (!parent)
        return fail("no cgroup2 hierarchy: " + parent.error().display());
    auto probe = *parent + "/zerva-probe-" + std::to_string(::getpid());
    if (::mkdir(probe.c_str(), 0755) != 0)
        return fail("the cgroup2 folder " + *parent + " is not writable: " + os::IoError::last().display());
    ::rmdir(probe.c_str());
    return *parent;
}

}
