#include "mapping_child.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <vector>

namespace {

// Runs in the child: map, report readiness, wait for the parent's word,
// compare. Uses only calls that are safe after fork.
[[noreturn]] void ChildMain(const std::string& path, int ready, int command) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) _exit(3);
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) _exit(4);
    std::vector<char> original(static_cast<const char*>(map), static_cast<const char*>(map) + size);
    const char yes = 1;
    if (write(ready, &yes, 1) != 1) _exit(5);
    close(ready);
    char word = 0;
    while (read(command, &word, 1) > 0) {
    }
    _exit(std::memcmp(original.data(), map, size) == 0 ? 0 : 1);
}

}  // namespace

MappingChild::MappingChild(const std::string& path) {
    int ready[2];
    int command[2];
    if (pipe(ready) != 0 || pipe(command) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // Drop every inherited descriptor but our two ends: an earlier
        // child's command pipe held open here would keep that child from
        // ever hearing its parent close it.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != ready[1] && fd != command[0]) close(fd);
        }
        ChildMain(path, ready[1], command[0]);
    }
    close(ready[1]);
    close(command[0]);
    command_ = command[1];
    char yes = 0;
    if (read(ready[0], &yes, 1) != 1) Stop();
    close(ready[0]);
}

MappingChild::~MappingChild() {
    Stop();
}

bool MappingChild::StillSeesOriginal() {
    if (pid_ <= 0) return false;
    close(command_);
    command_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void MappingChild::Stop() {
    if (command_ >= 0) close(command_);
    command_ = -1;
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}
