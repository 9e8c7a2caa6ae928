// Option dictionaries and argument parsing. (Only the process-wide error text
// so far; the rest follows with its unit.)
#pragma once

#include <string>

namespace engine {

// The text of the last option error; process-wide, written while option
// strings are parsed (one thread at a time).
extern std::string OptionErrorText;

} // namespace engine
