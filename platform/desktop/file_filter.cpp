/*
 * Translates the program's filter strings into named lists of glob patterns, and filter indexes
 * between the program's count from 1 and positions from 0. ParseFileFilter splits on '|' and then
 * ';', and passes each trimmed pattern through CaseInsensitivePattern. Order and number of the
 * pairs are kept, as the index functions rely on them.
 */
#include "platform/desktop/file_filter.h"

namespace plat {

namespace {

// Empty parts are kept, so "a||b" gives "a", "" and "b"; dropping them would shift names against
// their patterns.
std::vector<std::string> Split(const std::string& S, char Sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = S.find(Sep, start);
        parts.push_back(S.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

std::string Trim(const std::string& S) {
    size_t b = S.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = S.find_last_not_of(" \t");
    return S.substr(b, e - b + 1);
}

} // namespace

std::string CaseInsensitivePattern(const std::string& Pattern) {
    // On the other system "*.*" also matches names without a dot.
    if (Pattern == "*.*") return "*";
    std::string out;
    bool inClass = false;
    for (char c : Pattern) {
        // Text inside brackets is copied as it stands, as a class put inside a class would change
        // its meaning.
        if (inClass) {
            if (c == ']') inClass = false;
            out += c;
        } else if (c == '[') {
            inClass = true;
            out += c;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            // ASCII cases differ in bit 0x20 alone: 'M' is 0x4D and 'm' is 0x6D.
            char lower = static_cast<char>(c | 0x20);
            char upper = static_cast<char>(lower & ~0x20);
            out += '[';
            out += lower;
            out += upper;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<TFileFilter> ParseFileFilter(const std::string& Filter) {
    std::vector<TFileFilter> filters;
    if (Filter.empty()) return filters;
    std::vector<std::string> parts = Split(Filter, '|');
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        TFileFilter f;
        f.Name = parts[i];
        for (const std::string& p : Split(parts[i + 1], ';')) {
            std::string pattern = Trim(p);
            if (!pattern.empty()) f.Patterns.push_back(CaseInsensitivePattern(pattern));
        }
        // A pair without a name shows its raw patterns instead.
        if (f.Name.empty()) f.Name = parts[i + 1];
        filters.push_back(std::move(f));
    }
    return filters;
}

size_t FilterPositionOfIndex(int FilterIndex, size_t Count) {
    // With two filters, 0 and 3 both give position 0. So does a Count of 0, so the caller must
    // check for an empty list before indexing.
    if (FilterIndex < 1 || static_cast<size_t>(FilterIndex) > Count) return 0;
    return static_cast<size_t>(FilterIndex - 1);
}

int FilterIndexOfPosition(size_t Position) {
    return static_cast<int>(Position) + 1;
}

} // namespace plat
