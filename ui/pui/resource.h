// The resource store: named colours, font groups and drawers in sets, the
// sets' "Items" payloads, and the process-wide default store that drawers and
// the canvas ask at paint time.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "ui/pui/drawer.h"
#include "ui/pui/elements.h"

namespace pui {

// A key as the sets store it: A to Z lower-cased (other bytes kept, so UTF-8
// stays intact) and cut to 255 bytes without splitting a character.
std::string UiResourceKey(const std::string& Key);
// Only the cut, for the key properties of drawers.
std::string UiResourceKeyCut(const std::string& Key);

// A named set of owned items in ascending key order, so Get(i), the writer
// and the rewritten payloads follow one fixed order.
template <typename T> class TUiTypeComp : public plat::TComponent {
public:
    using TList = std::map<std::string, std::unique_ptr<T>>;

    explicit TUiTypeComp(plat::TComponent* AOwner = nullptr) : plat::TComponent(AOwner) {}

    int Count() const { return static_cast<int>(FList.size()); }
    const TList& List() const { return FList; }
    // The item under the lower-cased key, or nil.
    T* Items(const std::string& Index) const {
        auto it = FList.find(UiResourceKey(Index));
        return it == FList.end() ? nullptr : it->second.get();
    }
    // Replaces the item of an existing key; a missing key raises.
    void SetItems(const std::string& Index, std::unique_ptr<T> Value) {
        auto it = FList.find(UiResourceKey(Index));
        if (it == FList.end()) throw plat::Exception("Item not found");
        it->second = std::move(Value);
    }
    // A key already present raises the duplicate error; the item is freed.
    void Add(const std::string& Index, std::unique_ptr<T> Item) {
        if (!FList.emplace(UiResourceKey(Index), std::move(Item)).second) throw plat::Exception(SUiDuplicateItem);
    }
    // Takes the item out without freeing it: the caller gets it.
    std::unique_ptr<T> Remove(const std::string& Index) {
        auto it = FList.find(UiResourceKey(Index));
        if (it == FList.end()) return nullptr;
        std::unique_ptr<T> item = std::move(it->second);
        FList.erase(it);
        return item;
    }
    T* Get(int Index) const {
        if (Index < 0 || Index >= Count()) return nullptr;
        return std::next(FList.begin(), Index)->second.get();
    }
    void Clear() { FList.clear(); }

    // Reads a whole payload. On any error the set keeps what it held.
    void ReadItems(TUiReader& Reader) {
        TList fresh;
        const int32_t n = Reader.ReadCount(4 + MinEntryBytes());
        for (int32_t i = 0; i < n; ++i) {
            const std::string key = UiResourceKey(Reader.ReadStr());
            std::unique_ptr<T> item = ReadEntry(Reader);
            if (!fresh.emplace(key, std::move(item)).second) {
                UiDebugOut("Items stream: key \"%s\" twice, before byte %d",
                           {key, static_cast<long long>(Reader.Position())});
                throw plat::Exception(SUiDuplicateItem);
            }
        }
        FList.swap(fresh);
    }
    void WriteItems(TUiWriter& Writer) const {
        Writer.WriteInt32(Count());
        for (const auto& [key, item] : FList) {
            Writer.WriteStr(key);
            WriteEntry(Writer, *item);
        }
    }
    // The rest of Stream is the payload; a seekable stream is left just
    // after the bytes the payload took.
    void ReadItems(std::istream& Stream);
    void WriteItems(std::ostream& Stream) const;
    // The file holds a bare payload.
    void LoadFromFile(const std::string& f);
    void SaveToFile(const std::string& f) const;

protected:
    virtual size_t MinEntryBytes() const = 0;
    virtual std::unique_ptr<T> ReadEntry(TUiReader& Reader) const = 0;
    virtual void WriteEntry(TUiWriter& Writer, const T& Item) const = 0;

private:
    TList FList;
};

class TUiColors : public TUiTypeComp<TUiColor> {
public:
    using TUiTypeComp::TUiTypeComp;

protected:
    size_t MinEntryBytes() const override { return 5; }
    std::unique_ptr<TUiColor> ReadEntry(TUiReader& Reader) const override;
    void WriteEntry(TUiWriter& Writer, const TUiColor& Item) const override;
};

class TUiFonts : public TUiTypeComp<TUiFontGroup> {
public:
    using TUiTypeComp::TUiTypeComp;

protected:
    size_t MinEntryBytes() const override { return 4; }
    std::unique_ptr<TUiFontGroup> ReadEntry(TUiReader& Reader) const override;
    void WriteEntry(TUiWriter& Writer, const TUiFontGroup& Item) const override;
};

class TUiDrawables : public TUiTypeComp<TUiCustomDrawer> {
public:
    using TUiTypeComp::TUiTypeComp;

protected:
    size_t MinEntryBytes() const override { return 4 + 8; }
    std::unique_ptr<TUiCustomDrawer> ReadEntry(TUiReader& Reader) const override;
    void WriteEntry(TUiWriter& Writer, const TUiCustomDrawer& Item) const override;
};

// An ordered list of references to sets (not owned); nil entries are skipped
// by the lookups.
template <typename TSet> class TResourceColltion {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    void Add(TSet* Set) { FItems.push_back(Set); }
    TSet* operator[](int Index) const { return FItems.at(static_cast<size_t>(Index)); }
    void Clear() { FItems.clear(); }
    const std::vector<TSet*>& Items() const { return FItems; }

private:
    std::vector<TSet*> FItems;
};

class TUiResources : public plat::TComponent {
public:
    // The first store created becomes the default.
    explicit TUiResources(plat::TComponent* AOwner = nullptr);
    // A default store that goes away clears the default, so the next store
    // created takes its place.
    ~TUiResources() override;

    TResourceColltion<TUiDrawables>& Graphics() { return FGraphics; }
    TResourceColltion<TUiFonts>& Fonts() { return FFonts; }
    plat::TFont& DefaultFont() { return FDefaultFont; }
    TUiColors* Colors() const { return FColors; }
    void SetColors(TUiColors* Value) { FColors = Value; }

    TUiColor* GetColor(const std::string& name) const;
    TUiCustomDrawer* GetDrawer(const std::string& name) const;
    TUiFontGroup* GetFontGroup(const std::string& name) const;
    TUiFont* GetFont(const std::string& name, TUiStatus status) const;
    // Empties Graphics; the sets remain.
    void Clear() { FGraphics.Clear(); }

private:
    TResourceColltion<TUiDrawables> FGraphics;
    TResourceColltion<TUiFonts> FFonts;
    plat::TFont FDefaultFont;
    TUiColors* FColors = nullptr;
};

TUiResources* UiDefaultResources();

// The theme's sets in the store's order, read from "<set>.items" files.
inline const char* const UiThemeDrawableSets[] = {"drawGen", "drawDefault", "udrwbls1"};
inline const char* const UiThemeFontSets[] = {"fontDefault"};
inline const char* const UiThemeColorSet = "colorDefault";

// Builds a store from a theme folder: the sets become components of Owner
// named after their files, each loaded from "<Folder>/<set>.items" when that
// file exists, and are referenced by the new store (owned by Owner too) in
// the order above. A file that fails to load raises; with Damaged given, its
// set stays empty instead and "<file>: <reason>" is added to Damaged.
TUiResources* UiLoadThemeFolder(plat::TComponent* Owner, const std::string& Folder,
                                std::vector<std::string>* Damaged = nullptr);

} // namespace pui
