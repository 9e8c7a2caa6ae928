// What PUI looks are made of: the abstract drawing surface, the drawer base
// class, colours with alpha, margins, partial fonts and their per-state
// groups, draw layers with their layout, and the binary records the resource
// streams are written in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/color.h"
#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/classes.h"
#include "ui/pui/global.h"

namespace pui {

using plat::TArrayOfFloatPoint;
using plat::TBitmap32;
using plat::TColor;
using plat::TSize;

class TBveSvg;
class TUiFont;

// The message every malformed resource stream fails with.
inline constexpr const char* SUiStreamReadError = "Stream read error";
// A key that a set or a status drawer already holds.
inline constexpr const char* SUiDuplicateItem = "Duplicates not allowed";

// Little-endian records of the "Items" payloads, appended to a byte string.
class TUiWriter {
public:
    void WriteInt32(int32_t V) { WriteUInt32(static_cast<uint32_t>(V)); }
    void WriteUInt32(uint32_t V);
    void WriteUInt8(uint8_t V) { FData.push_back(static_cast<char>(V)); }
    void WriteBool(bool V) { WriteUInt8(V ? 1 : 0); }
    // int32 byte count, then the bytes.
    void WriteStr(const std::string& S);
    void WriteBytes(const void* P, size_t N) { FData.append(static_cast<const char*>(P), N); }
    const std::string& Data() const { return FData; }

private:
    std::string FData;
};

// Reads the same records from bytes in memory. Every count and length is
// checked against the bytes left before anything is allocated for it; a
// failure writes where reading stopped to the debugger output and raises
// "Stream read error".
class TUiReader {
public:
    TUiReader(const void* Data, size_t Size) : FData(static_cast<const uint8_t*>(Data)), FSize(Size) {}

    size_t Position() const { return FPos; }
    size_t Left() const { return FSize - FPos; }
    int32_t ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
    uint32_t ReadUInt32();
    uint8_t ReadUInt8();
    bool ReadBool() { return ReadUInt8() != 0; }
    std::string ReadStr();
    // N bytes in place; valid while the reader's data lives.
    const uint8_t* ReadBytes(size_t N);
    // A count of entries that each take at least MinEntryBytes.
    int32_t ReadCount(size_t MinEntryBytes);
    [[noreturn]] void Fail(const std::string& Why) const;

    // Nesting of status drawers being read.
    int Depth = 0;

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// The drawing surface every control and drawer paints through. Coordinates
// are device pixels; clNone switches a colour off.
class TUiCanvas : public plat::TObject {
public:
    virtual int Height() const = 0;
    virtual int Width() const = 0;
    virtual TSize GetTextSize(const std::string& text, const TUiFont* Font, bool dpi) = 0;
    virtual float Dfactor() const = 0;
    virtual TRect CalcTextRect(const std::string& text, const TUiFont* Font, int fixWidth, bool dpi) = 0;
    virtual void DrawText(const TUiFont* TxtFont, const TRect& StrRect, const std::string& Str, uint32_t Flags) = 0;
    virtual void DrawLine(int x1, int y1, int x2, int y2, TColor AColor, uint8_t alpha, double StrokeWidth) = 0;
    virtual void DrawRect(const TRect& ARect, TColor AColor, bool Fill, uint8_t alpha, double StrokeWidth) = 0;
    virtual void DrawRoundRect(const TRect& Arect, double RoundValue, TColor BorderColor, TColor FillColor,
                               uint8_t Alpha, double StrokeWidth, TUiCtrlAlignSet roundtype) = 0;
    virtual void DrawCircle(const TRect& ARect, TColor AColor, bool Fill, uint8_t alpha, double StrokeWidth) = 0;
    virtual void Polygon(const TArrayOfFloatPoint& Points, TColor BorderColor, TColor FillColor, uint8_t Alpha,
                         double StrokeWidth) = 0;
    virtual void DrawSvg(TBveSvg& svg, const TRect& ARect) = 0;
    virtual void NineDrawBmp32ByIndex(const TBitmap32& Srcbmp, const TRect& ImgSplit, const TRect& DstRect,
                                      const TRect& SrcRect) = 0;
    virtual void HorThreeDrawBmp32ByIndex(const TBitmap32& SrcBmp, const TRect& ImgSplit, const TRect& DstRect,
                                          const TRect& SrcRect) = 0;
    // Narrows the clip to its overlap with aRect and returns the clip to
    // restore; an empty overlap leaves the clip and returns (0, 0, 0, 0).
    virtual TRect IntsectClip(const TRect& aRect) = 0;
    virtual TRect GetClip() const = 0;
    // Returns the clip in force; an empty aRect resets it to the whole surface.
    virtual TRect SetClip(const TRect& aRect) = 0;
    // srcRect of the picture into dstRect of Dst, stretched when the sizes differ.
    virtual void DrawTo(TBitmap32& Dst, const TRect& dstRect, const TRect& srcRect) = 0;
};

struct TUiMargins {
    int Left = 0;
    int Right = 0;
    int Top = 0;
    int Bottom = 0;
    void Assigne(const TUiMargins& margins) { *this = margins; }
};

struct TUiColor {
    TColor Color = plat::clNone;
    uint8_t Alpha = 255;
    void Clone(const TUiColor& draw) { *this = draw; }
};

class TUiDrawLayer;

// Paints one thing into a rectangle for a control state and DPI class.
// Geometry is in 96-dpi units relative to the owning control.
class TUiCustomDrawer : public plat::TObject {
public:
    TUiCustomDrawer() = default;
    TUiCustomDrawer(const TUiCustomDrawer&) = delete;
    TUiCustomDrawer& operator=(const TUiCustomDrawer&) = delete;

