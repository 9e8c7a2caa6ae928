// The concrete drawers: text, line, polygon and rectangle, circle, SVG,
// nine-slice bitmap, the empty spacer, a named look of the default store, and
// the status drawer that picks one of several drawers by state and DPI class.
// Colour keys name colours of the default store; an unknown key falls back to
// the drawer's own colour, and clNone draws nothing.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ui/pui/elements.h"
#include "ui/pui/svg.h"

namespace pui {

class TUiStringDrawer : public TUiCustomDrawer {
public:
    std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TUiStringDrawer>(); }
    void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;
    void Clone(const TUiCustomDrawer& draw) override;
    TSize CalculateSize(TUiCanvas* p) override;

    TUiCtrlAlign VertAlignment() const { return FVertAlignment; }
    void SetVertAlignment(TUiCtrlAlign Value);
    TUiCtrlAlign HorzAlignment() const { return FHorzAlignment; }
    void SetHorzAlignment(TUiCtrlAlign Value);
    const std::string& FontIndex() const { return FFontIndex; }
    void SetFontIndex(const std::string& Value);
    TUiFontGroup& Font() { return FFont; }
    const std::string& Text() const { return FText; }
    void SetText(const std::string& Value);
    bool Wordbreak() const { return FWordbreak; }
    void SetWordbreak(bool Value);
    TUiMargins& Margins() { return FMargins; }

private:
    // The store's group under FontIndex first, then the own group; may be nil.
    TUiFont* FontFor(TUiStatus us) const;

    TUiCtrlAlign FVertAlignment = ulCenter;
    TUiCtrlAlign FHorzAlignment = ulLeft;
    std::string FFontIndex;
    TUiFontGroup FFont;
    std::string FText;
    bool FWordbreak = false;
    TUiMargins FMargins;
};

class TUiLineDrawer : public TUiCustomDrawer {
public:
    TUiLineDrawer() { FLineColor.Color = 0xC0C0C0; }
    std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TUiLineDrawer>(); }
    void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;
    void LoadfromStream(TUiReader& aStream) override;
    void SavetoStream(TUiWriter& aStream) const override;
    void Clone(const TUiCustomDrawer& draw) override;

    TUiColor& LineColor() { return FLineColor; }
    bool Vertical = false;
    std::string Lineindex;

private:
    TUiColor FLineColor;
};

class TUiPolygonDrawer : public TUiCustomDrawer {
public:
    std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TUiPolygonDrawer>(); }
    void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;
    void Clone(const TUiCustomDrawer& draw) override;

    TUiColor& FillColor() { return FFillColor; }
    TUiColor& LineColor() { return FLineColor; }
    std::string FillIndex;
    std::string LineIndex;

protected:
    TArrayOfFloatPoint FPoints;
    TUiColor FFillColor;
    TUiColor FLineColor;
};

class TUiRectangleDrawer : public TUiPolygonDrawer {
public:
    std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TUiRectangleDrawer>(); }
    void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;
    void LoadfromStream(TUiReader& aStream) override;
    void SavetoStream(TUiWriter& aStream) const override;
    void Clone(const TUiCustomDrawer& draw) override;

    // With RoundValue 0 the switches pick the edges drawn, else the corners
    // rounded: LineLeft top-left, LineTop top-right, LineRigit bottom-right,
    // LineBottom bottom-left.
    bool LineBottom = true;
    bool LineTop = true;
    bool LineLeft = true;
    bool LineRigit = true;
    // Corner radius in device pixels; 0 is square.
    int RoundValue = 0;
};

class TUiCircleDrawer : public TUiCustomDrawer {
public:
    std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TUiCircleDrawer>(); }
    void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;
    void LoadfromStream(TUiReader& aStream) override;
    void SavetoStream(TUiWriter& aStream) const override;
    void Clone(const TUiCustomDrawer& draw) override;

    TUiColor& FillColor() { return FFillColor; }
    TUiColor& LineColor() { return FLineColor; }
    std::string FillIndex;
    std::string LineIndex;

