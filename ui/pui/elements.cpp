/*
 * Supplies the binary record format, the base drawer, the partial fonts and the layout pass that
 * painted controls build on. All reads funnel into one bounds-checked step, so a truncated or
 * malformed stream ends in an exception rather than a read past the data. Load and save methods
 * come in pairs whose field order must stay identical. Drawer setters report through Changed,
 * while cloning and layout write the fields directly and stay silent. Layout depends on list
 * order, since each docked drawer shrinks the space left for those after it.
 */
#include "ui/pui/elements.h"

#include <algorithm>
#include <tuple>

namespace pui {

void TUiWriter::WriteUInt32(uint32_t V) {
    // Low byte goes first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        FData.push_back(static_cast<char>(V >> (8 * i)));
}

void TUiWriter::WriteStr(const std::string& S) {
    WriteInt32(static_cast<int32_t>(S.size()));
    FData += S;
}

void TUiReader::Fail(const std::string& Why) const {
    UiDebugOut("Items stream: reading stopped at byte %d of %d: %s",
               {static_cast<long long>(FPos), static_cast<long long>(FSize), Why});
    throw plat::Exception(SUiStreamReadError);
}

uint32_t TUiReader::ReadUInt32() {
    const uint8_t* p = ReadBytes(4);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint8_t TUiReader::ReadUInt8() {
    return *ReadBytes(1);
}

const uint8_t* TUiReader::ReadBytes(size_t N) {
    // The check comes before FPos moves, so FPos never passes FSize and the unsigned subtraction
    // in Left() cannot wrap around. A failed read leaves the position where it was, which is what
    // Fail reports.
    if (N > Left()) Fail("needs " + std::to_string(N) + " bytes, " + std::to_string(Left()) + " left");
    const uint8_t* p = FData + FPos;
    FPos += N;
    return p;
}

std::string TUiReader::ReadStr() {
    const int32_t n = ReadInt32();
    if (n < 0) Fail("negative length " + std::to_string(n));
    const uint8_t* p = ReadBytes(static_cast<size_t>(n));
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

int32_t TUiReader::ReadCount(size_t MinEntryBytes) {
    const int32_t n = ReadInt32();
    if (n < 0) Fail("negative count " + std::to_string(n));
    // Dividing the bytes left avoids the overflow that multiplying a hostile count could cause.
    // With 60 bytes left and 25-byte entries the limit is 2, so a count of 3 fails before the
    // caller allocates. A minimum of 0 skips this test.
    if (MinEntryBytes > 0 && static_cast<size_t>(n) > Left() / MinEntryBytes)
        Fail("count " + std::to_string(n) + " exceeds the bytes left");
    return n;
}

// --- TUiCustomDrawer

void TUiCustomDrawer::Changed() {
    if (OnChanged) OnChanged(this);
}

std::unique_ptr<TUiCustomDrawer> TUiCustomDrawer::NewInstance() const {
    return std::make_unique<TUiCustomDrawer>();
}

void TUiCustomDrawer::Draw(TUiCanvas&, const TRect&, TUiStatus, TUiDpi) {}

// Reads only the two sizes. The class name that SavetoStream writes ahead of them must already
// have been consumed, since it tells which class to create.
void TUiCustomDrawer::LoadfromStream(TUiReader& aStream) {
    DefWidth = aStream.ReadInt32();
    DefHeight = aStream.ReadInt32();
}

void TUiCustomDrawer::SavetoStream(TUiWriter& aStream) const {
    aStream.WriteStr(ClassName());
    aStream.WriteInt32(DefWidth);
    aStream.WriteInt32(DefHeight);
}

void TUiCustomDrawer::Clone(const TUiCustomDrawer& draw) {
    // Plain field copies, so no change notice fires, and OnChanged itself is not copied: the
    // target keeps its own listener.
    FAlign = draw.FAlign;
    FWidth = draw.FWidth;
    FTop = draw.FTop;
    FHeight = draw.FHeight;
    FLeft = draw.FLeft;
    FAnchors = draw.FAnchors;
    FVisible = draw.FVisible;
    DefHeight = draw.DefHeight;
    DefWidth = draw.DefWidth;
}

TSize TUiCustomDrawer::CalculateSize(TUiCanvas*) {
    return {DefWidth, DefHeight};
}

void TUiCustomDrawer::SetAlign(TUiCtrlAlign Value) {
    // Unlike the geometry setters, this notifies even when the value stays the same.
    FAlign = Value;
    Changed();
}

void TUiCustomDrawer::SetAnchors(TUiCtrlAlignSet Value) {
    FAnchors = Value;
    Changed();
}

namespace {
template <typename T> void SetIfChanged(TUiCustomDrawer& D, T& Field, T Value) {
    // An equal value returns without a notice, so repeated assignments do not trigger listeners.
    if (Field == Value) return;
    Field = Value;
    D.Changed();
}
} // namespace

void TUiCustomDrawer::SetVisible(bool Value) {
    SetIfChanged(*this, FVisible, Value);
}
void TUiCustomDrawer::SetLeft(int Value) {
    SetIfChanged(*this, FLeft, Value);
}
void TUiCustomDrawer::SetTop(int Value) {
    SetIfChanged(*this, FTop, Value);
}
void TUiCustomDrawer::SetWidth(int Value) {
    SetIfChanged(*this, FWidth, Value);
}
void TUiCustomDrawer::SetHeight(int Value) {
    SetIfChanged(*this, FHeight, Value);
}

void TUiCustomDrawer::SetBound(int iLeft, int iTop, int iWidth, int iHeight) {
    // Each setter notifies on its own, so a listener can run up to four times and see a
    // half-updated rectangle in between.
    SetLeft(iLeft);
    SetTop(iTop);
    SetWidth(iWidth);
    SetHeight(iHeight);
}

// --- TUiFont

void TUiFont::Clear() {
    // These values are the "not set" markers that FillFont tests for. ColorIndex is left as it is.
    Size = -1;
    Name.clear();
    Charset = 0;
    AddValue = 0;
    Color = plat::clNone;
    Style = {};
}

void TUiFont::Clone(const TUiFont* f) {
    if (!f) {
        Clear();
        return;
    }
    Name = f->Name;
    AddValue = f->AddValue;
    Color = f->Color;
    Charset = f->Charset;
    Style = f->Style;
    Size = f->Size;
}

void TUiFont::Clone(const plat::TFont* f) {
    if (!f) {
        Clear();
        return;
    }
    // Name and AddValue keep their earlier values; AddValue has no effect in FillFont unless the
    // copied size is -1.
    Color = f->Color();
    Charset = f->Charset();
    Style = f->Style();
    Size = f->Size();
}

void TUiFont::FillFont(plat::TFont& f) const {
    // An absolute Size wins over AddValue, which is relative to the base font: a base size of 9
    // with AddValue 2 gives 11.
    if (Size != -1)
        f.SetSize(Size);
    else if (AddValue != 0)
        f.SetSize(f.Size() + AddValue);
    if (Color != plat::clNone) f.SetColor(Color);
    // Style has no "not set" marker, so it replaces the base font's style even when empty.
    f.SetStyle(Style);
    if (!Name.empty()) f.SetName(Name);
    if (Charset != 0) f.SetCharset(Charset);
}

// --- TUiFontGroup

TUiFont* TUiFontGroup::AddNew(TUiStatusSet status) {
    auto& slot = FItems[StatusSetToWord(status)];
    // Asking again for the same status set returns the existing font with its settings. The group
    // owns it, and the pointer dies on Clear or when a stream load replaces that key.
    if (!slot) slot = std::make_unique<TUiFont>();
    return slot.get();
}

TUiFont* TUiFontGroup::GetFont(TUiStatus status) const {
    const uint16_t own = StatusSetToWord({status});
    const uint16_t mask = StatusSetToWord({usAll, status});
    TUiFont* best = nullptr;
    bool bestOwn = false;
    // Ascending keys: a later entry replaces the pick only when it ranks higher.
    for (const auto& [key, font] : FItems) {
        if (!(key & mask)) continue;
        const bool hasOwn = (key & own) != 0;
        // The first match is taken, then replaced at most once, by the first font holding the
        // status's own bit. Later fonts of equal rank are passed over, which is how the smallest
        // key wins.
        if (!best || (hasOwn && !bestOwn)) {
            best = font.get();
            bestOwn = hasOwn;
        }
    }
    if (best) return best;
    // Key 0 shares no bit with any mask, so the loop can never pick it; it serves only as the
    // fallback for usAll.
    if (status == usAll && !FItems.empty()) {
        auto it = FItems.find(0);
        return it == FItems.end() ? nullptr : it->second.get();
    }
    return nullptr;
}

void TUiFontGroup::Clone(const TUiFontGroup& fg) {
    // Without this guard, Clear would destroy the fonts about to be copied.
    if (&fg == this) return;
    Clear();
    for (const auto& [key, font] : fg.FItems) {
        auto f = std::make_unique<TUiFont>();
        f->Clone(font.get());
        FItems[key] = std::move(f);
    }
}

namespace {
// key, AddValue, name length, charset, colour, size, style.
constexpr size_t kMinFontRecord = 4 + 4 + 4 + 1 + 4 + 4 + 4;
} // namespace

void TUiFontGroup::LoadfromStream(TUiReader& aStream) {
    const int32_t m = aStream.ReadCount(kMinFontRecord);
    for (int32_t i = 0; i < m; ++i) {
        auto f = std::make_unique<TUiFont>();
        // Keys are 16 bits wide in the map but take 32 in the stream; the upper half is dropped.
        const auto key = static_cast<uint16_t>(aStream.ReadUInt32() & 0xFFFF);
        f->AddValue = aStream.ReadInt32();
        f->Name = aStream.ReadStr();
        f->Charset = aStream.ReadUInt8();
        f->Color = aStream.ReadInt32();
        f->Size = aStream.ReadInt32();
        const int32_t style = aStream.ReadInt32();
        f->Style = plat::TFontStyles::FromBits(static_cast<uint32_t>(style) & 0xF);
        // Stored only once the whole record has been read. If a later record fails, the fonts
        // before it remain in the group.
        FItems[key] = std::move(f);
    }
}

void TUiFontGroup::SavetoStream(TUiWriter& aStream) const {
    aStream.WriteInt32(static_cast<int32_t>(FItems.size()));
    for (const auto& [key, f] : FItems) {
        // The map iterates in ascending key order, so equal groups produce identical bytes.
        aStream.WriteInt32(key);
        aStream.WriteInt32(f->AddValue);
        aStream.WriteStr(f->Name);
        aStream.WriteUInt8(f->Charset);
        aStream.WriteInt32(f->Color);
        aStream.WriteInt32(f->Size);
        aStream.WriteInt32(static_cast<int32_t>(f->Style.Bits() & 0xF));
    }
}

// --- TUiDrawLayer

void TUiDrawLayer::Insert(std::unique_ptr<TUiCustomDrawer> Drawer, int Index) {
    if (Index == -1) {
        FDrawers.push_back(std::move(Drawer));
        return;
    }
    // An index equal to Count() is accepted and appends.
    if (Index < 0 || Index > Count()) throw plat::Exception("Argument out of range (" + std::to_string(Index) + ")");
    FDrawers.insert(FDrawers.begin() + Index, std::move(Drawer));
}

void TUiDrawLayer::AlignChild(int Width, int Height, int wInc, int hInc) {
    // A nested call on the same layer returns at once, and the guard object below releases the
    // lock on every way out, exceptions included.
    if (FSizeLock) return;
    FSizeLock = true;
    struct Unlock {
        bool& Lock;
        ~Unlock() { Lock = false; }
    } unlock{FSizeLock};

    // r is the space still free. With width 100, no margins and a gap of 2, a ulLeft drawer 20
    // wide moves r.Left to 22, leaving 78 for the rest.
    TRect r{Margins.Left, Margins.Top, Width - Margins.Right, Height - Margins.Bottom};
    std::vector<TUiCustomDrawer*> clients;
    const int gap = ChildInterval;
    for (const auto& owned : FDrawers) {
        TUiCustomDrawer& d = *owned;
        // Hidden drawers take up no space and keep their old bounds.
        if (!d.FVisible) continue;
        const int w = r.Width(), h = r.Height();
        switch (d.FAlign) {
        case ulNone:
            // Unaligned drawers ignore r and react only to the size change. If wInc is 10,
            // anchoring both sides widens the drawer by 10, while anchoring only the right shifts
            // it by 10.
            if (wInc != 0 && d.FAnchors.Contains(ulRight)) {
                if (d.FAnchors.Contains(ulLeft))
                    d.FWidth += wInc;
                else
                    d.FLeft += wInc;
            }
            if (hInc != 0 && d.FAnchors.Contains(ulBottom)) {
                if (d.FAnchors.Contains(ulTop))
                    d.FHeight += hInc;
                else
                    d.FTop += hInc;
            }
            break;
        case ulLeft:
            d.FLeft = r.Left;
            d.FTop = r.Top;
            d.FHeight = h;
            r.Left += d.FWidth + gap;
            break;
        case ulTop:
            d.FLeft = r.Left;
            d.FTop = r.Top;
            d.FWidth = w;
            r.Top += d.FHeight + gap;
            break;
        case ulRight:
            d.FLeft = r.Right - d.FWidth;
            d.FTop = r.Top;
            d.FHeight = h;
            r.Right -= d.FWidth + gap;
            break;
        case ulBottom:
            d.FLeft = r.Left;
            d.FTop = r.Bottom - d.FHeight;
            d.FWidth = w;
            r.Bottom -= d.FHeight + gap;
            break;
        // Deferred until every docked drawer has taken its share, so a client listed first still
        // gets only the remainder. Several clients receive the same rectangle and overlap.
        case ulClient: clients.push_back(&d); break;
        case ulCenter:
            // Centres in the space free at this point in the list, so drawers docked later do not
            // shift it. The drawer keeps its size and r is not reduced.
            d.FLeft = r.Left + (w - d.FWidth) / 2;
            d.FTop = r.Top + (h - d.FHeight) / 2;
            break;
        }
    }
    for (TUiCustomDrawer* d : clients) {
        d->FLeft = r.Left;
        d->FTop = r.Top;
        d->FWidth = r.Width();
        d->FHeight = r.Height();
    }
}

} // namespace pui
