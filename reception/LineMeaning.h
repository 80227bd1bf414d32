#pragma once

// What a line of the log says, in words: its code, angle and step, or what
// is wrong with it.  The journal shows it beside the bytes, made when a row
// is drawn or copied, so that a line costs no more memory for it.
//
// The words come a row at a time, a row for each three bytes, as the bytes
// sit when shown beside them: a delivery of codegrams run together reads a
// codegram a row.  Every field has a width of its own, so how many
// characters a line's words take follows from its bytes alone, and where a
// line's text begins in a week of lines is a sum a walk makes at memory
// speed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ChunkStore.h"
#include "Codegram.h"

namespace morvenal::reception {

// Calls each(code) for the codegrams a line holds, whole or run together.
template <typename Each>
void ForEachCode(ChunkView bytes, Each each)
{
    if (bytes.size() == 3) {
        if (WrongTags(bytes) == 0)
            each(CodeCarriedBy(bytes));
        return;
    }
    const std::size_t n = MergedCodegrams(bytes);
    for (std::size_t i = 0; i < n; ++i)
        each(CodeCarriedBy(bytes.subspan(3 * i, 3)));
}

// The code of the last codegram before line, when one is near and no
// return lies between: what the line's first step is measured from, as the
// health and the search measure it.
std::optional<std::int32_t> CodeBefore(const ChunkStore& store, std::uint64_t line);

struct LineMeaning {
    struct Row {
        std::string words;  // UTF-8; empty for a row that says nothing
        // Where the row's words begin in the line's text (MeaningText), in
        // characters.
        std::uint64_t at = 0;
    };
    std::vector<Row> rows;
    // The line holds no whole codegram: a wrong length or tag.
    bool faulty = false;
};

// The meaning of a line's bytes, its first step measured from before.
LineMeaning MeanLine(ChunkView bytes, std::optional<std::int32_t> before);
LineMeaning MeanLine(const ChunkStore& store, std::uint64_t line);
// The words as one text: the rows that say something, joined by "; ".
std::string MeaningText(const LineMeaning& meaning);
// The characters of MeaningText for these bytes, whatever the code before.
std::uint64_t MeaningCharacters(ChunkView bytes);
// The row of the words a character of MeaningText falls in.
std::uint64_t MeaningRowAt(const LineMeaning& meaning, std::uint64_t character);

// Characters (UTF-16 units, as the view and assistive tools count them) of
// UTF-8 text.
std::uint64_t CharactersOf(std::string_view utf8);
// The UTF-8 bytes that characters [from, to) of text take.
std::string_view CharactersBetween(std::string_view utf8, std::uint64_t from, std::uint64_t to);

}  // namespace morvenal::reception
