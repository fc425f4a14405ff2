// Files of the stand-in in the device's state/ folder (see netproc_internal.h).

#include "netproc_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netproc {

// Uses pwrite at offset + done, so the descriptor's file position never moves and a short write
// resumes where it stopped. EINTR is retried; any other error, or a write of zero bytes, fails the
// whole call.
bool write_whole(int fd, const void* data, size_t size, size_t offset) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while(done < size) {
        ssize_t written = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if(written < 0 && errno == EINTR) continue;
        if(written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

bool replace_state_file(const std::string& dir, const std::string& name, const void* data, size_t size,
                        unsigned mode) {
    const std::string path = dir + "/" + name;
    const std::string temporary = path + ".tmp";
    // The temporary file sits next to the target, so the rename stays within one folder. O_TRUNC
    // drops anything left by an earlier failed attempt.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if(fd < 0) return false;
    // The mode as asked, whatever the process's umask.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && write_whole(fd, data, size, 0) && ::fsync(fd) == 0;
    // The descriptor is closed even after a failed write, and a failing close also counts as
    // failure.
    ok = ::close(fd) == 0 && ok;
    // On any failure the temporary file is removed and the old file stays as it was.
    if(!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself durable. A failure here returns false even
    // though the new file is already in place.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if(dir_fd < 0) return false;
    ok = ::fsync(dir_fd) == 0;
    ::close(dir_fd);
    return ok;
}

} // namespace netproc
