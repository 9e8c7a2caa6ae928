/*
 * Reads the installed faces from fontconfig and reports them as GDI-style records. Both listings
 * go through ListFaces and read each returned pattern with the same small helpers; ScreenFamilies
 * merges the faces into one record per family, while FamilyFaces keeps them separate. Callers
 * reach an enumerator through FontEnumerator, which prefers the one set in gEnumerator over the
 * built-in fontconfig one.
 */
#include "platform/graphics/font_list.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <strings.h>

#include <cstring>
#include <map>
#include <memory>

namespace plat {

namespace {

struct TFcPatternFree {
    void operator()(FcPattern* P) const { FcPatternDestroy(P); }
};
struct TFcObjectSetFree {
    void operator()(FcObjectSet* O) const { FcObjectSetDestroy(O); }
};
struct TFcFontSetFree {
    void operator()(FcFontSet* S) const { FcFontSetDestroy(S); }
};
using TFcFontSetPtr = std::unique_ptr<FcFontSet, TFcFontSetFree>;

// Every installed face matching Pattern, with the values we read.
TFcFontSetPtr ListFaces(FcPattern* Pattern) {
    if (!FcInit()) return nullptr;
    // The listed patterns carry only the properties named here, so a helper that reads another one
    // needs it added to this list.
    std::unique_ptr<FcObjectSet, TFcObjectSetFree> os(FcObjectSetBuild(
        FC_FAMILY, FC_FONTFORMAT, FC_SCALABLE, FC_SPACING, FC_CHARSET, FC_PIXEL_SIZE, static_cast<char*>(nullptr)));
    if (!os) return nullptr;
    return TFcFontSetPtr(FcFontList(nullptr, Pattern, os.get()));
}

// Takes the first family name of a face that has several. The string belongs to the pattern, so it
// is copied out.
std::string FamilyOf(FcPattern* P) {
    FcChar8* s = nullptr;
    if (FcPatternGetString(P, FC_FAMILY, 0, &s) != FcResultMatch || !s) return {};
    return reinterpret_cast<const char*>(s);
}

bool Scalable(FcPattern* P) {
    FcBool b = FcFalse;
    return FcPatternGetBool(P, FC_SCALABLE, 0, &b) == FcResultMatch && b;
}

// OpenType fonts with CFF outlines count as TrueType as well.
bool TrueTypeFormat(FcPattern* P) {
    FcChar8* s = nullptr;
    if (FcPatternGetString(P, FC_FONTFORMAT, 0, &s) != FcResultMatch || !s) return false;
    const char* f = reinterpret_cast<const char*>(s);
    return std::strcmp(f, "TrueType") == 0 || std::strcmp(f, "CFF") == 0;
}

// The two bits are independent: a scalable face in some other format, such as Type 1, gets 0.
int TypeBits(FcPattern* P) {
    int t = 0;
    if (TrueTypeFormat(P)) t |= TRUETYPE_FONTTYPE;
    if (!Scalable(P)) t |= RASTER_FONTTYPE;
    return t;
}

uint8_t PitchOf(FcPattern* P) {
    int spacing = FC_PROPORTIONAL;
    // A face that states no spacing counts as proportional.
    if (FcPatternGetInteger(P, FC_SPACING, 0, &spacing) != FcResultMatch) return VARIABLE_PITCH;
    return spacing == FC_MONO || spacing == FC_CHARCELL ? FIXED_PITCH : VARIABLE_PITCH;
}

bool CoversRange(FcCharSet* C, FcChar32 From, FcChar32 To) {
    for (FcChar32 c = From; c <= To; ++c)
        if (!FcCharSetHasChar(C, c)) return false;
    return true;
}

// SYMBOL without the Basic Latin letters, ANSI with Latin-1, else DEFAULT;
// never OEM.
uint8_t CharSetOf(FcPattern* P) {
    FcCharSet* c = nullptr;
    if (FcPatternGetCharSet(P, FC_CHARSET, 0, &c) != FcResultMatch || !c) return DEFAULT_CHARSET;
    // The letters are tested first, so a font without them is SYMBOL however much of Latin-1 it
    // covers.
    if (!CoversRange(c, 'A', 'Z') || !CoversRange(c, 'a', 'z')) return SYMBOL_CHARSET;
    if (CoversRange(c, 0x20, 0x7E) && CoversRange(c, 0xA0, 0xFF)) return ANSI_CHARSET;
    return DEFAULT_CHARSET;
}

// Names that differ only in case fall back to byte order, so the sorted order does not depend on
// the input order.
bool LessNoCase(const std::string& A, const std::string& B) {
    const int c = strcasecmp(A.c_str(), B.c_str());
    return c != 0 ? c < 0 : A < B;
}

IFontEnumerator* gEnumerator = nullptr;

} // namespace

std::vector<TFontFace> TFontconfigEnumerator::ScreenFamilies() {
    std::unique_ptr<FcPattern, TFcPatternFree> pat(FcPatternCreate());
    if (!pat) return {};
    TFcFontSetPtr set = ListFaces(pat.get());
    if (!set) return {};
    // A family's bits gather over its faces: a TrueType face marks it, one
    // scalable face makes it not raster, ANSI wins over DEFAULT over SYMBOL.
    std::map<std::string, TFontFace> families;
    // The constants' own values do not follow the order of preference, hence the ranking.
    auto rank = [](uint8_t C) { return C == ANSI_CHARSET ? 2 : C == DEFAULT_CHARSET ? 1 : 0; };
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        std::string name = FamilyOf(p);
        if (name.empty()) continue;
        const int bits = TypeBits(p);
        const uint8_t cs = CharSetOf(p);
        auto [it, fresh] = families.try_emplace(name);
        TFontFace& f = it->second;
        if (fresh) {
            // The first face listed also fixes the family's pitch, which later faces leave alone.
            f.FaceName = name;
            f.FontType = bits;
            f.CharSet = cs;
            f.PitchAndFamily = PitchOf(p);
            continue;
        }
        f.FontType |= bits & TRUETYPE_FONTTYPE;
        // A bitmap face (1) followed by a scalable TrueType face (4) gives 1 | 4 = 5, and clearing
        // the raster bit leaves 4. In the reverse order the result is 4 too.
        if (!(bits & RASTER_FONTTYPE)) f.FontType &= ~RASTER_FONTTYPE;
        if (rank(cs) > rank(f.CharSet)) f.CharSet = cs;
    }
    std::vector<TFontFace> out;
    out.reserve(families.size());
    for (auto& [name, face] : families)
        out.push_back(face);
    std::sort(out.begin(), out.end(),
              [](const TFontFace& A, const TFontFace& B) { return LessNoCase(A.FaceName, B.FaceName); });
    return out;
}

