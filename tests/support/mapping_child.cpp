#include "mapping_child.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace {

// Closes every inherited descriptor but keep: an earlier child's pipe held
// open here would keep that child from ever hearing its parent close it.
void CloseInherited(int keep) {
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keep) close(fd);
    }
}

// Runs in a crowd's child: map, take the user, report readiness, wait for
// the end. Each mapping opens its file anew: a crowd maps more files than a
// process may hold open.
[[noreturn]] void CrowdMain(const std::vector<std::string>& paths, int mappings, uid_t user,
                            int ready) {
    for (int made = 0; made < mappings; ++made) {
        const std::string& path = paths[static_cast<std::size_t>(made) % paths.size()];
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) _exit(3);
        if (mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) _exit(4);
        close(fd);
    }
    if (user != 0 && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                      setresuid(user, user, user) != 0)) {
        _exit(5);
    }
    const char yes = 1;
    if (write(ready, &yes, 1) != 1) _exit(6);
    close(ready);
    for (;;) pause();
}

}  // namespace

MappingCrowd::MappingCrowd(const std::vector<std::string>& paths, int children, int mappingsEach,
                           uid_t user) {
    for (int child = 0; child < children && ready_; ++child) {
        int ready[2];
        if (pipe(ready) != 0) {
            ready_ = false;
            break;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            CloseInherited(ready[1]);
            CrowdMain(paths, mappingsEach, user, ready[1]);
        }
        close(ready[1]);
        char yes = 0;
        if (pid > 0) children_.push_back(pid);
        ready_ = pid > 0 && read(ready[0], &yes, 1) == 1;
        close(ready[0]);
    }
}

MappingCrowd::~MappingCrowd() {
    for (const pid_t child : children_) kill(child, SIGKILL);
    for (const pid_t child : children_) waitpid(child, nullptr, 0);
}

std::vector<std::string> LongPaths(const std::string& under, std::size_t length, int count) {
    if (mkdir(under.c_str(), 0755) != 0 && errno != EEXIST) return {};
    std::string directory = under;
    // Ten characters are left for the name of each file.
    while (directory.size() + 1 + 10 < length) {
        const std::size_t room = length - 10 - directory.size() - 1;
        directory += '/' + std::string(std::min<std::size_t>(room, 200), 'd');
        if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return {};
    }
    const std::string first = directory + "/f0";
    const int fd = open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = fd >= 0 && write(fd, "mapped page", 11) == 11;
    if (fd >= 0) close(fd);
    if (!written) return {};
    std::vector<std::string> paths{first};
    for (int i = 1; i < count; ++i) {
        paths.push_back(directory + "/f" + std::to_string(i));
        if (link(first.c_str(), paths.back().c_str()) != 0) return {};
    }
    return paths;
}
