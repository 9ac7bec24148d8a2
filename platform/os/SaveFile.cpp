/*
 * Performs a save in a fixed order: resolve the name, write and flush a temporary, close it,
 * rename it. Success is reported only after the rename.
 */
#include "platform/os/SaveFile.h"

#include "platform/os/Paths.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace os {

bool SaveFileReplacing(std::string_view path, const void* data, std::size_t size) {
    const std::string target = ResolveLocalPath(path);
    if (target.empty() || IsDirectory(target)) {
        return false;
    }
    // Staying in the target's folder keeps both names on one file system, which rename requires.
    // mkstemp replaces the X characters in place.
    std::string temp = target + ".tmpXXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates 0600; a saved file gets the usual permissions.
    ::fchmod(fd, 0644);
    const auto* p = static_cast<const char*>(data);
    std::size_t left = size;
    bool ok = true;
    while (left > 0) {
        // write may accept fewer bytes than asked, so the loop continues from where it stopped.
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The call comes before `&& ok` so that it runs even after a failed write, as does close
    // below. Flushing before the rename keeps the new name from reaching the disk ahead of its
    // data.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), target.c_str()) == 0) {
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

} // namespace os
