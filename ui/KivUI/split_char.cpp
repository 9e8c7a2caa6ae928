/*
 * Sorts UTF-16 code units into classes and, from a caret position, walks left or right one unit at
 * a time until the class pattern changes. The start searches look left of the caret and the end
 * searches look right, so a pair called with the same P gives the two edges of a run. The searches
 * share no state: each clamps P, then asks GetCharClass and the small character sets. Order
 * matters inside the loops, because members of the sets are themselves class 5 and could be passed
 * over as punctuation if the class were tested first.
 */
#include "ui/KivUI/split_char.h"

#include <algorithm>

namespace kiv {

namespace {

constexpr std::u16string_view kClosing = u")}]-?";
constexpr std::u16string_view kOpening = u"({[";
constexpr std::u16string_view kSoft = u".,@";
constexpr std::u16string_view kCurrency = u"$%";

int Len(std::u16string_view Text) {
    return static_cast<int>(Text.size());
}

// Runs before any arithmetic on P, so P - 2 and P + 1 cannot overflow for extreme arguments. The
// text length itself is a legal caret, one past the last unit.
int Clamp(std::u16string_view Text, int P) {
    return std::clamp(P, 0, Len(Text));
}

bool InSet(char16_t C, std::u16string_view Set) {
    return CharPosIn(C, Set) > 0;
}

// Outside the text there is a space: class 1 and in no set.
char16_t At(std::u16string_view Text, int I) {
    return I >= 0 && I < Len(Text) ? Text[I] : u' ';
}

} // namespace

// The ranges do not overlap, so the order of the tests does not matter. What matches none of them
// is class 1: spaces, line breaks, fullwidth punctuation, kana.
uint8_t GetCharClass(char16_t C) {
    if (C >= 0xD800 && C <= 0xDFFF) return 6;
    if ((C >= 0x21 && C <= 0x2F) || (C >= 0x3A && C <= 0x40) || (C >= 0x5B && C <= 0x60) || (C >= 0x7B && C <= 0x7E))
        return 5;
    if (C >= 0x30 && C <= 0x39) return 4;
    if ((C >= 0x41 && C <= 0x5A) || (C >= 0x61 && C <= 0x7A)) return 3;
    if (C >= 0x4E00 && C <= 0x9FA5) return 2;
    return 1;
}

// The 1-based result lets InSet read 0 as absent: u']' sits at index 2 of kClosing and gives 3.
int CharPosIn(char16_t C, std::u16string_view Set) {
    const auto p = Set.find(C);
    return p == std::u16string_view::npos ? 0 : static_cast<int>(p) + 1;
}

int FindOtherStart(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    const uint8_t k0 = GetCharClass(At(Text, P - 2));
    // With class 1 or 2 two units back, the scan skips the unit next to the caret. In u"ab中  "
    // with P = 5 it starts at 3 and stops on the ideograph at 2; letters, digits and punctuation
    // would be passed over.
    for (int i = (k0 == 1 || k0 == 2) ? P - 2 : P - 1; i >= 0; --i) {
        const uint8_t k = GetCharClass(Text[i]);
        if (k == 2 || k == 6) return i;
    }
    return 0;
}

int FindOtherEnd(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    for (int i = P + 1; i < Len(Text); ++i)
        if (GetCharClass(Text[i]) != 1) return i - 1;
    return Len(Text);
}

int FindCjkStart(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    for (int i = P - 1; i >= 0; --i) {
        const char16_t c = Text[i];
        const uint8_t k = GetCharClass(c);
        // Must precede the class test, which lets other punctuation through: in u"中(文" with P = 2
        // the bracket is passed and 0 is returned.
        if (InSet(c, kClosing)) return i;
        if (k == 6) return i + 1;
        if (k != 5) return i;
    }
    return 0;
}

int FindCjkEnd(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    int others = 0;
    for (int i = P + 1; i < Len(Text); ++i) {
        const char16_t c = Text[i];
        const uint8_t k = GetCharClass(c);
        if (InSet(c, kOpening)) return i - 1;
        if (k == 6) return i;
        if (k == 1) ++others;
        // Trailing class-1 units stay with the run: in u"中, 文" with P = 0 the comma and the space
        // are passed, and the ideograph at 3 ends the run at 2.
        if (others > 0 && k != 1) return i - 1;
        if (k != 1 && k != 5) return i - 1;
    }
    return P;
}

int FindLetterStart(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    int hard = 0;
    for (int i = P - 1; i >= 0; --i) {
        const char16_t c = Text[i];
        const uint8_t k = GetCharClass(c);
        if (InSet(c, kClosing)) return i;
        if (k == 6) return i + 1;
        // Soft marks do not count, so u"a.b@c" stays one run. In u"x=ab" with P = 4 the equals
        // sign makes hard 1, and the x then gives 1, leaving the sign with the letters to its
        // right.
        if (k == 5 && !InSet(c, kSoft)) ++hard;
        if (hard > 0 && k != 5) return i + 1;
        if (k != 3 && k != 4 && k != 5) return i;
    }
    return 0;
}

int FindLetterEnd(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    bool sep = false;
    for (int i = P + 1; i < Len(Text); ++i) {
        const char16_t c = Text[i];
        const uint8_t k = GetCharClass(c);
        if (InSet(c, kOpening)) return i - 1;
        if (k == 6) return i;
        // Tested before sep is updated, so the separator itself still belongs to the run: u"ab cd"
        // with P = 0 sets sep at 2 and returns 2 on reaching the c.
        if (sep && k != 1 && k != 5) return i - 1;
        if ((k == 1 || k == 5) && !InSet(c, kSoft)) sep = true;
        if (k != 1 && k != 3 && k != 4 && k != 5) return i - 1;
    }
    return Len(Text);
}

int FindDigitStart(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    int hard = 0;
    for (int i = P - 1; i >= 0; --i) {
        const char16_t c = Text[i];
        const uint8_t k = GetCharClass(c);
        if (InSet(c, kClosing)) return i;
        if (k == 6) return i + 1;
        // A currency sign belongs to its number and ends the scan: u"$12" with P = 3 gives 0.
        if (InSet(c, kCurrency)) return i;
        if (k == 5 && !InSet(c, kSoft)) ++hard;
        if (hard > 0 && k != 5) return i;
        if (k != 3 && k != 4 && k != 5) return i;
    }
    return 0;
}

int FindDigitEnd(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    bool sep = false;
    for (int i = P + 1; i < Len(Text); ++i) {
        const char16_t c = Text[i];
        const uint8_t k = GetCharClass(c);
        // A sign after the digits is included: u"50% off" with P = 0 gives 2, the index of the
        // percent sign.
        if (InSet(c, kCurrency)) return i;
        if (InSet(c, kOpening)) return i - 1;
        if (k == 6) return i;
        if (sep && k != 1 && k != 5) return i - 1;
        if ((k == 1 || k == 5) && !InSet(c, kSoft)) sep = true;
        if (k != 1 && k != 3 && k != 4 && k != 5) return i - 1;
    }
    return Len(Text);
}

int FindPunctStart(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    const char16_t prev = At(Text, P - 1);
    for (int i = P - 1; i >= 0; --i) {
        // The unit one to the left of i; at i = 0 there is none.
        if (i - 1 < 0) return 0;
        const char16_t c = Text[i - 1];
        // Comparing with prev keeps a row of one repeated closing mark together: u"a))" with P = 3
        // passes the first bracket, while u"a)(" is cut at 2.
        if (c != prev && InSet(c, kClosing)) return i;
        if (GetCharClass(c) != 5) return i - 1;
    }
    return 0;
}

int FindPunctEnd(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    int others = 0;
    for (int i = P + 1; i < Len(Text); ++i) {
        const uint8_t k = GetCharClass(Text[i]);
        if (k == 1) ++others;
        // Letters, digits and punctuation pass until a class-1 unit has been seen: u"!ab c" with P
        // = 0 runs over the space and returns 3.
        if (others > 0 && k != 1) return i - 1;
        if (k == 2) return i - 1;
    }
    return Len(Text);
}

int FindSurrogateStart(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    for (int i = P - 1; i >= 0; --i) {
        const char16_t c = Text[i];
        if (InSet(c, kClosing)) return i;
        // Both halves of a pair are class 6, so the returned edge falls after a whole
        // non-surrogate unit and does not split a well-formed pair.
        if (GetCharClass(c) != 6) return i + 1;
    }
    return 0;
}

int FindSurrogateEnd(std::u16string_view Text, int P) {
    P = Clamp(Text, P);
    int others = 0;
    // Looks one unit to the left of i, so units P..n-2 are examined.
    for (int i = P + 1; i < Len(Text); ++i) {
        const char16_t c = Text[i - 1];
        const uint8_t k = GetCharClass(c);
        if (InSet(c, kOpening)) return i - 1;
        if (k == 1) ++others;
        if (others > 0 && k != 1) return i - 1;
        if (k != 1 && k != 5 && k != 6) return i - 1;
    }
    return P;
}

} // namespace kiv