std::vector<TFontFace> TFontconfigEnumerator::FamilyFaces(const std::string& Family) {
    // Without a family name the pattern would have no useful restriction to one family.
    if (Family.empty()) return {};
    std::unique_ptr<FcPattern, TFcPatternFree> pat(FcPatternCreate());
    if (!pat) return {};
    FcPatternAddString(pat.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(Family.c_str()));
    TFcFontSetPtr set = ListFaces(pat.get());
    if (!set) return {};
    std::vector<TFontFace> bitmaps, scalable;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        TFontFace f;
        f.FaceName = FamilyOf(p);
        f.CharSet = CharSetOf(p);
        f.PitchAndFamily = PitchOf(p);
        if (Scalable(p)) {
            // Set directly and not through TypeBits, which would leave a scalable Type 1 face
            // without the TrueType bit.
            f.FontType = TRUETYPE_FONTTYPE;
            scalable.push_back(f);
        } else {
            f.FontType = RASTER_FONTTYPE;
            double px = 0;
            // A bitmap face is of use here only with its size, so one that states none is left
            // out.
            if (FcPatternGetDouble(p, FC_PIXEL_SIZE, 0, &px) != FcResultMatch) continue;
            f.PixelSize = px;
            bitmaps.push_back(f);
        }
    }
    // The two lists are gathered separately because fontconfig promises no order of bitmap before
    // scalable faces.
    bitmaps.insert(bitmaps.end(), scalable.begin(), scalable.end());
    return bitmaps;
}

bool TFontconfigEnumerator::PrinterFamilies(std::vector<TFontFace>& Families) {
    // Cleared even though the answer is false, so the caller is not left with an earlier list.
    Families.clear();
    return false;
}

// The choice is made at each call, so a reference obtained earlier does not follow a later
// SetFontEnumerator.
IFontEnumerator& FontEnumerator() {
    static TFontconfigEnumerator fc;
    return gEnumerator ? *gEnumerator : fc;
}

// The object must stay alive until it is replaced here and nobody holds a reference to it from
// FontEnumerator.
void SetFontEnumerator(IFontEnumerator* Enumerator) {
    gEnumerator = Enumerator;
}

} // namespace plat
