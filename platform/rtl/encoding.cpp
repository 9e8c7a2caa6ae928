/*
 * Converts text between UTF-8, UTF-16LE and Windows-1252, one code point at a time.
 * Utf8SequenceLength is the single strict validator: every reader of UTF-8 asks it for the next
 * sequence and, when it answers 0, either gives up or replaces that one byte and goes on with the
 * next. Decoded code points are written back through AppendUtf8. The whole-file functions look for
 * a byte order mark first, because it decides which decoding applies to the rest.
 */
#include "platform/rtl/encoding.h"

#include <cstdint>

namespace plat {

namespace {

// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes, kept as C1 controls.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Length of the valid UTF-8 sequence at APos, 0 when none starts there.
size_t Utf8SequenceLength(std::string_view S, size_t APos, char32_t& ACode) {
    // APos must be inside S, as the lead byte is read unchecked. ACode is written only when a
    // length is returned.
    const auto b0 = static_cast<uint8_t>(S[APos]);
    if (b0 < 0x80) {
        ACode = b0;
        return 1;
    }
    size_t len;
    char32_t code;
    char32_t minCode;
    // The lead byte gives the length and the first payload bits; minCode is the smallest value
    // that needs that length, used below to refuse overlong forms.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, code = b0 & 0x1F, minCode = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, code = b0 & 0x0F, minCode = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, code = b0 & 0x07, minCode = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, which also keeps the loop below
    // within S.
    if (APos + len > S.size()) return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<uint8_t>(S[APos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused; so are surrogates
    // and values past U+10FFFF.
    if (code < minCode || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    ACode = code;
    return len;
}

template <typename Fallback> std::string DecodeUtf8With(std::string_view S, Fallback AFallback) {
    std::string out;
    out.reserve(S.size());
    for (size_t i = 0; i < S.size();) {
        char32_t code = 0;
        const size_t len = Utf8SequenceLength(S, i, code);
        if (len == 0) {
            // Only one byte is consumed, so a valid sequence starting right after a bad byte is
            // still recognised.
            AppendUtf8(out, AFallback(static_cast<uint8_t>(S[i])));
            ++i;
        } else {
            out.append(S.substr(i, len));
            i += len;
        }
    }
    return out;
}

} // namespace

void AppendUtf8(std::string& AOut, char32_t C) {
    if (C < 0x80) {
        AOut += static_cast<char>(C);
    } else if (C < 0x800) {
        // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
        AOut += static_cast<char>(0xC0 | (C >> 6));
        AOut += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        AOut += static_cast<char>(0xE0 | (C >> 12));
        AOut += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (C & 0x3F));
    } else {
        AOut += static_cast<char>(0xF0 | (C >> 18));
        AOut += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
        AOut += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (C & 0x3F));
    }
}

std::string Utf8OrCp1252ToUtf8(std::string_view ABytes) {
    return DecodeUtf8With(ABytes, [](uint8_t B) -> char32_t {
        // Outside 0x80..0x9F the code page agrees with Latin-1, so the byte is its own code point.
        if (B >= 0x80 && B < 0xA0 && kCp1252High[B - 0x80] != 0) return kCp1252High[B - 0x80];
        return B;
    });
}

std::string Cp1252ToUtf8(std::string_view ABytes) {
    std::string out;
    out.reserve(ABytes.size());
    for (const char c : ABytes) {
        const auto b = static_cast<uint8_t>(c);
        AppendUtf8(out, b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] != 0 ? kCp1252High[b - 0x80] : b);
    }
    return out;
}

bool Utf8ToCp1252(std::string_view AText, std::string& AOut) {
    AOut.clear();
    AOut.reserve(AText.size());
    for (size_t i = 0; i < AText.size();) {
        char32_t code = 0;
        const size_t len = Utf8SequenceLength(AText, i, code);
        if (len == 0) return false;
        i += len;
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            AOut += static_cast<char>(code);
            continue;
        }
        int b = -1;
        // Searches the table backwards from code point to byte: U+20AC is found at index 0 and
        // gives 0x80. U+0081 matches the unassigned slot 1, while U+0080 matches nothing and fails
        // the conversion.
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] != 0 ? kCp1252High[k] == code : code == char32_t(0x80 + k)) b = 0x80 + k;
        if (b < 0) return false;
        AOut += static_cast<char>(b);
    }
    return true;
}

std::string SanitizeUtf8(std::string_view ABytes) {
    return DecodeUtf8With(ABytes, [](uint8_t) -> char32_t { return 0xFFFD; });
}

std::string Utf16LeToUtf8(std::string_view B) {
    std::string out;
    out.reserve(B.size());
    // An odd last byte makes no full unit and is dropped.
    const size_t units = B.size() / 2;
    auto unit = [&](size_t I) {
        return static_cast<char16_t>(static_cast<uint8_t>(B[2 * I]) | (static_cast<uint8_t>(B[2 * I + 1]) << 8));
    };
    for (size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char16_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step over
                // the low half keeps it from being read again as a lone surrogate.
                AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t(0xFFFD) : char32_t(u));
    }
    return out;
}

std::string Utf8ToUtf16Le(std::string_view AText) {
    std::string out;
    out.reserve(AText.size() * 2);
    auto put = [&](char16_t U) {
        out += static_cast<char>(U & 0xFF);
        out += static_cast<char>(U >> 8);
    };
    for (size_t i = 0; i < AText.size();) {
        char32_t code = 0;
        size_t len = Utf8SequenceLength(AText, i, code);
        if (len == 0) {
            code = 0xFFFD;
            len = 1;
        }
        i += len;
        if (code >= 0x10000) {
            // The reverse split: U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits
            // 0x200 give D83D DE00.
            code -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (code >> 10)));
            put(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            put(static_cast<char16_t>(code));
        }
    }
    return out;
}

namespace {

bool HasUtf16LeBom(std::string_view ABytes) {
    return ABytes.size() >= 2 && static_cast<uint8_t>(ABytes[0]) == 0xFF && static_cast<uint8_t>(ABytes[1]) == 0xFE;
}

std::string_view WithoutUtf8Bom(std::string_view ABytes) {
    if (ABytes.size() >= 3 && ABytes.substr(0, 3) == "\xEF\xBB\xBF") ABytes.remove_prefix(3);
    return ABytes;
}

} // namespace

std::string DecodeTextFile(std::string_view ABytes) {
    if (HasUtf16LeBom(ABytes)) return Utf16LeToUtf8(ABytes.substr(2));
    return Utf8OrCp1252ToUtf8(WithoutUtf8Bom(ABytes));
}

std::string TextFileBytes(std::string_view ABytes) {
    if (HasUtf16LeBom(ABytes)) return Utf16LeToUtf8(ABytes.substr(2));
    return std::string(WithoutUtf8Bom(ABytes));
}

} // namespace plat
