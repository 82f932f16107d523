// The one writer of the dvmux command's output files. A new file is written
// under a temporary name in the target's directory, flushed to the disk
// (fsync) and renamed into place only by commit(), and the directory is
// flushed after the rename; on any failure, and on SIGINT, SIGTERM, SIGHUP
// or SIGPIPE, the temporary file is removed, so no half-written output is
// ever left. The file gets the mode a new file gets (0666 less the umask).
// A symbolic link is followed: the file it names (also one that does not
// exist yet) is replaced, the link stays. An existing device or FIFO
// (/dev/null, a pipe to another program) is written directly instead. A
// file marked read-only (chmod a-w) is not replaced (refuse_read_only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dvtool {

// Installs the handlers that remove a pending temporary file on a signal
// and then end the process with that signal.
void install_signal_cleanup();

// The text (whole lines) written to stderr when such a signal ends the
// process, and a journal file to remove then (empty: none). An empty text
// says nothing.
void set_interrupt_note(const std::string &text, const std::string &spare_journal = "");

class atomic_output {
  public:
    explicit atomic_output(const std::string &target);  // throws tool_error
    ~atomic_output();                                   // removes the file unless committed
    atomic_output(const atomic_output &) = delete;
    atomic_output &operator=(const atomic_output &) = delete;

    void write(const uint8_t *data, size_t len);  // throws tool_error
    void commit();                                // throws tool_error
    const std::string &target() const { return target_; }
    // The descriptor writes go to, for writers such as libsndfile that take
    // one; valid until commit().
    int fd() const { return fd_; }
    // True when the target is a device or FIFO written directly (it cannot
    // be sought in when it is a FIFO).
    bool direct() const { return direct_; }

  private:
    std::string target_, final_, temp_;
    int slot_ = 0;  // of the temporary file in the signal handler's table
    int fd_ = -1;
    bool committed_ = false;
    bool direct_ = false;                  // a device or pipe, written without a temporary file
    uint64_t written_ = 0, flushing_ = 0;  // bytes written; of them, sent to the disk
};

// Removes the temporary files that writers whose process is gone left in
// the target's directory (".NAME.dvmux-PID-XXXXXX", unlocked); returns one
// note for each.
std::vector<std::string> sweep_stale_temporaries(const std::string &target);

// Checks that dir, given to --output-dir, is a directory there is; throws
// tool_error naming it and what is wrong (missing, not a directory).
void require_output_dir(const std::string &dir);

// True when both paths name the same existing file, or, where neither is
// there yet, lead (symbolic links followed) to one name in one directory:
// two outputs that would replace each other. '-' is no file.
bool same_file(const std::string &a, const std::string &b);

// A regular file whose mode lets no one write to it (chmod a-w, 0444) is
// one its owner marked read-only, as archives mark the tapes they keep: it
// is neither edited nor replaced, whoever runs the command, root too, whom
// the system lets write anyway (the mode bits are read, not access(2),
// which answers yes to root). Throws tool_error naming path and its mode,
// `what` saying what is not done ("--in-place leaves it as it is") and
// `instead` the other way ("write a copy with -o OUT"); returns for any
// other mode.
void refuse_read_only(const std::string &path, unsigned mode, const std::string &what,
                      const std::string &instead);

// "No space left on device (the disk is full)" style text for errno.
std::string errno_text(int err);

}  // namespace dvtool
