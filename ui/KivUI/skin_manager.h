// The Kiv picture store: skin items (named picture strips kept as a packed
// BMP or as SVG documents) and the skin manager that owns them and knows the
// DPI levels and factor they are drawn at.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/bitmap32.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/enum_set.h"
#include "ui/KivUI/base_com.h"

namespace kiv {

class TKivSkinManager;
class TKivSkinItem;
class TKivSkinHeader;

enum TKivUIDPI { Fd100, Fd125, Fd150, Fd175, Fd200, fd250, Fd300, Fd350, Fd400 };
using TKivUIDPIs = plat::TEnumSet<TKivUIDPI>;
using TArrDouble = std::vector<double>;

double GetDPIFactor(TKivUIDPI Level);
TKivUIDPI GetDPIByFactor(double Factor);

enum TKivBmpStatus { fbsEmpty, fbsGetting, fbsValid };

// The largest BMP a packed item may claim to hold.
constexpr uint32_t KivMaxPackedBmp = 64u * 1024 * 1024;

// Deflates Data (zlib, default level) behind its 4-byte little-endian length.
std::string CompressMemoryStream(const std::string& Data);
// The BMP bytes of a packed stream; false for data that is corrupt in any
// way (bad zlib, short data, a length above KivMaxPackedBmp, an inflate
// that does not give exactly that length).
bool DecompressPacked(const std::string& Packed, std::string& Bmp);

class TSkinBmpData {
public:
    int64_t Size() const { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t Value) { FSize = Value; }
    const std::string& Data() const { return FData; }
    void SetData(const std::string& Value) { FData = Value; }
    void Clear() { FData.clear(); }
    void Assign(const TSkinBmpData& Source) {
        if (!Source.FData.empty()) FData = Source.FData;
    }

private:
    int64_t FSize = 0;
    std::string FData;
};

class TSkinSvgData {
public:
    const std::string& ID() const { return FID; }
    void SetID(const std::string& Value) { FID = Value; }
    int SvgCount() const { return FSvgCount; }
    const std::string& Svgs(int Index) const { return FSvgArr.at(static_cast<size_t>(Index)); }
    // The list's text: every entry followed by CR LF.
    std::string Svg() const;
    // Replaces the list with the lines of Value and splits it again.
    void SetSvg(const std::string& Value) { SetSvgSource(Value); }

    void AddSvg(const std::string& ASvgTxt);
    void SetSvgSource(const std::string& ASource);
    void Clear();
    void Assign(const TSkinSvgData& Source);

private:
    void SplitSvgSource();
    std::string FID;
    int FSvgCount = 0;
    std::vector<std::string> FSvg; // the list's entries
    std::vector<std::string> FSvgArr;
};

// Test hook: told whenever an SVG item renders its bitmap.
extern std::function<void(TKivSkinItem&)> KivSkinItemRenderHook;

class TKivSkinItem {
public:
    TKivSkinItem(TKivSkinManager* AManager, int Index);
    ~TKivSkinItem();
    TKivSkinItem(const TKivSkinItem&) = delete;
    TKivSkinItem& operator=(const TKivSkinItem&) = delete;

    TKivSkinManager* Manager() const { return FManager; }

    // Both texts are cut to 255 bytes, at a character boundary.
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value);
    const std::string& Comment() const { return FComment; }
    void SetComment(const std::string& Value);
    uint8_t StateCount() const { return FStateCount; }
    void SetStateCount(uint8_t Value) { FStateCount = Value; }
    uint8_t ImgCount() const { return FImgCount; }
    void SetImgCount(uint8_t Value) { FImgCount = Value; }
    TKivUIRect& Split() { return FSplit; }
    TKivUIRect& Shadow() { return FShadow; }
    uint32_t DefWidth() const { return FDefWidth; }
    void SetDefWidth(uint32_t Value) { FDefWidth = Value; }
    uint32_t DefHeight() const { return FDefHeight; }
    void SetDefHeight(uint32_t Value) { FDefHeight = Value; }
    bool MultiDPI() const { return FMultiDPI; }
    void SetMultiDPI(bool Value) { FMultiDPI = Value; }
    uint8_t Alpha() const { return FAlpha; }
    void SetAlpha(uint8_t Value);
    TSkinSvgData& SvgData() { return FSvgData; }
    const TSkinSvgData& SvgData() const { return FSvgData; }
    TSkinBmpData& BmpData() { return FBmpData; }
    // A change of the packed data makes a corrupt one worth decoding again.
    void SetBmpData(const std::string& Packed);
    TKivBmpStatus BmpStatus() const { return FBmpStatus; }

    int DPIWidth() const;
    int DPIHeight() const;
    TRect DPISplit() const;
    TRect DPIShadow() const;
    bool IsSvg() const { return FSvgData.SvgCount() > 0; }
    std::string SvgSource() const { return IsSvg() ? FSvgData.Svg() : std::string(); }
    bool HasSplit() const { return FSplit.Left() < FSplit.Right() || FSplit.Top() < FSplit.Bottom(); }
    const TRect& DrawRect() const { return FDrawRect; }
    void SetDrawRect(const TRect& Value) { FDrawRect = Value; }

