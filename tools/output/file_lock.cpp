/*
 * Takes a write lock on a whole file without waiting and keeps it until the object is destroyed;
 * on a conflict it asks the kernel for the holder's id and looks up its name in /proc for the
 * error.
 */
#include "output/file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cli/tool_error.h"
#include "output/output_file.h"

namespace dvtool {

std::string process_text(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty())
        return name + " (process " + std::to_string(pid) + ")";
    return "process " + std::to_string(pid);
}

bool process_alive(long pid) {
    // To kill, 0 and negative ids mean process groups, not one process.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only checks the target; EPERM means it exists.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

file_lock::file_lock(const std::string &path) {
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        throw tool_error(path + ": cannot open the video file for writing: " + errno_text(errno));
    struct stat st;
    if (fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
        close(fd_);
        throw tool_error(path + ": not a regular file; only a file can be edited in place");
    }
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file
    if (fcntl(fd_, F_SETLK, &fl) == 0) return;
    // Saved now, since the query and close below can overwrite errno.
    const int err = errno;
    std::string holder = "another process";
    struct flock q;
    std::memset(&q, 0, sizeof q);
    q.l_type = F_WRLCK;
    q.l_whence = SEEK_SET;
    // F_GETLK fills q with the blocking lock, or sets F_UNLCK if that has gone meanwhile; the
    // general wording then stays.
    if (fcntl(fd_, F_GETLK, &q) == 0 && q.l_type != F_UNLCK && q.l_pid > 0)
        holder = process_text(q.l_pid);
    // A constructor that throws gets no destructor call, so the descriptor is closed here.
    close(fd_);
    fd_ = -1;
    if (err == EACCES || err == EAGAIN)
        throw tool_error(path + ": " + holder +
                         " holds a lock on it and may be editing it; try again when it has "
                         "finished");
    throw tool_error(path + ": cannot lock the file: " + errno_text(err));
}

file_lock::~file_lock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace dvtool
