#include "output/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/tool_error.h"
#include "output/file_lock.h"

namespace dvtool {
namespace {

// Bytes written between two requests to the disk to start writing them.
constexpr uint64_t kFlushStep = 8u << 20;

// The signals whose handler removes the temporary file.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary files to remove from a signal handler: every output being
// written at once (extract's audio files with their checksum files, the
// demo's clip and its manifest).
constexpr int kMaxTemps = 32;
char g_temp[kMaxTemps][4096];
volatile sig_atomic_t g_have_temp[kMaxTemps] = {};
// The line each says when a signal ends the run: the output is not there.
char g_temp_note[kMaxTemps][1024];
volatile sig_atomic_t g_temp_note_len[kMaxTemps] = {};

// What an edit in place tells on a signal, and the journal to remove while
// the edited file is still untouched.
char g_note[2048];
volatile sig_atomic_t g_note_len = 0;
char g_spare_journal[4096];
volatile sig_atomic_t g_have_spare_journal = 0;

extern "C" void on_signal(int sig) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (g_have_temp[i]) unlink(g_temp[i]);
    if (g_have_spare_journal) unlink(g_spare_journal);
    if (g_note_len > 0) {
        const ssize_t k = write(STDERR_FILENO, g_note, static_cast<size_t>(g_note_len));
        (void)k;
    }
    for (int i = 0; i < kMaxTemps; ++i)
        if (g_have_temp[i] && g_temp_note_len[i] > 0) {
            const ssize_t k =
                write(STDERR_FILENO, g_temp_note[i], static_cast<size_t>(g_temp_note_len[i]));
            (void)k;
        }
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string dir_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A POSIX write lock over the whole file; false when another process holds
// one.
bool lock_whole(int fd) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, F_SETLK, &fl) == 0;
}

// The process id in a temporary name ".NAME.dvmux-PID-XXXXXX", or 0.
long temp_owner(const std::string &name) {
    if (name.size() < 16 || name[0] != '.') return 0;
    const size_t tag = name.rfind(".dvmux-");
    if (tag == std::string::npos || tag == 0) return 0;
    const std::string rest = name.substr(tag + 7);  // PID-XXXXXX
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 6 || dash > 9) return 0;
    long pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    for (size_t i = dash + 1; i < rest.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(rest[i]))) return 0;
    return pid;
}

// The path a chain of symbolic links ends at, whether or not a file is
// there: the file to replace. The path itself when it is no link.
std::string follow_links(const std::string &path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), to.data(), to.size());
        if (n < 0 || static_cast<size_t>(n) >= to.size()) return at;
        to.resize(static_cast<size_t>(n));
        at = !to.empty() && to[0] == '/' ? to : dir_of(at) + "/" + to;
    }
    errno = ELOOP;
    return "";
}

}  // namespace

std::vector<std::string> sweep_stale_temporaries(const std::string &target) {
    std::vector<std::string> notes;
    if (target == "-" || target == "/dev/stdout") return notes;
    std::string real = follow_links(target);
    if (real.empty()) real = target;
    const std::string dir = dir_of(real);
    DIR *d = opendir(dir.c_str());
    if (!d) return notes;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        const long pid = temp_owner(name);
        if (pid <= 0 || pid == getpid() || process_alive(pid)) continue;
        const std::string path = (dir == "/" ? "" : dir) + "/" + name;
        // A regular file that no live writer holds: its own process, or one
        // whose id another system sees, would hold its lock.
        const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st;
        const bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lock_whole(fd);
        if (stale && unlink(path.c_str()) == 0)
            notes.push_back("removed " + path + " (" + std::to_string(st.st_size) +
                            " bytes), a temporary file left by process " + std::to_string(pid) +
                            ", which is gone");
        close(fd);
    }
    closedir(d);
    return notes;
}

