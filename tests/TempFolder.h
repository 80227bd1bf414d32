#pragma once

// A throwaway folder, and the whole of a file: what tests that touch files
// need and nothing more.

#include <filesystem>
#include <string>

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string Str() const { return path_.string(); }
    // Makes name inside the folder a symbolic link to target.
    void Link(const std::string& name, const std::string& target) const;

private:
    std::filesystem::path path_;
};

// The file's bytes, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
