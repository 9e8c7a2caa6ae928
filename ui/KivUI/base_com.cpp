/*
 * Implements assignment, text parsing and DPI scaling for small value objects, plus an image list
 * base that draws nothing. Assign first lets the destination pull from the source, then asks the
 * source to push itself; the base push raises the conversion error, so an unsupported pair ends
 * there. Both text loaders share one parser that writes the sides in the order left, top, right,
 * bottom. Padding stores unscaled sides and applies its factor only when a side is read.
 */
#include "ui/KivUI/base_com.h"

#include <vector>

#include "platform/rtl/strutils.h"
#include "platform/rtl/sysutils.h"

namespace kiv {

namespace {

// The four integers of "l,t,r,b", or nothing when the text does not hold
// exactly four items. Each item is converted as it is written, so a bad one
// stops after the earlier sides were set.
template <typename Write> void ForFourSides(const std::string& Text, Write&& write) {
    if (Text.empty()) return;
    const std::vector<std::string> items = plat::SplitDelimitedText(Text, ',', '"', false);
    if (items.size() != 4) return;
    for (int i = 0; i < 4; ++i)
        write(i, plat::StrToInt(items[static_cast<size_t>(i)]));
}

} // namespace

void TKivPersistent::Assign(const TObject& Source) {
    if (AssignFrom(Source)) return;
    if (auto* p = dynamic_cast<const TKivPersistent*>(&Source)) {
        p->AssignTo(*this);
        return;
    }
    // Reached only when Source is not a TKivPersistent; otherwise its own AssignTo has either
    // copied or raised.
    throw plat::EConvertError("Cannot assign a " + Source.ClassName() + " to a " + ClassName());
}

void TKivPersistent::AssignTo(TObject& Dest) const {
    throw plat::EConvertError("Cannot assign a " + ClassName() + " to a " + Dest.ClassName());
}

int TKivUIPadding::GetValue(int Index) const {
    if (Index < 0 || Index > 3) return 0;
    const int v = FSides[Index];
    // Only the returned value is scaled: a stored 10 reads as 15 at factor 1.5, but still as 10 at
    // factor 0.5.
    if (FDfactor > 1.0) return static_cast<int>(plat::Round(v * FDfactor));
    return v;
}

void TKivUIPadding::SetValue(int Index, int Value) {
    if (Index < 0 || Index > 3 || FSides[Index] == Value) return;
    FSides[Index] = Value;
    if (OnChange) OnChange(this);
}

void TKivUIPadding::SetBounds(int ALeft, int ATop, int ARight, int ABottom) {
    FSides[0] = ALeft;
    FSides[1] = ATop;
    FSides[2] = ARight;
    FSides[3] = ABottom;
}

void TKivUIPadding::LoadFromStr(const std::string& Astr) {
    // Going through SetValue means OnChange can fire up to four times, once for each side whose
    // stored value differs.
    ForFourSides(Astr, [this](int i, int v) { SetValue(i, v); });
}

void TKivUIPadding::AssignTo(TObject& Dest) const {
    auto* d = dynamic_cast<TKivUIPadding*>(&Dest);
    if (!d) return TKivPersistent::AssignTo(Dest);
    // Raw sides travel together with the factor, so Dest reads the same values afterwards. Writing
    // the fields directly fires no OnChange on Dest.
    for (int i = 0; i < 4; ++i)
        d->FSides[i] = FSides[i];
    d->FDfactor = FDfactor;
}

void TKivVerSplit::AssignTo(TObject& Dest) const {
    auto* d = dynamic_cast<TKivVerSplit*>(&Dest);
    if (!d) return TKivPersistent::AssignTo(Dest);
    d->SetY1(FY1);
    d->SetY2(FY2);
}

void TKivUIRect::SetRect(int aleft, int atop, int aright, int abottom) {
    FLeft = aleft;
    FTop = atop;
    FRight = aright;
    FBottom = abottom;
}

std::string TKivUIRect::GetStrRect() const {
    return std::to_string(FLeft) + "," + std::to_string(FTop) + "," + std::to_string(FRight) + "," +
           std::to_string(FBottom);
}

void TKivUIRect::GetRectByStr(const std::string& rs) {
    ForFourSides(rs, [this](int i, int v) {
        switch (i) {
        case 0: SetLeft(v); break;
        case 1: SetTop(v); break;
        case 2: SetRight(v); break;
        default: SetBottom(v); break;
        }
    });
}

void TKivUIRect::AssignTo(TObject& Dest) const {
    auto* d = dynamic_cast<TKivUIRect*>(&Dest);
    if (!d) return TKivPersistent::AssignTo(Dest);
    d->SetRect(FLeft, FTop, FRight, FBottom);
}

bool TKivUIRect::AssignFrom(const TObject& Source) {
    auto* s = dynamic_cast<const TKivUIRect*>(&Source);
    // False sends Assign on to the source's own AssignTo.
    if (!s) return false;
    SetRect(s->FLeft, s->FTop, s->FRight, s->FBottom);
    return true;
}

int TKivUIImgList::Width() const {
    // Factors below 1.0 shrink the size too, unlike the padding: 16 becomes 24 at 1.5 and 8 at
    // 0.5.
    return static_cast<int>(plat::Round(FImgWidth * FDFactor));
}

int TKivUIImgList::Height() const {
    return static_cast<int>(plat::Round(FImgHeight * FDFactor));
}

void TKivUIImgList::Draw(plat::TCanvas*, int, int, int, bool) {}
void TKivUIImgList::DrawTo(TBitmap32*, int, int, int, bool) {}
void TKivUIImgList::DrawStateTo(TBitmap32*, int, int, int, int, bool) {}
void TKivUIImgList::DrawRect(TBitmap32*, const TRect&, int, bool) {}
void TKivUIImgList::DrawRect2(TBitmap32*, const TRect&, int, int, int) {}
void TKivUIImgList::DrawRect3(TBitmap32*, const TRect&, int, int, int) {}

} // namespace kiv
