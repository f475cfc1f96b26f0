// Reading what a process maps: the kernel's answer, mapping by mapping, and
// the text of /proc/<pid>/maps must name the same files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "proc_scan.h"
#include "scratch_dir.h"

namespace {

// A file mapped into this process until the end of the test.
class Mapped {
  public:
    explicit Mapped(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << path;
        at_ = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
        EXPECT_NE(at_, MAP_FAILED) << path;
        close(fd);
    }
    ~Mapped() { munmap(at_, 4096); }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;

  private:
    void* at_;
};

// What one process maps, read one way; nothing when it cannot be read so.
std::optional<std::vector<platform::FoundFile>> MappedFiles(pid_t process,
                                                            platform::MapsSource source) {
    std::vector<platform::FoundFile> files;
    const bool read = platform::ReadMappedFiles(
        process, source,
        [&](const platform::UsedFile& file) { files.push_back(platform::FoundFile::Of(file)); });
    if (!read) return std::nullopt;
    return files;
}

const platform::FoundFile* Find(const std::vector<platform::FoundFile>& files,
                                const std::string& path) {
    for (const platform::FoundFile& file : files) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

TEST(ProcessMaps, TheKernelsAnswerAndTheTextNameTheSameFiles) {
    ScratchDir dir;
    const std::string plain = std::filesystem::canonical(dir.Write("PLAIN.DLL", "plain")).string();
    const std::string spaced =
        std::filesystem::canonical(dir.Write("two words.dll", "spaced")).string();
    const std::string gone = std::filesystem::canonical(dir.Write("GONE.DLL", "gone")).string();
    const Mapped a(plain), b(spaced), c(gone);
    std::filesystem::remove(gone);

    const auto text = MappedFiles(getpid(), platform::MapsSource::Text);
    ASSERT_TRUE(text);
    for (const auto& [path, deleted] : {std::pair{plain, false}, {spaced, false}, {gone, true}}) {
        const platform::FoundFile* file = Find(*text, path);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(file->deleted, deleted) << path;
        EXPECT_EQ(file->process, getpid());
        EXPECT_NE(file->inode, 0u);
    }

    const auto query = MappedFiles(getpid(), platform::MapsSource::Query);
    if (!query) GTEST_SKIP() << "this kernel does not answer questions about mappings";
    EXPECT_EQ(*query, *text);
}

TEST(ProcessMaps, AProcessThatIsGoneHasNothingToRead) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    for (const auto source : {platform::MapsSource::Text, platform::MapsSource::Query}) {
        EXPECT_FALSE(MappedFiles(child, source));
    }
}

}  // namespace
