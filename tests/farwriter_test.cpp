// Files written through the writing process are the files the program
// writes itself: run once with it (as the program runs) and once without.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "base/FarWriter.h"

using namespace morvenal;
namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Far()
{
    return std::getenv("MORVENAL_WRITE_IN_PROCESS") == nullptr;
}

TEST(WrittenFile, WritesCutsAndFailsAsTheSystemDoes)
{
    EXPECT_EQ(base::FarWriting(), Far());
    TempFolder folder;
    const fs::path path = folder.Path() / "capture.txt";
    std::ofstream(path) << "what stood here before, and longer than what comes";
    fs::create_directory(folder.Path() / "a folder");
    std::ofstream(folder.Path() / "target.txt") << "old";
    fs::create_symlink(folder.Path() / "target.txt", folder.Path() / "link.txt");
    const struct {
        const char* what;
        fs::path path;
        int error;  // of Create; 0: it opens
    } cases[] = {
        {"a file that was there is emptied", path, 0},
        {"a new file", folder.Path() / "new.txt", 0},
        {"a link leads to its target", folder.Path() / "link.txt", 0},
        {"no such folder", folder.Path() / "none" / "x.txt", ENOENT},
        {"a folder stands there", folder.Path() / "a folder", EISDIR},
        {"a file stands where a folder would", path / "x.txt", ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        base::WrittenFile file;
        int error = 0;
        ASSERT_EQ(file.Create(c.path, error), c.error == 0);
        EXPECT_EQ(error, c.error);
        if (c.error != 0) {
            EXPECT_EQ(file.Write("x", 1, error), 0u) << "nothing is written to a file not open";
            continue;
        }
        EXPECT_EQ(file.Write("one\n", 4, error), 4u);
        // Larger than a block of the writing process, and than the line's
        // buffers: it arrives whole, in order.
        std::string big;
        for (int i = 0; big.size() < (3u << 20); ++i)
            big += std::to_string(i) + '\n';
        EXPECT_EQ(file.Write(big.data(), big.size(), error), big.size());
        file.Close();
        EXPECT_EQ(Read(c.path), "one\n" + big);
    }
    EXPECT_EQ(Read(folder.Path() / "target.txt").substr(0, 4), "one\n");
    EXPECT_TRUE(fs::is_symlink(folder.Path() / "link.txt"));
    // Cut back to its whole lines after a failure.
    base::WrittenFile file;
    int error = 0;
    ASSERT_TRUE(file.Create(path, error));
    EXPECT_EQ(file.Write("whole\nhal", 9, error), 9u);
    file.CutTo(6);
    EXPECT_EQ(Read(path), "whole\n");
}

// Several files at once, each from a thread of its own, as the captures and
// the settings are written: none waits for another, none mixes with it.
TEST(WrittenFile, FilesWrittenAtOnceStayApart)
{
    TempFolder folder;
    std::vector<std::thread> writers;
    for (int n = 0; n < 4; ++n)
        writers.emplace_back([&, n] {
            base::WrittenFile file;
            int error = 0;
            ASSERT_TRUE(file.Create(folder.Path() / (std::to_string(n) + ".txt"), error));
            for (int i = 0; i < 2000; ++i) {
                const std::string line = std::to_string(n) + ":" + std::to_string(i) + "\n";
                ASSERT_EQ(file.Write(line.data(), line.size(), error), line.size());
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    for (int n = 0; n < 4; ++n) {
        std::string expected;
        for (int i = 0; i < 2000; ++i)
            expected += std::to_string(n) + ":" + std::to_string(i) + "\n";
        EXPECT_EQ(Read(folder.Path() / (std::to_string(n) + ".txt")), expected);
    }
}

// The settings' save and their forgetting, where the writing process does
// them: a file replaced whole, in folders made for it, with the mode a new
// file gets; and removed with its folder when that is left empty.
TEST(WrittenFile, TheWritingProcessReplacesAndRemovesWholeFiles)
{
    TempFolder folder;
    const fs::path file = folder.Path() / "config" / "Quendor" / "Morvenal.conf";
    int error = 0;
    if (!Far()) {
        EXPECT_EQ(base::FarReplace(file, "x", error), base::Far::NoWriter) << "the caller writes itself";
        EXPECT_EQ(base::FarRemove(file), base::Far::NoWriter);
        EXPECT_FALSE(fs::exists(file));
        return;
    }
    ASSERT_EQ(base::FarReplace(file, "[General]\nremember=true\n", error), base::Far::Done) << error;
    EXPECT_EQ(Read(file), "[General]\nremember=true\n");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat about {};
    ASSERT_EQ(::stat(file.c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 0777, 0666 & ~mask);
    ASSERT_EQ(base::FarReplace(file, "[General]\nport=COM3\n", error), base::Far::Done);
    EXPECT_EQ(Read(file), "[General]\nport=COM3\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
        << "nothing left beside it";
    // A folder where the file would be: refused, and nothing else touched.
    const fs::path folderThere = folder.Path() / "taken";
    fs::create_directories(folderThere / "inside");
    EXPECT_EQ(base::FarReplace(folderThere, "x", error), base::Far::Failed);
    EXPECT_EQ(error, EISDIR);
    EXPECT_TRUE(fs::is_directory(folderThere / "inside"));

    ASSERT_EQ(base::FarRemove(file), base::Far::Done);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.parent_path())) << "its folder held nothing else";
    std::ofstream(folder.Path() / "config" / "other.txt") << "kept";
    ASSERT_EQ(base::FarReplace(folder.Path() / "config" / "Morvenal.conf", "x", error), base::Far::Done);
    ASSERT_EQ(base::FarRemove(folder.Path() / "config" / "Morvenal.conf"), base::Far::Done);
    EXPECT_EQ(Read(folder.Path() / "config" / "other.txt"), "kept") << "a folder with more in it stays";
}

// Should the writing process go (killed, say), the program writes its
// files itself from then on, and a file it was writing is told as failed.
// Run by itself: it ends the writing process of its test program.
TEST(WrittenFileGone, WithTheWritingProcessGoneTheProgramWritesItself)
{
    if (!Far())
        GTEST_SKIP() << "no writing process in this run";
    TempFolder folder;
    base::WrittenFile open;
    int error = 0;
    ASSERT_TRUE(open.Create(folder.Path() / "open.txt", error));
    const int writer = base::WritingProcessId();
    ASSERT_GT(writer, 0);
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    // Gone once its threads are: a write then finds its line broken.
    std::string chunk(1 << 16, 'x');
    while (open.Write(chunk.data(), chunk.size(), error) == chunk.size()) {}
    EXPECT_EQ(error, EPIPE);
    base::WrittenFile file;
    ASSERT_TRUE(file.Create(folder.Path() / "after.txt", error)) << error;
    EXPECT_EQ(file.Write("here\n", 5, error), 5u);
    file.Close();
    EXPECT_EQ(Read(folder.Path() / "after.txt"), "here\n");
    EXPECT_FALSE(base::FarWriting());
    EXPECT_EQ(base::FarReplace(folder.Path() / "x.conf", "x", error), base::Far::NoWriter);
}

}  // namespace

int main(int argc, char** argv)
{
    // As the program does, before any thread.
    if (Far())
        base::StartWritingProcess();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
