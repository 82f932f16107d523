/*
 * Runs a child program with its three standard streams on pipes and collects what it writes and
 * how it ends. After the fork, the child side puts the pipes in place, applies directory and
 * environment, and replaces itself with the program. The parent side feeds input and drains both
 * outputs in one poll loop, then reaps the child. One deadline covers both phases, and a
 * descriptor set to -1 is how the loop knows that a stream is finished.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dvmux_test {
namespace {

struct pipe_pair {
    int read = -1, write = -1;
    // Close-on-exec keeps the pipe's own descriptors out of the executed program; the dup2 copies
    // on 0, 1 and 2 survive.
    bool open() {
        int fd[2];
        if (pipe2(fd, O_CLOEXEC) != 0) return false;
        read = fd[0];
        write = fd[1];
        return true;
    }
};

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

[[noreturn]] void exec_child(const std::vector<std::string> &argv, const process_options &options,
                             const pipe_pair &in, const pipe_pair &out, const pipe_pair &err) {
    // The parent may ignore SIGPIPE; the program runs with the default.
    signal(SIGPIPE, SIG_DFL);
    // Done first, so that the messages below reach the parent through the error pipe.
    if (dup2(in.read, 0) < 0 || dup2(out.write, 1) < 0 || dup2(err.write, 2) < 0) _exit(127);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
        std::fprintf(stderr, "cannot enter %s: %s\n", options.directory.c_str(),
                     std::strerror(errno));
        _exit(127);
    }
    for (const std::string &entry : options.environment) {
        const auto eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" sets A to "b=c"; an entry without '=' is skipped.
        if (eq != std::string::npos) {
            setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
        }
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Returns only on failure. PATH and relative paths are resolved after the changes above.
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    // Unlike exit, this does not flush stdio buffers copied from the parent, which would print
    // their text twice.
    _exit(127);
}

}  // namespace

process_result run_process(const std::vector<std::string> &argv, const process_options &options) {
    process_result r;
    if (argv.empty()) return r;
    pipe_pair in, out, err;
    if (!in.open() || !out.open() || !err.open()) return r;
    // Writing to a child that closed its input must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);

    const pid_t pid = fork();
    if (pid < 0) {
        for (int *fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write})
            close_fd(*fd);
        return r;
    }
    if (pid == 0) exec_child(argv, options, in, out, err);
    r.started = true;
    // While the parent held a write end of an output pipe, reading it would never report end of
    // file.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    // A blocking write of large input could stall against a child itself blocked on output nobody
    // reads.
    fcntl(in.write, F_SETFL, O_NONBLOCK);
    if (options.input.empty()) close_fd(in.write);

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::size_t written = 0;
    char buf[65536];
    while (out.read >= 0 || err.read >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Truncated to whole milliseconds: 0.9 ms left counts as 0 and ends the run.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            r.timed_out = true;
            break;
        }
        pollfd fds[3];
        nfds_t n = 0;
        for (const int fd : {out.read, err.read}) {
            if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
        }
        if (in.write >= 0) fds[n++] = {in.write, POLLOUT, 0};
        const int ready = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < n && ready > 0; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in.write) {
                const ssize_t w =
                    write(in.write, options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // On a failure such as EPIPE the rest of the input is dropped by counting it as
                // written, which closes the pipe below.
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
                if (written == options.input.size()) close_fd(in.write);
                continue;
            }
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            int &fd = fds[i].fd == out.read ? out.read : err.read;
            std::string &text = fds[i].fd == out.read ? r.out : r.err;
            if (got <= 0) {
                close_fd(fd);
            } else {
                text.append(buf, static_cast<std::size_t>(got));
            }
        }
    }
    for (int *fd : {&in.write, &out.read, &err.read}) close_fd(*fd);

    // A child that closed both outputs may still be running: it gets what is
    // left of the time limit too.
    int status = 0;
    for (;;) {
        // After a kill the wait may block; before it, the child is polled every 2 ms.
        const pid_t done = waitpid(pid, &status, r.timed_out ? 0 : WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (done == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                r.timed_out = true;
            } else {
                usleep(2000);
            }
        }
    }
    if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

}  // namespace dvmux_test
