/*
 * Starts a program with its three standard streams on pipes, feeds it the given input while
 * collecting both outputs, then waits for its exit status. RunCommand splits a whole command line
 * into program and arguments for RunProgram, and BuiltProgram only joins the build's bin directory
 * and a name. Exchange does all the pipe traffic between posix_spawn and waitpid. It must finish
 * before waitpid, or a child blocked on a full pipe would never exit.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

extern char** environ;

std::string BuiltProgram(const std::string& name) {
    return std::string(TREVIK_BIN_DIR) + "/" + name;
}

namespace {

// Feeds input and drains both outputs together, so that no pipe fills up
// while the child waits for the other one.
void Exchange(int in, int out, int err, const std::string& input, ProgramResult& result) {
    std::size_t sent = 0;
    // With no input, the child's standard input is closed at once so it reads end of file. From
    // then on `in` is -1, which poll skips.
    if (input.empty()) close(std::exchange(in, -1));
    std::array<char, 4096> buffer;
    while (out >= 0 || err >= 0) {
        // The write end is watched last; a negative descriptor there gets no events, so only the
        // two outputs drive the loop.
        pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts too, so a pipe whose writer has gone is read once more, returns 0 and
            // is closed.
            if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            const ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                (i == 0 ? result.out : result.err)
                    .append(buffer.data(), static_cast<std::size_t>(got));
            } else {
                // End of file or a read error ends that stream; the loop stops only when both
                // outputs are -1.
                close(fds[i].fd);
                (i == 0 ? out : err) = -1;
            }
        }
        if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR)) != 0) {
            const ssize_t put = write(in, input.data() + sent, input.size() - sent);
            if (put > 0) sent += static_cast<std::size_t>(put);
            // A failed write, such as EPIPE now that SIGPIPE is ignored, or the last byte sent
            // closes standard input so the child sees end of file.
            if (put <= 0 || sent == input.size()) close(std::exchange(in, -1));
        }
    }
    // This is reached when both outputs ended before all the input was sent.
    if (in >= 0) close(in);
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input) {
    // A program that ends before reading all its input must not take the
    // test down with it.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    ProgramResult result;
    // Close-on-exec keeps the test's ends out of the child. The copies dup2 makes onto 0, 1 and 2
    // do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here, so the outputs reach end of file once the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return result;
    }
    Exchange(in[1], out[0], err[0], input, result);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports 128 plus the signal number, as shells do: SIGKILL (9)
    // gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ProgramResult RunCommand(const std::vector<std::string>& argv, const std::string& input) {
    // An empty command line runs nothing and keeps the default exit code of -1.
    if (argv.empty()) return ProgramResult{};
    return RunProgram(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), input);
}
