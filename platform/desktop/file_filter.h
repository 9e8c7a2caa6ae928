// The program's filter strings ("Videos|*.mp4;*.mkv|All files|*.*") as the
// desktop's file dialogs want them: one filter per name/patterns pair, with
// patterns that match regardless of case.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plat {

struct TFileFilter {
    std::string Name;
    std::vector<std::string> Patterns; // already case-insensitive globs
};

// Pairs of "name|patterns"; patterns are ';'-separated and blank ones
// dropped; an odd last part is dropped. Every pair stays, so indexes match.
std::vector<TFileFilter> ParseFileFilter(const std::string& Filter);
// "*.mp4" -> "*.[mM][pP]4"; "*.*" (anything on our side) -> "*".
std::string CaseInsensitivePattern(const std::string& Pattern);
// A filter index as the program counts it (1 = first) to a position in
// Count filters and back; out of range goes to the first.
size_t FilterPositionOfIndex(int FilterIndex, size_t Count);
int FilterIndexOfPosition(size_t Position);

} // namespace plat
