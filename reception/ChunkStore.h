#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Codegram.h"

namespace morvenal::reception {

// Every received chunk, compactly: the bytes one after another, each line's
// length in a byte, and a full start only every kGroup lines.  A 3-byte chunk
// costs 3 + 1 + 8 / kGroup bytes; a line of kLong bytes or more keeps its
// length in a short list of its own.  Storage grows in large blocks, never
// per chunk, and offsets are 64-bit, so the store stays right past 4 GiB.
// Text is made only when asked for.
class ChunkStore {
public:
    void Append(ChunkView chunk);
    // Forgets everything and gives the memory back.
    void Clear();

    std::uint64_t LineCount() const { return lineCount_; }
    std::uint64_t ByteCount() const { return byteCount_; }
    // Offset of the line's first byte among all stored bytes.
    std::uint64_t LineStart(std::uint64_t line) const;
    std::uint64_t LineLength(std::uint64_t line) const;
    std::uint8_t ByteAt(std::uint64_t offset) const;
    // Copies count bytes from offset into out.
    void CopyBytes(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) const;
    // Appends BytesToHex of bytes [from, to) of the line to out.
    void AppendHex(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const;
    // Appends BytesToHex of whole lines [first, last), each followed by a
    // line feed, until out has grown by budget bytes or more (one line at
    // least); returns the line after the last one appended.  Walks the
    // bytes in order, so a paste of a week of lines is made at memory speed.
    std::uint64_t AppendHexLines(std::uint64_t first, std::uint64_t last, std::size_t budget, std::string& out) const;
    // The same for all of [first, last), written at out, which has room for
    // it (3 bytes a byte and a line feed a line); returns where it ended.
    char* WriteHexLines(std::uint64_t first, std::uint64_t last, char* out) const;

    // Bytes held by the blocks allocated so far.
    std::uint64_t ReservedBytes() const;

    static constexpr std::size_t kByteBlock = std::size_t{1} << 20;
    // Lines per full start: finding a line's start adds up at most this many
    // lengths, a few nanoseconds.
    static constexpr std::size_t kGroup = 32;
    static constexpr std::size_t kLengthBlock = std::size_t{1} << 20;         // lines
    static constexpr std::size_t kStartBlock = kLengthBlock / kGroup;         // 256 KiB of starts
    // A length byte of this value says "look in the list of long lines".
    static constexpr std::uint8_t kLong = 0xFF;

private:
    struct LongLine {
        std::uint64_t line;
        std::uint64_t length;
    };
    std::uint8_t LengthByte(std::uint64_t line) const
    {
        return lengths_[line / kLengthBlock][line % kLengthBlock];
    }
    std::uint64_t LongLength(std::uint64_t line) const;
    // One line's hex and its line feed, from the line's first byte.
    char* WriteHexLine(std::uint64_t offset, std::uint64_t length, char* out) const;
    // Calls visit with each stretch of count bytes from offset that lies
    // within one block.
    template <typename Visit>
    void ForEachRun(std::uint64_t offset, std::uint64_t count, Visit visit) const;

    std::vector<std::unique_ptr<std::uint8_t[]>> bytes_;
    std::vector<std::unique_ptr<std::uint8_t[]>> lengths_;
    // The start of every kGroup-th line.
    std::vector<std::unique_ptr<std::uint64_t[]>> starts_;
    // In line order, since lines are only added at the end.
    std::vector<LongLine> long_;
    std::uint64_t lineCount_ = 0;
    std::uint64_t byteCount_ = 0;
};

}  // namespace morvenal::reception
