#pragma once

#include <string>

namespace morvenal::base {

// Text from outside (a name as typed, a line of a file) made visible for a
// terminal line: \0, \n, \t, \x1b and the like for control characters, so
// that a line is never cut, split or turned into a terminal command by it.
// Backslashes stay as they are: Windows names are full of them.
std::string VisibleText(const std::string& text);

// The same for a name, and "" for an empty one, so that it still shows.
std::string Visible(const std::string& name);

}  // namespace morvenal::base