void require_output_dir(const std::string &dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    const int err = errno;
    if (stat(dir.c_str(), &st) == 0)
        throw tool_error(dir +
                         ": not a directory; --output-dir takes the directory the files go "
                         "into.");
    if (err == ENOENT)
        throw tool_error(
            dir + ": no such directory; --output-dir takes a directory there is (mkdir -p '" + dir +
            "' makes it).");
    throw tool_error(dir + ": cannot use it as the --output-dir directory: " + errno_text(err) +
                     ".");
}

std::string errno_text(int err) {
    std::string s = std::strerror(err);
    if (err == ENOSPC) s += " (the disk is full)";
    if (err == EDQUOT) s += " (the disk quota is used up)";
    return s;
}

void set_interrupt_note(const std::string &text, const std::string &spare_journal) {
    g_note_len = 0;
    g_have_spare_journal = 0;
    if (text.size() < sizeof g_note) {
        std::memcpy(g_note, text.data(), text.size());
        g_note_len = static_cast<sig_atomic_t>(text.size());
    }
    if (!spare_journal.empty() && spare_journal.size() < sizeof g_spare_journal) {
        std::memcpy(g_spare_journal, spare_journal.c_str(), spare_journal.size() + 1);
        g_have_spare_journal = 1;
    }
}

void install_signal_cleanup() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kCleanupSignals) sigaction(sig, &sa, nullptr);
}

