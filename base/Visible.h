#pragma once

#include <string>

namespace morvenal::base {

// Text from outside (a name as typed, a line of a file, a peer's words)
// made visible for a terminal line or a report: \0, \n, \t, \x1b and the
// like for the C0 controls and DEL, \u009b for a C1 control, \x9b for a
// byte that is not UTF-8, so that a line is never cut, split or turned into
// a terminal command by it, and what comes out is always valid UTF-8 (a
// JSON or XML report stays readable).  Letters of any script stay as they
// are, and so do backslashes: Windows names are full of them.
std::string VisibleText(const std::string& text);

// The same for a name, and "" for an empty one, so that it still shows.
std::string Visible(const std::string& name);

}  // namespace morvenal::base
