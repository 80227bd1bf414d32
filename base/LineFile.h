#pragma once

// A file a program reads line by line (a capture to judge or replay): only
// a regular file, since a FIFO with no writer would hold the open for ever
// and a device such as /dev/zero never ends; and lines of a bounded length,
// since a line with no end would otherwise be held whole.  It reads in
// large blocks and hands each line where it lies, with no allocation a
// line, so memory is the block's whatever the file holds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvenal::base {

class LineFile {
public:
    // The longest line handed over; a longer one is told as such, without
    // its bytes, and skipped to its end.  A capture's longest line is a
    // delivery of a few kilobytes written three characters a byte.
    static constexpr std::size_t kLongestLine = std::size_t{1} << 20;
    // What is handed over of a line too long: enough to say which it was.
    static constexpr std::size_t kShownOfTooLong = 60;

    // Opens path; false with why when it cannot be read or is no regular
    // file ("not a regular file: a FIFO").
    bool Open(const std::filesystem::path& path, std::string& why);
    ~LineFile();

    enum class Got {
        Line,     // line: the next line, its line feed cut off (a CR stays)
        TooLong,  // a line over kLongestLine: line holds its first bytes
        End,
        Failed,  // a read failed: Reason() says why
    };
    // The line lasts until the next call.
    Got Next(std::string_view& line);
    // Whole lines at once, each with its line feed, as many as are read and
    // up to most bytes (more only when the first line alone is longer);
    // they last until the next call.  False when the next line is one only
    // Next tells of: one too long, the last one with no line feed, a read
    // that failed, the end.  Lines taken either way are the same lines.
    bool NextLines(std::string_view& lines, std::size_t most);
    const std::string& Reason() const { return reason_; }
    // The line Next gave last is the file's last and has no line feed: a
    // line still being written, in a file that grows.
    bool Unended() const { return unended_; }
    // At the end: how long the file was when opened, and how much was read;
    // less read than that is a file cut shorter while it was read.
    std::uint64_t SizeAtOpen() const { return sizeAtOpen_; }
    std::uint64_t BytesRead() const { return read_; }

    // What a path that is no regular file is, in words; nothing for one that
    // is.  By the kind of file alone, so tested without making one.
    enum class Kind { Regular, Folder, Fifo, CharacterDevice, BlockDevice, Socket, Other };
    static const char* KindWords(Kind kind);

private:
    bool Fill();
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // the next line's first byte
    std::size_t end_ = 0;    // what was read
    bool atEnd_ = false;
    bool skipping_ = false;  // the rest of a line too long
    bool unended_ = false;
    std::uint64_t sizeAtOpen_ = 0;
    std::uint64_t read_ = 0;
    std::string reason_;
};

// The lines of a text in memory, as a LineFile hands a file's: bounded at
// the same length, the last one's missing line feed told.
class TextLines {
public:
    explicit TextLines(std::string_view text) : text_(text), size_(text.size()) {}
    LineFile::Got Next(std::string_view& line)
    {
        if (text_.empty())
            return LineFile::Got::End;
        const std::size_t feed = text_.find('\n');
        unended_ = feed == std::string_view::npos;
        const std::string_view whole = text_.substr(0, feed);
        text_.remove_prefix(unended_ ? text_.size() : feed + 1);
        if (whole.size() > LineFile::kLongestLine) {
            line = whole.substr(0, LineFile::kShownOfTooLong);
            return LineFile::Got::TooLong;
        }
        line = whole;
        return LineFile::Got::Line;
    }
    bool Unended() const { return unended_; }
    std::uint64_t SizeAtOpen() const { return size_; }
    std::uint64_t BytesRead() const { return size_; }
    std::string Reason() const { return {}; }

private:
    std::string_view text_;
    std::uint64_t size_;
    bool unended_ = false;
};

}  // namespace morvenal::base
