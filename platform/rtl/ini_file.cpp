/*
 * Parses INI text into sections and entries kept in file order, with hash indexes from lower-cased
 * names to positions in those vectors. Look-ups go through FindSection and FindEntry; writes by
 * name create what is absent and end in SetValue. The indexes hold positions, so code that erases
 * an element must rebuild them before the next look-up. Changes stay in memory until UpdateFile
 * turns the store back into text, and comment lines, which parsing skips, are gone from that text.
 */
#include "platform/rtl/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <climits>
#include <string_view>
#include <utility>

#include "platform/rtl/encoding.h"
#include "platform/rtl/files.h"

namespace plat {

namespace {

char AsciiLower(char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

// Line breaks in a value would start a new line of the file.
std::string OneLine(std::string AValue) {
    // Breaks become spaces one for one, so "a\r\nb" gets two spaces in the middle; callers trim
    // afterwards, which drops those at the ends.
    std::replace(AValue.begin(), AValue.end(), '\r', ' ');
    std::replace(AValue.begin(), AValue.end(), '\n', ' ');
    return AValue;
}

// A stored value as text: bytes that are not UTF-8 taken as Windows-1252.
std::string AsText(const std::string& AValue) {
    // Most values are ASCII, with nothing to decode.
    if (std::all_of(AValue.begin(), AValue.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; }))
        return AValue;
    return Utf8OrCp1252ToUtf8(AValue);
}

// Decimal or "0x"/"$" hexadecimal; ADefault when empty or not a number.
int ParseInteger(const std::string& AText, int ADefault) {
    if (AText.empty()) return ADefault;
    int base = 10;
    bool negative = false;
    size_t i = 0;
    // The sign comes before any prefix: "-$10" leaves i at 2 with base 16, reads 16 and returns
    // -16.
    if (AText[i] == '-' || AText[i] == '+') negative = AText[i++] == '-';
    if (AText.compare(i, 1, "$") == 0) {
        base = 16, i += 1;
    } else if (AText.compare(i, 2, "0x") == 0 || AText.compare(i, 2, "0X") == 0) {
        base = 16, i += 2;
    }
    if (i >= AText.size()) return ADefault;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // look like one here.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(AText.c_str() + i, &end, base);
    // strtoll itself would take a second sign or a leading space, so "--5" and "0x-5" are turned
    // away here; trailing text, as in "12px", stops end early.
    if (errno != 0 || *end != '\0' || AText[i] == '-' || AText[i] == '+' || AText[i] == ' ') return ADefault;
    const long long r = negative ? -v : v;
    // The magnitude is read in 64 bits and negated first, so "-2147483648" passes while
    // "0xFFFFFFFF", 4294967295, falls back to the default.
    if (r < INT32_MIN || r > INT32_MAX) return ADefault;
    return static_cast<int>(r);
}

} // namespace

bool SameText(const std::string& A, const std::string& B) {
    return A.size() == B.size() &&
           std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) { return AsciiLower(X) == AsciiLower(Y); });
}

std::string Trim(const std::string& AText) {
    // The unsigned parameter keeps UTF-8 bytes from 0x80 up from turning negative and counting as
    // blank; control characters do count as blank.
    const auto isBlank = [](unsigned char C) { return C <= ' '; };
    size_t b = 0, e = AText.size();
    while (b < e && isBlank(AText[b]))
        ++b;
    while (e > b && isBlank(AText[e - 1]))
        --e;
    return AText.substr(b, e - b);
}

std::string LowerCase(std::string AText) {
    for (auto& c : AText)
        c = AsciiLower(c);
    return AText;
}

std::string UpperCase(std::string AText) {
    for (auto& c : AText)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return AText;
}

TMemIniFile::TMemIniFile(std::string AFileName, TIniSections ASections)
    : FFileName(std::move(AFileName)), FSectionRule(ASections) {
    Load();
}

// The store is emptied first, so a failed read leaves nothing of the earlier content. A missing
// file still counts as loaded, ready to be created by UpdateFile.
void TMemIniFile::Load() {
    Clear();
    FLoaded = true;
    FTooLarge = false;
    std::string bytes;
    switch (ReadRegularFile(FFileName, bytes, static_cast<size_t>(kMaxIniFileBytes))) {
    case TReadResult::Ok: SetText(TextFileBytes(bytes)); break;
    case TReadResult::Missing: break;
    case TReadResult::TooLarge: FTooLarge = true; [[fallthrough]];
    default: FLoaded = false; break;
    }
}

