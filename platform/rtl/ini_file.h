// INI files held in memory: sections and keys case-insensitive, values trimmed,
// Booleans "1"/"0". A file in UTF-16LE with its BOM is decoded; any other is
// kept as its bytes (a UTF-8 BOM skipped): ReadString gives a value as text,
// bytes that are not UTF-8 taken as Windows-1252, ReadBytes as it stands (a
// path is bytes), and a rewrite keeps every value it did not set byte for
// byte. Written as UTF-8 through a temp file renamed over the old one.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace plat {

// Settings files larger than this are not read (a file of millions of keys
// would hold up the start): they count as unreadable and are never written
// over. Nor is a file ever written larger, so what is saved can be read back.
constexpr long long kMaxIniFileBytes = 16LL * 1024 * 1024;

// How a file's sections of one name (equal but for case) are read: merged
// into the first, as the profile functions read them, or kept apart, each
// its own section in file order (a name look-up finds the first).
enum class TIniSections { Merged, Apart };

class TMemIniFile {
public:
    TMemIniFile() = default;
    // Loads AFileName when it exists; a missing or unreadable file gives an empty store.
    explicit TMemIniFile(std::string AFileName, TIniSections ASections = TIniSections::Merged);

    const std::string& FileName() const { return FFileName; }
    // False when the file existed but could not be read: no regular file, or
    // larger than kMaxIniFileBytes, or a read error.
    bool Loaded() const { return FLoaded; }
    bool TooLarge() const { return FTooLarge; }
    // The file UpdateFile writes; AReload reads the store from it.
    void Rename(const std::string& AFileName, bool AReload);

    void SetText(const std::string& AText);
    std::string GetText() const;

    bool SectionExists(const std::string& ASection) const;
    bool ValueExists(const std::string& ASection, const std::string& AKey) const;
    std::string ReadString(const std::string& ASection, const std::string& AKey, const std::string& ADefault) const;
    std::string ReadBytes(const std::string& ASection, const std::string& AKey, const std::string& ADefault) const;
    // Decimal or "0x"/"$" hexadecimal; ADefault when absent or not a number.
    int ReadInteger(const std::string& ASection, const std::string& AKey, int ADefault) const;
    // Read as an integer: non-zero is True.
    bool ReadBool(const std::string& ASection, const std::string& AKey, bool ADefault) const;
    std::vector<std::string> ReadSection(const std::string& ASection) const;
    // Names as they stand in the file, in its order.
    std::vector<std::string> ReadSections() const;

    // Sections by their place, for files whose sections of one name are kept apart.
    size_t SectionCount() const { return FSections.size(); }
    const std::string& SectionName(size_t AIndex) const { return FSections.at(AIndex).Name; }
    std::string ReadString(size_t ASection, const std::string& AKey, const std::string& ADefault) const;
    bool ReadBool(size_t ASection, const std::string& AKey, bool ADefault) const;
    // A new section at the end, also when one of that name exists; its place.
    size_t AddSection(const std::string& AName);
    void WriteString(size_t ASection, const std::string& AKey, const std::string& AValue);

    void WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue);
    void WriteInteger(const std::string& ASection, const std::string& AKey, int AValue);
    void WriteBool(const std::string& ASection, const std::string& AKey, bool AValue);
    void DeleteKey(const std::string& ASection, const std::string& AKey);
    void EraseSection(const std::string& ASection);
    void Clear();

    // Writes the store to FileName atomically; false on any failure, and
    // (errno EFBIG) without writing when the text is larger than kMaxIniFileBytes.
    bool UpdateFile() const;

private:
    void Load();

    struct TEntry {
        std::string Key;
        std::string Value;
    };
    struct TSection {
        std::string Name;
        std::vector<TEntry> Entries;
        std::unordered_map<std::string, size_t> Index; // lower-cased key -> entry
    };

    const TSection* FindSection(const std::string& AName) const;
    TSection* FindSection(const std::string& AName);
    TSection& NewSection(const std::string& AName);
    static const TEntry* FindEntry(const TSection& ASection, const std::string& AKey);
    static const std::string* FindValue(const TSection* ASection, const std::string& AKey);
    static void SetValue(TSection& ASection, const std::string& AKey, const std::string& AValue);
    static void AddEntry(TSection& ASection, const std::string& AKey, const std::string& AValue);
    static void Reindex(TSection& ASection);
    void ReindexSections();

    std::string FFileName;
    TIniSections FSectionRule = TIniSections::Merged;
    bool FLoaded = true;
    bool FTooLarge = false;
    std::vector<TSection> FSections;
    // Look-ups by lower-cased name, so reading a file of n keys costs O(n).
    std::unordered_map<std::string, size_t> FSectionIndex;
};

// ASCII case-insensitive equality, as the INI rules and registry names use.
bool SameText(const std::string& A, const std::string& B);
std::string Trim(const std::string& AText);
std::string LowerCase(std::string AText);
std::string UpperCase(std::string AText);

} // namespace plat
