/*
 * Runs a program with its standard streams redirected to temporary files, then collects its exit
 * code and output. Run makes three files with TempFile and writes the input into one. The child
 * process points descriptors 0, 1 and 2 at those files and replaces itself with the program. The
 * parent waits for it, reads both output files with Slurp and deletes all three.
 */
#include "run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cmdtest {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Files rather than pipes: nothing to drain, so a chatty child cannot block.
std::string TempFile(const char* tag) {
    // mkstemp replaces the trailing XXXXXX in place, so the buffer must be writable and the
    // returned string is the real name.
    std::string pattern = std::string("/tmp/cmdtest-") + tag + "-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // Only the name is needed: the child reopens each file by path, and the parent reads it back
    // by path.
    close(fd);
    return pattern;
}

}  // namespace

Result Run(const std::vector<std::string>& argv, const std::string& input) {
    const std::string in = TempFile("in"), out = TempFile("out"), err = TempFile("err");
    std::ofstream(in, std::ios::binary) << input;
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The files are fresh and empty from mkstemp, so opening without O_TRUNC still leaves no
        // stale bytes.
        dup2(open(in.c_str(), O_RDONLY), 0);
        dup2(open(out.c_str(), O_WRONLY), 1);
        dup2(open(err.c_str(), O_WRONLY), 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a path to the program; if exec fails the
        // child exits with 127.
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    // A child killed by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = Slurp(out);
    r.err = Slurp(err);
    for (const std::string& path : {in, out, err}) std::remove(path.c_str());
    return r;
}

}  // namespace cmdtest