// Without a reload the store and the load flags stay as they were, and the next UpdateFile writes
// that content under the new name.
void TMemIniFile::Rename(const std::string& AFileName, bool AReload) {
    FFileName = AFileName;
    if (AReload) Load();
}

void TMemIniFile::SetText(const std::string& AText) {
    Clear();
    // Views into the text: a line costs no copies but its key and value.
    const auto trim = [](std::string_view V) {
        while (!V.empty() && static_cast<unsigned char>(V.front()) <= ' ')
            V.remove_prefix(1);
        while (!V.empty() && static_cast<unsigned char>(V.back()) <= ' ')
            V.remove_suffix(1);
        return V;
    };
    const std::string_view text(AText);
    TSection* current = nullptr;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            // For "[Main] ; x" close is 5 and four characters are taken, "Main"; without a "]" the
            // rest of the line is the name.
            const std::string name(trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
            current = FSectionRule == TIniSections::Merged ? FindSection(name) : nullptr;
            // Adding a section may move the others in memory, so current is taken anew here;
            // entries added later do not move it.
            if (!current) current = &NewSection(name);
            continue;
        }
        const auto eq = line.find('=');
        // Lines before the first section header and lines without "=" are dropped, so GetText does
        // not give them back.
        if (!current || eq == std::string_view::npos) continue;
        const std::string key(trim(line.substr(0, eq)));
        // The first of two equal keys wins, as the profile functions read it.
        if (!key.empty() && !FindEntry(*current, key)) AddEntry(*current, key, std::string(trim(line.substr(eq + 1))));
    }
}

std::string TMemIniFile::GetText() const {
    std::string out;
    for (const auto& s : FSections) {
        out += "[" + s.Name + "]\n";
        for (const auto& e : s.Entries)
            out += e.Key + "=" + e.Value + "\n";
        out += "\n";
    }
    return out;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& AName) const {
    const auto it = FSectionIndex.find(LowerCase(AName));
    return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

// The size before push_back is the new section's position. The reference returned holds until the
// vector grows or loses an element.
TMemIniFile::TSection& TMemIniFile::NewSection(const std::string& AName) {
    // A name met again keeps finding the first section of that name.
    FSectionIndex.emplace(LowerCase(AName), FSections.size());
    FSections.push_back({AName, {}, {}});
    return FSections.back();
}

size_t TMemIniFile::AddSection(const std::string& AName) {
    NewSection(Trim(OneLine(AName)));
    return FSections.size() - 1;
}

void TMemIniFile::AddEntry(TSection& ASection, const std::string& AKey, const std::string& AValue) {
    ASection.Index.emplace(LowerCase(AKey), ASection.Entries.size());
    ASection.Entries.push_back({AKey, AValue});
}

void TMemIniFile::Reindex(TSection& ASection) {
    ASection.Index.clear();
    for (size_t i = 0; i < ASection.Entries.size(); ++i)
        ASection.Index.emplace(LowerCase(ASection.Entries[i].Key), i);
}

// Going upwards with emplace, which leaves a name already there alone, keeps the first of several
// equal names the one found.
void TMemIniFile::ReindexSections() {
    FSectionIndex.clear();
    for (size_t i = 0; i < FSections.size(); ++i)
        FSectionIndex.emplace(LowerCase(FSections[i].Name), i);
}

TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& AName) {
    // as_const picks the const overload; without it this method would call itself without end.
    return const_cast<TSection*>(std::as_const(*this).FindSection(AName));
}

const TMemIniFile::TEntry* TMemIniFile::FindEntry(const TSection& ASection, const std::string& AKey) {
    const auto it = ASection.Index.find(LowerCase(AKey));
    return it == ASection.Index.end() ? nullptr : &ASection.Entries[it->second];
}

const std::string* TMemIniFile::FindValue(const TSection* ASection, const std::string& AKey) {
    const TEntry* e = ASection ? FindEntry(*ASection, AKey) : nullptr;
    return e ? &e->Value : nullptr;
}

void TMemIniFile::SetValue(TSection& ASection, const std::string& AKey, const std::string& AValue) {
    // The trimming matches what SetText does, so a value is the same in memory as after it is
    // written and parsed again.
    const std::string value = Trim(OneLine(AValue));
    if (auto* e = const_cast<TEntry*>(FindEntry(ASection, AKey)))
        e->Value = value;
    else
        AddEntry(ASection, Trim(OneLine(AKey)), value);
}

