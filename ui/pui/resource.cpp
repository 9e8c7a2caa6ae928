/*
 * Stores named colours, font groups and drawers, moves them between memory and binary payloads,
 * and answers lookups by name. UiLoadThemeFolder creates the sets, fills each from its file and
 * hands them to a new store as plain references. File loading passes through the stream overload
 * to the TUiReader one, which calls ReadEntry of the concrete set for each item; saving mirrors
 * this through WriteEntry. Names are folded by UiResourceKey on storing and on lookup, so both
 * sides must keep using it.
 */
#include "ui/pui/resource.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>

namespace pui {

namespace {

// Not owned: the TUiResources constructor and destructor set and clear it.
TUiResources* gDefault = nullptr;

constexpr size_t kMaxKeyBytes = 255;

} // namespace

// The result can be shorter than the limit. With a two-byte character at bytes 254 and 255, n
// starts at 255, finds a continuation byte there, steps back to the lead byte at 254 and keeps 254
// bytes.
std::string UiResourceKeyCut(const std::string& Key) {
    if (Key.size() <= kMaxKeyBytes) return Key;
    size_t n = kMaxKeyBytes;
    // Back off continuation bytes so no character is split.
    while (n > 0 && (static_cast<unsigned char>(Key[n]) & 0xC0) == 0x80)
        --n;
    return Key.substr(0, n);
}

std::string UiResourceKey(const std::string& Key) {
    std::string k = UiResourceKeyCut(Key);
    for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return k;
}

// Reads everything left into memory, since the payload's length is known only once it is parsed.
// If parsing throws, the seek is skipped and the stream stays at its end.
template <typename T> void TUiTypeComp<T>::ReadItems(std::istream& Stream) {
    const std::streampos start = Stream.tellg();
    const std::string bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
    TUiReader reader(bytes.data(), bytes.size());
    ReadItems(reader);
    if (start != std::streampos(-1)) {
        // seekg does nothing while the fail bit is set, so the state is reset first.
        Stream.clear();
        Stream.seekg(start + static_cast<std::streamoff>(reader.Position()));
    }
}

// Builds the whole payload in memory first, so an exception while encoding leaves Stream
// untouched.
template <typename T> void TUiTypeComp<T>::WriteItems(std::ostream& Stream) const {
    TUiWriter writer;
    WriteItems(writer);
    Stream.write(writer.Data().data(), static_cast<std::streamsize>(writer.Data().size()));
}

template <typename T> void TUiTypeComp<T>::LoadFromFile(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    if (!in) throw plat::Exception("Cannot open file \"" + f + "\"");
    ReadItems(in);
}

// Opening truncates an existing file, so its old content is gone before the first item is encoded.
template <typename T> void TUiTypeComp<T>::SaveToFile(const std::string& f) const {
    std::ofstream out(f, std::ios::binary | std::ios::trunc);
    if (!out) throw plat::Exception("Cannot create file \"" + f + "\"");
    WriteItems(out);
    // Pushes buffered bytes out now, so that the check below also sees a failed write.
    out.flush();
    if (!out) throw plat::Exception("Cannot write file \"" + f + "\"");
}

// The stream and file members are defined only in this source file, so a set over another item
// type needs its own line here to link.
template class TUiTypeComp<TUiColor>;
template class TUiTypeComp<TUiFontGroup>;
template class TUiTypeComp<TUiCustomDrawer>;

// Four bytes of colour, then one of alpha: the order WriteEntry uses and the 5 that MinEntryBytes
// reports. Change all three together.
std::unique_ptr<TUiColor> TUiColors::ReadEntry(TUiReader& Reader) const {
    auto c = std::make_unique<TUiColor>();
    c->Color = static_cast<TColor>(Reader.ReadUInt32());
    c->Alpha = Reader.ReadUInt8();
    return c;
}

void TUiColors::WriteEntry(TUiWriter& Writer, const TUiColor& Item) const {
    Writer.WriteUInt32(static_cast<uint32_t>(Item.Color));
    Writer.WriteUInt8(Item.Alpha);
}

std::unique_ptr<TUiFontGroup> TUiFonts::ReadEntry(TUiReader& Reader) const {
    auto g = std::make_unique<TUiFontGroup>();
    g->LoadfromStream(Reader);
    return g;
}

void TUiFonts::WriteEntry(TUiWriter& Writer, const TUiFontGroup& Item) const {
    Item.SavetoStream(Writer);
}

std::unique_ptr<TUiCustomDrawer> TUiDrawables::ReadEntry(TUiReader& Reader) const {
    return UiReadDrawer(Reader);
}

void TUiDrawables::WriteEntry(TUiWriter& Writer, const TUiCustomDrawer& Item) const {
    Item.SavetoStream(Writer);
}

// --- TUiResources

TUiResources::TUiResources(plat::TComponent* AOwner) : plat::TComponent(AOwner) {
    if (!gDefault) gDefault = this;
}

TUiResources::~TUiResources() {
    if (gDefault == this) gDefault = nullptr;
}

TUiResources* UiDefaultResources() {
    return gDefault;
}

TUiColor* TUiResources::GetColor(const std::string& name) const {
    return FColors ? FColors->Items(name) : nullptr;
}

// Sets are searched in the order they were added and the first match wins: with the theme's order,
// a key in both "drawGen" and "drawDefault" gives the "drawGen" drawer. The set keeps ownership of
// the result.
TUiCustomDrawer* TUiResources::GetDrawer(const std::string& name) const {
    const std::string key = UiResourceKey(name);
    for (TUiDrawables* set : FGraphics.Items()) {
        if (!set) continue;
        auto it = set->List().find(key);
        if (it != set->List().end()) return it->second.get();
    }
    return nullptr;
}

TUiFontGroup* TUiResources::GetFontGroup(const std::string& name) const {
    const std::string key = UiResourceKey(name);
    for (TUiFonts* set : FFonts.Items()) {
        if (!set) continue;
        auto it = set->List().find(key);
        if (it != set->List().end()) return it->second.get();
    }
    return nullptr;
}

TUiFont* TUiResources::GetFont(const std::string& name, TUiStatus status) const {
    TUiFontGroup* g = GetFontGroup(name);
    return g ? g->GetFont(status) : nullptr;
}

// Owner frees the sets and the store, so the caller must not delete the result. Without Damaged, a
// failing file raises before the store exists, and the sets made so far stay with Owner.
TUiResources* UiLoadThemeFolder(plat::TComponent* Owner, const std::string& Folder,
                                std::vector<std::string>* Damaged) {
    namespace fs = std::filesystem;
    if (!Owner) throw plat::Exception("A theme store needs an owner");
    auto load = [&](auto* set, const char* name) {
        set->SetName(name);
        const fs::path file = fs::path(Folder) / (std::string(name) + ".items");
        // A missing file is no error: the set stays empty and Damaged gets no entry.
        if (!fs::exists(file)) return set;
        if (!Damaged) {
            set->LoadFromFile(file.string());
            return set;
        }
        // A failed read leaves the set as it was: empty.
        try {
            set->LoadFromFile(file.string());
        } catch (const std::exception& E) {
            Damaged->push_back(file.string() + ": " + E.what());
        }
        return set;
    };
    // The sets are created before the store, so the store goes first when
    // Owner frees its components in reverse order.
    auto* colors = load(new TUiColors(Owner), UiThemeColorSet);
    std::vector<TUiFonts*> fonts;
    for (const char* name : UiThemeFontSets)
        fonts.push_back(load(new TUiFonts(Owner), name));
    std::vector<TUiDrawables*> drawables;
    for (const char* name : UiThemeDrawableSets)
        drawables.push_back(load(new TUiDrawables(Owner), name));
    // Becomes the default store too if none exists at this point.
    auto* store = new TUiResources(Owner);
    store->SetColors(colors);
    for (TUiFonts* f : fonts)
        store->Fonts().Add(f);
    for (TUiDrawables* d : drawables)
        store->Graphics().Add(d);
    return store;
}

} // namespace pui