    // Never throws: corrupt packed data hands out an empty bitmap.
    TBitmap32& Bmp();
    void SetBmp(const TBitmap32& Value);
    TRect GetDPIRect();
    TRect GetCountDPIRect(int Cindex);

    void LoadSvgFile(const std::string& SvgFile);
    void LoadSvgTxt(const std::string& SvgTxt);
    void LoadSvgStream(std::istream& AStream);
    bool DoSvgAttrChange(const std::string& ElementID, const std::string& AttributeID, const std::string& NewValue);
    bool DoSvgAttrChange(const std::vector<std::string>& Elements, const std::vector<std::string>& Attrs,
                         const std::vector<std::string>& Values);
    void DeleteBmp() { FBmp.Delete(); }
    void Assign(TKivSkinItem& Source);

    // The item's record of a skin file, appended to Out (skin_file.cpp).
    void WriteToSkinStream(std::string& Out);

private:
    friend class TKivSkinManager;
    double ManagerFactor() const;
    TRect ScaledMargins(const TKivUIRect& r) const;
    bool TakeDrawRect(TRect& R);
    void DecodeBmpData();
    void RenderSvg(double f);
    void AddSvgDocument(class TKivSVG& Svg, const std::string& Text);

    TKivSkinManager* FManager;
    std::string FName;
    std::string FComment;
    uint8_t FStateCount = 1;
    uint8_t FImgCount = 1;
    TKivUIRect FSplit;
    TKivUIRect FShadow;
    uint32_t FDefWidth = 0;
    uint32_t FDefHeight = 0;
    bool FMultiDPI = false;
    uint8_t FAlpha = 255;
    TSkinSvgData FSvgData;
    TKivBmpStatus FBmpStatus = fbsEmpty;
    TRect FDrawRect{0, 0, 0, 0};
    TSkinBmpData FBmpData;
    TBitmap32 FBmp;
    std::string FBadData;   // packed data that failed to decode, not retried
    double FRenderedFactor = 0; // the factor the SVG bitmap was rendered at
};

using TKivSkinItemBmpEvent = std::function<void(TObject* Sender, TKivSkinItem* Aitem, TBitmap32*& Abmp)>;
using TKivSkinItemAlphaEvent = std::function<void(TObject* Sender, TKivSkinItem* Aitem, bool& AllowChange)>;
using TKivSkinItemChangeEvent = std::function<void(TObject* Sender, TKivSkinItem* Aitem)>;
using TKivSkinPassCodeEvent = std::function<void(TObject* Sender, std::string& PassCode)>;

class TKivSkinManager : public plat::TComponent {
public:
    explicit TKivSkinManager(plat::TComponent* AOwner = nullptr);
    ~TKivSkinManager() override;

    // The first manager created, until it is destroyed.
    static TKivSkinManager* Default();

    int Count() const { return static_cast<int>(FSkins.size()); }
    // Raises plat::EListError outside 0..Count-1.
    TKivSkinItem& Skins(int Index) const;
    TKivSkinItem& AddSkinItem();
    void ClearSkin();
    bool ValidSkinIndex(int skinIndex) const { return !FSkins.empty() && skinIndex >= 0 && skinIndex < Count(); }
    TKivSkinItem* GetSkinByName(const std::string& Aname) const;
    int GetSkinIndexByName(const std::string& Aname) const;

    TKivUIDPIs DPISet() const { return FDPISet; }
    void SetDPISet(TKivUIDPIs Value) { FDPISet = Value; }
    int DPICount() const;
    TKivUIDPI GetUseDPI() const;
    TArrDouble GetArrDPI(TKivUIDPI cd) const;
    double GetFrontTotalDPI(TKivUIDPI cd) const;
    double Dfactor() const { return FDFactor; }
    void SetDfactor(double Value) {
        if (Value != FDFactor) FDFactor = Value;
    }

    // The skin file's header: its texts are streamed with the manager.
    TKivSkinHeader& SkinInfo() { return *FSkinInfo; }
    // Items present, exactly as many as the last skin file counted.
    bool IsSkinVaild() const;

    // Skin files (skin_file.cpp). Readers raise EKivSkinFile for a file that
    // does not read cleanly and then change nothing; a wrong pass code resets
    // the header, takes the file's DPI set and keeps the items.
    void SaveSkinFile(const std::string& sf, const std::string& passcode = "");
    void LoadSkinFile(const std::string& sf, const std::string& passcode = "");
    void SaveToStream(std::ostream& Stream, const std::string& passcode = "");
    void LoadFromStream(std::istream& Stream, const std::string& passcode = "");
    void LoadOldSkinFile(const std::string& sf);

    TKivSkinItemChangeEvent OnSkinChange;
    TKivSkinPassCodeEvent OnSkinPassCode;
    plat::TNotifyEvent OnSkinPassError;
    TKivSkinItemBmpEvent OnGetSkinBmp;
    TKivSkinItemAlphaEvent OnSkinAllowChangeAlpha;

private:
    bool PassCodeAccepted(const std::string& Stored);
    std::unique_ptr<TKivSkinHeader> FSkinInfo;
    std::vector<std::unique_ptr<TKivSkinItem>> FSkins;
    TKivUIDPIs FDPISet{Fd100};
    std::string FPassCode;
    double FDFactor = 1.0;
};

} // namespace kiv
