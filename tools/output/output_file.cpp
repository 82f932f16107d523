#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cli/tool_error.h"

namespace dvtool {
namespace {

// The temporary file to remove from a signal handler. One output at a time.
char g_temp[4096];
volatile sig_atomic_t g_have_temp = 0;

// What an edit in place tells on a signal, and the journal to remove while
// the edited file is still untouched.
char g_note[2048];
volatile sig_atomic_t g_note_len = 0;
char g_spare_journal[4096];
volatile sig_atomic_t g_have_spare_journal = 0;

extern "C" void on_signal(int sig) {
    if (g_have_temp) unlink(g_temp);
    if (g_have_spare_journal) unlink(g_spare_journal);
    if (g_note_len > 0) {
        const ssize_t k = write(STDERR_FILENO, g_note, static_cast<size_t>(g_note_len));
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

}  // namespace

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
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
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
    if (there && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null, a FIFO): written directly, never
        // replaced by a file.
        fd_ = open(target.c_str(), O_WRONLY);
        if (fd_ < 0)
            throw tool_error(target + ": cannot open the output: " + errno_text(errno) + ".");
        direct_ = true;
        return;
    }
    // A symbolic link to a file: the file it names is replaced, the link kept.
    std::string real = target;
    struct stat lst;
    if (there && lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char *r = realpath(target.c_str(), nullptr)) {
            real = r;
            std::free(r);
        }
    }
    final_ = real;
    std::string pattern = dir_of(real) + "/." + base_of(real) + ".dvmux-XXXXXX";
    if (pattern.size() >= sizeof g_temp) throw tool_error(target + ": the path is too long.");
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0)
        throw tool_error(target + ": cannot create the output file in " + dir_of(real) + ": " +
                         errno_text(errno) + ".");
    temp_ = pattern;
    std::memcpy(g_temp, temp_.c_str(), temp_.size() + 1);
    g_have_temp = 1;
    // mkstemp makes the file 0600; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

atomic_output::~atomic_output() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    g_have_temp = 0;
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
    }
}

void atomic_output::commit() {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0)
        throw tool_error(target_ + ": cannot write the output: " + errno_text(errno) + ".");
    if (direct_) {
        committed_ = true;
        return;
    }
    if (rename(temp_.c_str(), final_.c_str()) != 0)
        throw tool_error(target_ + ": cannot put the output in place: " + errno_text(errno) + ".");
    committed_ = true;
    g_have_temp = 0;
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace dvtool
