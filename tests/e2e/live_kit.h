// A program that the test drives while it runs, and a piece of work done as
// another user. RunProgram runs a program to its end with its whole input
// given at once; a test of what happens while the kit waits at a question
// needs to read what it has said so far, act, and only then answer.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "program_run.h"

// The user the tests take for another local user: no rights of its own.
inline constexpr uid_t kStrangerId = 65534;

// Runs work in a child process as the stranger, with no supplementary
// groups; true when the child could become the stranger and work returned
// true.
inline bool AsStranger(const std::function<bool()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        const bool became = setgroups(0, nullptr) == 0 &&
                            setresgid(kStrangerId, kStrangerId, kStrangerId) == 0 &&
                            setresuid(kStrangerId, kStrangerId, kStrangerId) == 0;
        _exit(became && work() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Runs the program in a PID namespace of its own, under a first process
// that mounts a /proc of that namespace, maps the given file (when there is
// one) and starts the program as its child. The kit looks for the product's
// module among the running processes: it must see no process but the one the
// test gives it, never one that a program elsewhere on the machine runs with
// its own installation. (The program is not the namespace's first process,
// which the kernel shields from signals such as SIGPIPE.)
class LiveRun {
  public:
    LiveRun(const std::string& program, const std::vector<std::string>& args,
            const std::string& mapped = "") {
        // Writing to a program that has ended must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        err_ = memfd_create("kit-stderr", MFD_CLOEXEC);
        if (err_ < 0 || pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err_, 2);
            // The processes between the test and the program never exec:
            // a copy of the input's write end kept by one of them would keep
            // the program from ever seeing its input end.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            // The test ignores SIGPIPE, and an ignored signal stays ignored
            // across exec: the program gets the default a shell gives it.
            std::signal(SIGPIPE, SIG_DFL);
            if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(125);
            ExitAs(RunChild([&] {
                if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) !=
                        0) {
                    _exit(125);
                }
                const int fd = mapped.empty() ? -1 : open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
                if (!mapped.empty() &&
                    (fd < 0 || mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED)) {
                    _exit(125);
                }
                ExitAs(RunChild([&] {
                    execv(argv[0], argv.data());
                    _exit(127);
                }));
            }));
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~LiveRun() {
        if (pid_ > 0) Finish();
        if (err_ >= 0) close(err_);
    }
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    bool Started() const { return pid_ > 0; }

    // Sends text to the program's standard input.
    void Type(const std::string& text) {
        for (std::size_t sent = 0; in_ >= 0 && sent < text.size();) {
            const ssize_t put = write(in_, text.data() + sent, text.size() - sent);
            if (put <= 0) break;
            sent += static_cast<std::size_t>(put);
        }
    }

    // Reads the program's standard output until one of texts has appeared
    // in what it has said since the last such read, and returns that text's
    // index (the one that appeared first); -1 when the output ended first.
    int ReadUntilAny(const std::vector<std::string>& texts) {
        for (;;) {
            std::size_t first = std::string::npos;
            int found = -1;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const std::size_t at = said_.find(texts[i], seen_);
                if (at < first) {
                    first = at;
                    found = static_cast<int>(i);
                }
            }
            if (found >= 0) {
                seen_ = first + texts[static_cast<std::size_t>(found)].size();
                return found;
            }
            if (!ReadSome()) return -1;
        }
    }
    bool ReadUntil(const std::string& text) { return ReadUntilAny({text}) == 0; }

    // Closes the test's end of the program's standard output, as a reader
    // that has seen enough (head, a closed terminal) does.
    void StopReading() {
        if (out_ >= 0) close(std::exchange(out_, -1));
    }

    // Closes the program's input, reads the rest of its output (unless the
    // test stopped reading) and waits for its end.
    ProgramResult Finish() {
        if (in_ >= 0) close(std::exchange(in_, -1));
        while (ReadSome()) {
        }
        StopReading();
        ProgramResult result;
        int status = 0;
        if (pid_ > 0 && waitpid(std::exchange(pid_, -1), &status, 0) > 0) {
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        result.out = said_;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t got = pread(err_, buffer, sizeof buffer, at);
            if (got <= 0) break;
            result.err.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
        return result;
    }

  private:
    // Forks, runs body in the child, and returns the child's wait status.
    template <typename Body>
    static int RunChild(Body body) {
        const pid_t child = fork();
        if (child == 0) body();
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) _exit(125);
        return status;
    }
    // Ends this process as the child with that status ended.
    [[noreturn]] static void ExitAs(int status) {
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }

    bool ReadSome() {
        if (out_ < 0) return false;
        char buffer[4096];
        const ssize_t got = read(out_, buffer, sizeof buffer);
        if (got <= 0) return false;
        said_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string said_;
    std::size_t seen_ = 0;  // what ReadUntilAny has looked at already
};
