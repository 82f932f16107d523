// An exclusive lock on a file for the time of an edit in place or its undo:
// a POSIX record lock over the whole file, so that a second dvmux (or any
// program that honours such locks) cannot edit the file at the same time,
// and the kernel drops it when the process ends, however it ends.
//
// POSIX record locks belong to the process and go away when the process
// closes any descriptor of the file; code holding one must keep every other
// descriptor of the same file open until it is done with the lock.
#pragma once

#include <string>

namespace dvtool {

class file_lock {
  public:
    // Opens path for reading and writing and locks it. When another process
    // holds a lock, throws tool_error naming it: "FILE: dvmux (process
    // 1234) is editing it; ...".
    explicit file_lock(const std::string &path);
    ~file_lock();
    file_lock(const file_lock &) = delete;
    file_lock &operator=(const file_lock &) = delete;
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// "dvmux (process 1234)" for a live process, "process 1234" when its name
// cannot be read.
std::string process_text(long pid);

// Whether a process of that id exists (a process of another user counts).
bool process_alive(long pid);

}  // namespace dvtool