bool TMemIniFile::SectionExists(const std::string& ASection) const {
    return FindSection(ASection) != nullptr;
}

bool TMemIniFile::ValueExists(const std::string& ASection, const std::string& AKey) const {
    const auto* s = FindSection(ASection);
    return s && FindEntry(*s, AKey);
}

std::string TMemIniFile::ReadString(const std::string& ASection, const std::string& AKey,
                                    const std::string& ADefault) const {
    // A key present with an empty value gives the empty text, not ADefault, unlike ReadInteger,
    // where ParseInteger turns empty text into the default.
    const std::string* v = FindValue(FindSection(ASection), AKey);
    return v ? AsText(*v) : ADefault;
}

std::string TMemIniFile::ReadBytes(const std::string& ASection, const std::string& AKey,
                                   const std::string& ADefault) const {
    const std::string* v = FindValue(FindSection(ASection), AKey);
    return v ? *v : ADefault;
}

int TMemIniFile::ReadInteger(const std::string& ASection, const std::string& AKey, int ADefault) const {
    const std::string* v = FindValue(FindSection(ASection), AKey);
    return v ? ParseInteger(*v, ADefault) : ADefault;
}

bool TMemIniFile::ReadBool(const std::string& ASection, const std::string& AKey, bool ADefault) const {
    // The default travels as 1 or 0, so text that is no number, such as "yes", gives ADefault,
    // while "2" gives true.
    return ReadInteger(ASection, AKey, ADefault ? 1 : 0) != 0;
}

std::string TMemIniFile::ReadString(size_t ASection, const std::string& AKey, const std::string& ADefault) const {
    // at throws std::out_of_range for a place past the end; by name, an absent section gives the
    // default instead.
    const std::string* v = FindValue(&FSections.at(ASection), AKey);
    return v ? AsText(*v) : ADefault;
}

bool TMemIniFile::ReadBool(size_t ASection, const std::string& AKey, bool ADefault) const {
    const std::string* v = FindValue(&FSections.at(ASection), AKey);
    return (v ? ParseInteger(*v, ADefault ? 1 : 0) : ADefault) != 0;
}

std::vector<std::string> TMemIniFile::ReadSection(const std::string& ASection) const {
    std::vector<std::string> keys;
    if (const auto* s = FindSection(ASection))
        for (const auto& e : s->Entries)
            keys.push_back(e.Key);
    return keys;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const auto& s : FSections)
        names.push_back(s.Name);
    return names;
}

void TMemIniFile::WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue) {
    auto* s = FindSection(ASection);
    if (!s) s = &NewSection(Trim(OneLine(ASection)));
    SetValue(*s, AKey, AValue);
}

void TMemIniFile::WriteString(size_t ASection, const std::string& AKey, const std::string& AValue) {
    SetValue(FSections.at(ASection), AKey, AValue);
}

void TMemIniFile::WriteInteger(const std::string& ASection, const std::string& AKey, int AValue) {
    WriteString(ASection, AKey, std::to_string(AValue));
}

void TMemIniFile::WriteBool(const std::string& ASection, const std::string& AKey, bool AValue) {
    WriteString(ASection, AKey, AValue ? "1" : "0");
}

void TMemIniFile::DeleteKey(const std::string& ASection, const std::string& AKey) {
    if (auto* s = FindSection(ASection)) {
        // Erasing moves later entries down: with entry 1 of 0 to 2 gone, old entry 2 sits at 1, so
        // the index is rebuilt.
        std::erase_if(s->Entries, [&](const TEntry& E) { return SameText(E.Key, AKey); });
        Reindex(*s);
    }
}

// Takes out every section of the name, also where they are kept apart, and shifts the places
// AddSection returned for later ones.
void TMemIniFile::EraseSection(const std::string& ASection) {
    std::erase_if(FSections, [&](const TSection& S) { return SameText(S.Name, ASection); });
    ReindexSections();
}

// Both go together, since a position left in the index would point past the emptied vector. File
// name, section rule and load flags stay.
void TMemIniFile::Clear() {
    FSections.clear();
    FSectionIndex.clear();
}

bool TMemIniFile::UpdateFile() const {
    if (FFileName.empty()) return false;
    const std::string text = GetText();
    // The reader refuses more: the file would be lost to every later start.
    if (text.size() > static_cast<size_t>(kMaxIniFileBytes)) {
        errno = EFBIG;
        return false;
    }
    return WriteFileAtomic(FFileName, text);
}

} // namespace plat