void refuse_read_only(const std::string &path, unsigned mode, const std::string &what,
                      const std::string &instead) {
    if (!S_ISREG(mode) || (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0) return;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
    throw tool_error(path + ": the file is marked read-only (mode " + octal + "), so " + what +
                     ", even for root: make it writable first (chmod u+w '" + path + "') or " +
                     instead);
}

atomic_output::atomic_output(const std::string &target) : target_(target) {
    if (target == "-" || target == "/dev/stdout") {
        // Standard output, as it is: a pipe, a file the shell opened, never a
        // terminal.
        target_ = "standard output";
        if (isatty(STDOUT_FILENO))
            throw tool_error(
                "standard output is a terminal; send the DV stream to a file or a pipe");
        fd_ = dup(STDOUT_FILENO);
        if (fd_ < 0)
            throw tool_error("standard output: cannot write to it: " + errno_text(errno) + ".");
        direct_ = true;
        return;
    }
    struct stat st;
    const bool there = stat(target.c_str(), &st) == 0;
    if (there && S_ISDIR(st.st_mode))
        throw tool_error(target + ": is a directory; give the output file's name.");
    if (there) refuse_read_only(target, st.st_mode, "it is not replaced", "give another name");
    if (there && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null, a FIFO): written directly, never
        // replaced by a file.
        fd_ = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw tool_error(target + ": cannot open the output: " + errno_text(errno) + ".");
        direct_ = true;
        return;
    }
    // A symbolic link: the file it names is replaced (or made), the link kept.
    final_ = follow_links(target);
    if (final_.empty())
        throw tool_error(target + ": cannot follow the symbolic link: " + errno_text(errno) + ".");
    const std::string &real = final_;
    // The writer's process id in the name, and a lock on the file while it
    // is written, tell a later run whether the file is stale.
    std::string pattern =
        dir_of(real) + "/." + base_of(real) + ".dvmux-" + std::to_string(getpid()) + "-XXXXXX";
    if (pattern.size() >= sizeof g_temp[0]) throw tool_error(target + ": the path is too long.");
    // No signal between the file's creation and the handler learning its
    // name, or the temporary file would stay behind.
    sigset_t stop, before;
    sigemptyset(&stop);
    for (int sig : kCleanupSignals) sigaddset(&stop, sig);
    sigprocmask(SIG_BLOCK, &stop, &before);
    while (slot_ < kMaxTemps && g_have_temp[slot_]) ++slot_;
    if (slot_ == kMaxTemps) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        throw tool_error(target + ": more than " + std::to_string(kMaxTemps) +
                         " output files at once.");
    }
    const std::string note =
        message_line("interrupted; " + target + (there ? " is as it was" : " was not written"));
    g_temp_note_len[slot_] = 0;
    if (note.size() <= sizeof g_temp_note[0]) {
        std::memcpy(g_temp_note[slot_], note.data(), note.size());
        g_temp_note_len[slot_] = static_cast<sig_atomic_t>(note.size());
    }
    fd_ = mkstemp(pattern.data());
    const int made_errno = errno;
    if (fd_ >= 0) {
        std::memcpy(g_temp[slot_], pattern.c_str(), pattern.size() + 1);
        g_have_temp[slot_] = 1;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd_ < 0)
        throw tool_error(target + ": cannot create the output file in " + dir_of(real) + ": " +
                         errno_text(made_errno) + ".");
    temp_ = pattern;
    lock_whole(fd_);
    // mkstemp makes the file 0600. A file that is replaced keeps its
    // permission bits, as an editor that saves by renaming keeps them; a
    // new one gets the mode the umask gives a new file.
    if (there) {
        fchmod(fd_, st.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
}

atomic_output::~atomic_output() {
    if (fd_ >= 0) close(fd_);
    // A committed file gave its slot back already, maybe to another output.
    if (!committed_ && !temp_.empty()) {
        unlink(temp_.c_str());
        g_have_temp[slot_] = 0;
    }
}

void atomic_output::write(const uint8_t *data, size_t len) {
    while (len > 0) {
        const ssize_t k = ::write(fd_, data, len);
        if (k < 0) {
            if (errno == EINTR) continue;
            throw tool_error(target_ + ": cannot write the output: " + errno_text(errno) + ".");
        }
        data += k;
        len -= static_cast<size_t>(k);
        written_ += static_cast<uint64_t>(k);
    }
    // The disk starts writing every few megabytes as they come rather than
    // all of them at the fsync of commit(), which then waits for the last
    // few only.
    if (!direct_ && written_ - flushing_ >= kFlushStep) {
        sync_file_range(fd_, static_cast<off_t>(flushing_),
                        static_cast<off_t>(written_ - flushing_), SYNC_FILE_RANGE_WRITE);
        flushing_ = written_;
    }
}

void atomic_output::commit() {
    const int fd = fd_;
    fd_ = -1;
    // The data reach the disk before the name does: after a crash the
    // target is the old file or the whole new one.
    const bool synced = direct_ || fsync(fd) == 0;
    const int sync_errno = errno;
    if (close(fd) != 0 || !synced)
        throw tool_error(target_ + ": cannot write the output: " +
                         errno_text(synced ? errno : sync_errno) + ".");
    if (direct_) {
        committed_ = true;
        return;
    }
    if (rename(temp_.c_str(), final_.c_str()) != 0)
        throw tool_error(target_ + ": cannot put the output in place: " + errno_text(errno) + ".");
    committed_ = true;
    g_have_temp[slot_] = 0;
    // The rename itself, on the disk. A directory that cannot be opened or
    // flushed (some network file systems) leaves the file in place anyway.
    const int dir = open(dir_of(final_).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

bool same_file(const std::string &a, const std::string &b) {
    if (a == "-" || b == "-") return false;  // standard input or output
    struct stat sa, sb;
    const bool has_a = stat(a.c_str(), &sa) == 0, has_b = stat(b.c_str(), &sb) == 0;
    if (has_a || has_b) return has_a && has_b && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Neither there yet (a new name, or a link to one): the same when both,
    // links followed, are one name in one directory, which the writer of
    // either replaces.
    const std::string fa = follow_links(a), fb = follow_links(b);
    if (fa.empty() || fb.empty() || base_of(fa) != base_of(fb)) return false;
    struct stat da, db;
    return stat(dir_of(fa).c_str(), &da) == 0 && stat(dir_of(fb).c_str(), &db) == 0 &&
           da.st_dev == db.st_dev && da.st_ino == db.st_ino;
}

}  // namespace dvtool