    virtual void Changed();
    // A fresh drawer of the same class, for Clone and the stream reader.
    virtual std::unique_ptr<TUiCustomDrawer> NewInstance() const;
    // A bare base drawer (which a stream may name) draws nothing.
    virtual void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud);
    virtual void LoadfromStream(TUiReader& aStream);
    virtual void SavetoStream(TUiWriter& aStream) const;
    virtual void Clone(const TUiCustomDrawer& draw);
    virtual TSize CalculateSize(TUiCanvas* p);

    TUiCtrlAlign Align() const { return FAlign; }
    void SetAlign(TUiCtrlAlign Value);
    TUiCtrlAlignSet Anchors() const { return FAnchors; }
    void SetAnchors(TUiCtrlAlignSet Value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    int Left() const { return FLeft; }
    void SetLeft(int Value);
    int Top() const { return FTop; }
    void SetTop(int Value);
    int Width() const { return FWidth; }
    void SetWidth(int Value);
    int Height() const { return FHeight; }
    void SetHeight(int Value);
    void SetBound(int iLeft, int iTop, int iWidth, int iHeight);
    int DefWidth = 0;
    int DefHeight = 0;
    TNotifyCall OnChanged;

protected:
    friend class TUiDrawLayer;
    TUiCtrlAlign FAlign = ulClient;
    int FWidth = 0;
    int FTop = 0;
    int FHeight = 0;
    int FLeft = 0;
    TUiCtrlAlignSet FAnchors;
    bool FVisible = true;
};

// A partial font laid over a base font: only what is set overrides it.
class TUiFont {
public:
    TUiFont() { Clear(); }

    void Clear();
    // nullptr clears; ColorIndex is never copied.
    void Clone(const TUiFont* f);
    // Takes colour, charset, style and size of a whole font.
    void Clone(const plat::TFont* f);
    void FillFont(plat::TFont& f) const;

    int AddValue = 0;
    std::string Name;
    TColor Color = plat::clNone;
    uint8_t Charset = 0;
    plat::TFontStyles Style;
    int Size = -1;
    // Key of a colour in the default store that wins over Color when drawing.
    std::string ColorIndex;
};

// The fonts of one look by control state, keyed by the status-set word.
class TUiFontGroup {
public:
    TUiFont* AddNew(TUiStatusSet status);
    // Of the fonts whose key shares a bit with {usAll, status}, one that holds
    // the status's own bit beats one matching only through usAll; equal ranks
    // go to the smallest key.
    TUiFont* GetFont(TUiStatus status) const;
    void Clear() { FItems.clear(); }
    void Clone(const TUiFontGroup& fg);
    // Adds to the group; a key read twice keeps the later font.
    void LoadfromStream(TUiReader& aStream);
    void SavetoStream(TUiWriter& aStream) const;

    int Count() const { return static_cast<int>(FItems.size()); }
    const std::map<uint16_t, std::unique_ptr<TUiFont>>& Items() const { return FItems; }

private:
    std::map<uint16_t, std::unique_ptr<TUiFont>> FItems;
};

// An ordered list of drawers that a control lays out and paints in order.
class TUiDrawLayer {
public:
    TUiDrawLayer() = default;
    TUiDrawLayer(const TUiDrawLayer&) = delete;
    TUiDrawLayer& operator=(const TUiDrawLayer&) = delete;
    virtual ~TUiDrawLayer() = default;

    void Clear() { FDrawers.clear(); }
    // Width and Height: the control's size; wInc, hInc: the change that
    // caused the layout (96-dpi units). Writes the drawers' fields directly.
    virtual void AlignChild(int Width, int Height, int wInc, int hInc);

    template <typename T>
    T* NewDrawer(int Left, int Top, int Width, int Height, TUiCtrlAlign Align, TUiCtrlAlignSet Anchors,
                 int Index = -1) {
        auto d = std::make_unique<T>();
        d->SetLeft(Left);
        d->SetTop(Top);
        d->SetWidth(Width);
        d->SetHeight(Height);
        d->SetAlign(Align);
        d->SetAnchors(Anchors);
        T* raw = d.get();
        Insert(std::move(d), Index);
        return raw;
    }
    // Appends at -1, else inserts at Index (beyond the list raises).
    void Insert(std::unique_ptr<TUiCustomDrawer> Drawer, int Index = -1);

    int Count() const { return static_cast<int>(FDrawers.size()); }
    TUiCustomDrawer* Drawers(int Index) const { return FDrawers.at(static_cast<size_t>(Index)).get(); }
    bool Visible = true;
    TUiMargins Margins;
    int ChildInterval = 0;

private:
    std::vector<std::unique_ptr<TUiCustomDrawer>> FDrawers;
    bool FSizeLock = false;
};

} // namespace pui