private:
    TUiColor FFillColor;
    TUiColor FLineColor;
};

class TUiSvgDrawer : public TUiCustomDrawer {
public:
    TUiSvgDrawer();
    ~TUiSvgDrawer() override;
    std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TUiSvgDrawer>(); }
    void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;
    void LoadfromStream(TUiReader& aStream) override;
    void SavetoStream(TUiWriter& aStream) const override;
    void Clone(const TUiCustomDrawer& draw) override;

    TBveSvg& Svg() { return *FSvg; }
    void Clear();

private:
    std::unique_ptr<TBveSvg> FSvg;
};

class TUiBitmap32Drawer : public TUiCustomDrawer {
public:
    TUiBitmap32Drawer();
    std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TUiBitmap32Drawer>(); }
    void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;
    void LoadfromStream(TUiReader& aStream) override;
    void SavetoStream(TUiWriter& aStream) const override;
    void Clone(const TUiCustomDrawer& draw) override;

    TBitmap32& Bitmap() { return FBitmap; }
    // Cut lines of the nine- or three-slice stretching, in source pixels.
    TRect Split;

private:
    TBitmap32 FBitmap;
};

class TUiEmptyDrawer : public TUiCustomDrawer {
public:
    std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TUiEmptyDrawer>(); }
};

class TUiResourceDrawer : public TUiCustomDrawer {
public:
    std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TUiResourceDrawer>(); }
    void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;
    void Clone(const TUiCustomDrawer& draw) override;
    TSize CalculateSize(TUiCanvas* p) override;

    const std::string& Resindex() const { return FResindex; }
    // Takes the stored look's natural size when it has one.
    void SetResindex(const std::string& Value);

private:
    // The look under Resindex, unless it is this drawer or already being
    // drawn (a look that leads back to itself draws nothing).
    TUiCustomDrawer* Target() const;

    std::string FResindex;
    bool FBusy = false;
};

class TUiStatusDrawer : public TUiCustomDrawer {
public:
    std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TUiStatusDrawer>(); }
    void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;
    void LoadfromStream(TUiReader& aStream) override;
    void SavetoStream(TUiWriter& aStream) const override;
    void Clone(const TUiCustomDrawer& draw) override;
    TSize CalculateSize(TUiCanvas* p) override;

    // Takes ownership and answers True, unless the key is taken: then the
    // drawer is handed back through the argument and the answer is False.
    bool AddDrawer(std::unique_ptr<TUiCustomDrawer>& drawer, TUiStatusSet Status, TUiDpiSet DpiSet);
    // Of the entries matching {usAll, status} and {udAll, dpi}: the state's
    // own bit ranks first, then the DPI class's own bit, then the smaller key.
    TUiCustomDrawer* GetDrawer(TUiStatus status, TUiDpi dpi) const;
    void Clear() { FItems.clear(); }
    template <typename T> T* NewDrawer(TUiStatusSet Status, TUiDpiSet Dpi) {
        std::unique_ptr<TUiCustomDrawer> d = std::make_unique<T>();
        T* raw = static_cast<T*>(d.get());
        if (!AddDrawer(d, Status, Dpi)) FOrphans.push_back(std::move(d));
        return raw;
    }
    const std::map<uint32_t, std::unique_ptr<TUiCustomDrawer>>& Items() const { return FItems; }

    // Status drawers nest in streams; deeper records are refused.
    static constexpr int MaxNesting = 8;

private:
    std::map<uint32_t, std::unique_ptr<TUiCustomDrawer>> FItems;
    // Drawers NewDrawer made for a taken key: returned to the caller, kept
    // alive here so the pointer it got stays valid.
    std::vector<std::unique_ptr<TUiCustomDrawer>> FOrphans;
};

// Reads a whole drawer record (class name, head, class part); an unknown
// class raises "Error Message".
std::unique_ptr<TUiCustomDrawer> UiReadDrawer(TUiReader& aStream);

} // namespace pui
