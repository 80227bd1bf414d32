/*
 * Checks the manifest text byte for byte, then how it reaches the disk. ManifestText builds the
 * string, ManifestPathFor derives the file name, WriteManifestFile puts given text at a given
 * path, and WriteManifest does the job for the running executable. The file tests plant something
 * at the path first, call the writer, and then read back content, modification time or the
 * exception's message. Cases run in loops with non-fatal expectations, so one failing case does
 * not hide the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "TempFolder.h"
#include "app/manifest.h"

namespace {

// Adjacent literals join into one string. Each line ends in CRLF, the last included, so a change
// of line ending or a missing final break fails the comparison. The first argument of ManifestText
// lands in the first name attribute, the second in description.
const char* const kExpected = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                              "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"\r\n"
                              "manifestVersion=\"1.0\">\r\n"
                              "<assemblyIdentity\r\n"
                              "name=\"Morvenal\"\r\n"
                              "processorArchitecture=\"x86\"\r\n"
                              "version=\"1.0.0.0\"\r\n"
                              "type=\"win32\"/>\r\n"
                              "<description>Quendor</description>\r\n"
                              "<dependency>\r\n"
                              "<dependentAssembly>\r\n"
                              "<assemblyIdentity\r\n"
                              "type=\"win32\"\r\n"
                              "name=\"Microsoft.Windows.Common-Controls\"\r\n"
                              "version=\"6.0.0.0\"\r\n"
                              "processorArchitecture=\"x86\"\r\n"
                              "publicKeyToken=\"6595b64144ccf1df\"\r\n"
                              "language=\"*\"\r\n"
                              "/>\r\n"
                              "</dependentAssembly>\r\n"
                              "</dependency>\r\n"
                              "</assembly>\r\n";

TEST(Manifest, ExactText)
{
    EXPECT_EQ(ManifestText("Morvenal", "Quendor"), kExpected);
    // Inserted as they stand, without escaping.
    const std::string odd = ManifestText("a\"<b", "&c");
    // The quote inside a"<b ends the attribute early, giving name="a"<b", which is not well-formed
    // XML. Callers therefore have to pass text that is already fit for XML.
    EXPECT_NE(odd.find("name=\"a\"<b\"\r\n"), std::string::npos);
    EXPECT_NE(odd.find("<description>&c</description>\r\n"), std::string::npos);
}

TEST(Manifest, WrittenBesideTheRunningExecutable)
{
    // WriteManifest takes no path, so the test works out the same one from the link to its own
    // binary.
    const std::string path = std::filesystem::read_symlink("/proc/self/exe").string() + ".manifest";
    std::filesystem::remove(path);
    // A longer earlier file is truncated, not overwritten in part.
    std::ofstream(path) << std::string(4096, 'x');

    WriteManifest("Morvenal", "Quendor");
    const std::string first = ReadFile(path);
    EXPECT_EQ(first, kExpected);
    EXPECT_NE(first.substr(0, 3), "\xEF\xBB\xBF");

    // A second start finds the file already right and must end with the same bytes.
    WriteManifest("Morvenal", "Quendor");
    EXPECT_EQ(ReadFile(path), first);
    std::filesystem::remove(path);
}

TEST(Manifest, FileAlreadyRightIsLeftAlone)
{
    TempFolder folder;
    const std::string path = (folder.Path() / "Morvenal.manifest").string();
    const std::string text = ManifestText("Morvenal", "Quendor");
    // Each row differs from the wanted text in one way. The row of equal size catches a check that
    // compares lengths alone.
    const struct {
        const char* name;
        std::string before;
        bool rewritten;
    } cases[] = {
        {"identical", text, false},
        {"longer", text + "x", true},
        {"shorter", text.substr(0, text.size() - 1), true},
        {"same size, other bytes", std::string(text.size(), 'x'), true},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement. Were it still open, its later
        // flush would move the time set below.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before;
        // A day back is far enough that a rewrite shows even where file times are coarse.
        const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
        std::filesystem::last_write_time(path, past);
        WriteManifestFile(path, text);
        EXPECT_EQ(ReadFile(path), text);
        EXPECT_EQ(std::filesystem::last_write_time(path) != past, c.rewritten);
    }
}

TEST(Manifest, PathFollowsTheExecutable)
{
    EXPECT_EQ(ManifestPathFor("/opt/tools/Morvenal"), "/opt/tools/Morvenal.manifest");
    // The suffix is appended to the whole name; an existing extension stays.
    EXPECT_EQ(ManifestPathFor("/opt/tools/prog.exe"), "/opt/tools/prog.exe.manifest");
}

TEST(Manifest, FailureNamesThePathAndTheReason)
{
    TempFolder folder;
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        // A folder where the file would go stops root too.
        {folder.Str(), "Is a directory"},
        {(folder.Path() / "no-such-folder" / "Morvenal.manifest").string(), "No such file or directory"},
    };
    for (const auto& c : cases) {
        try {
            WriteManifestFile(c.path, "x");
            ADD_FAILURE() << "wrote " << c.path;
        } catch (const EManifestWrite& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + c.path + "\": " + c.reason);
        }
    }
}

// The program often runs as root: what is planted at the manifest's path
// must not turn the write against another file, nor stall the start.
TEST(Manifest, OnlyARegularFileIsWritten)
{
    TempFolder folder;
    const std::string path = (folder.Path() / "Morvenal.manifest").string();
    const std::string precious = (folder.Path() / "precious").string();
    const std::string text = ManifestText("Morvenal", "Quendor");
    const struct {
        const char* what;
        // Runs after the path has been cleared. The lambdas hold the test's locals by reference,
        // so they must not outlive it.
        std::function<void()> plant;
        const char* reason;
    } cases[] = {
        {"a link to another file", [&] { std::filesystem::create_symlink(precious, path); },
         "Too many levels of symbolic links"},
        {"a link to a copy of the manifest",
         [&] {
             // The content behind the link is already right, yet the call must still throw:
             // matching text does not excuse a link.
             std::ofstream(precious, std::ios::binary | std::ios::trunc) << text;
             std::filesystem::create_symlink(precious, path);
         },
         "Too many levels of symbolic links"},
        {"a dangling link",
         [&] {
             std::filesystem::remove(precious);
             std::filesystem::create_symlink(precious, path);
         },
         "Too many levels of symbolic links"},
        // With nobody reading it, a FIFO would hold the start for ever.
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "No such device or address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes a link itself, not its target, so the previous case's plant goes and precious
        // stays.
        std::filesystem::remove(path);
        std::ofstream(precious, std::ios::binary | std::ios::trunc) << "keep me";
        c.plant();
        // Taken after planting, since a plant may rewrite or delete precious. For the dangling
        // link this is false, and a write that created the target would turn it true.
        const bool existed = std::filesystem::exists(precious);
        const std::string before = ReadFile(precious);
        try {
            WriteManifestFile(path, text);
            ADD_FAILURE() << "wrote through " << c.what;
        } catch (const EManifestWrite& e) {
            // The reasons are the system's texts for ELOOP, which open gives for a final link
            // under O_NOFOLLOW, and ENXIO, for a non-blocking write-only open of a FIFO without a
            // reader.
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\": " + c.reason);
        }
        EXPECT_EQ(std::filesystem::exists(precious), existed);
        EXPECT_EQ(ReadFile(precious), before);
    }
}

}  // namespace
