/*
 * Converts registry values between raw bytes, readable text and the notation of .reg files.
 * Rendering picks a form by type and falls back to comma-separated hex, so that data of an
 * unexpected size still shows all its bytes; parsing recognises the form by its prefix and
 * rebuilds type and bytes. Strings serve as byte buffers, zeros included. The functions share no
 * changing state, so they can be called in any order.
 */
#include "app/util/reg_backend.h"

#include <cstdio>
#include <cstring>

#include "platform/rtl/encoding.h"
#include "platform/rtl/ini_file.h"

namespace app {

namespace {

// The first byte is the lowest: 10 00 00 00 gives 16. Data shorter than ABytes counts as having
// zero high bytes. ABytes must stay at 8 or less, since a shift by 64 is undefined.
uint64_t LittleEndian(const std::string& AData, size_t ABytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < ABytes && i < AData.size(); ++i)
        v |= uint64_t(static_cast<uint8_t>(AData[i])) << (8 * i);
    return v;
}

std::string HexForm(uint32_t AType, const std::string& AData, bool APrefix) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    if (APrefix) {
        char prefix[32];
        std::snprintf(prefix, sizeof(prefix), "hex(%x):", AType);
        out = prefix;
    }
    for (size_t i = 0; i < AData.size(); ++i) {
        if (i) out += ',';
        // Unsigned first: where char is signed, a byte from 80 up would give a negative index into
        // kHex.
        const auto b = static_cast<uint8_t>(AData[i]);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// Empty text is valid and means no bytes. Items need exactly two digits, so "01,,02" and a
// trailing comma fail, while blanks around an item are fine. On failure AData keeps the bytes read
// so far.
bool ParseHexBytes(const std::string& AText, std::string& AData) {
    AData.clear();
    const std::string text = plat::Trim(AText);
    if (text.empty()) return true;
    size_t pos = 0;
    for (;;) {
        size_t comma = text.find(',', pos);
        const std::string item =
            plat::Trim(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) return false;
        AData += static_cast<char>(HexDigit(item[0]) * 16 + HexDigit(item[1]));
        if (comma == std::string::npos) return true;
        pos = comma + 1;
    }
}

} // namespace

// Empty text still gives the two zero bytes of the terminator.
std::string RegStringData(const std::string& AText) {
    return plat::Utf8ToUtf16Le(AText) + std::string(2, '\0');
}

// Works in whole units: an odd last byte is dropped, and data without a terminator is taken to its
// end. Zeros count only as a pair at an even offset, so 41 00 00 42 is two characters.
std::string RegDataString(const std::string& AData) {
    size_t units = AData.size() / 2;
    for (size_t i = 0; i < units; ++i)
        if (AData[2 * i] == 0 && AData[2 * i + 1] == 0) {
            units = i;
            break;
        }
    return plat::Utf16LeToUtf8(std::string_view(AData).substr(0, units * 2));
}

// A REG_SZ comes out bare even with APrefixType, so a caller writing a .reg line has to quote it.
std::string RenderRegValue(uint32_t AType, const std::string& AData, bool APrefixType) {
    switch (AType) {
    case REG_SZ: return RegDataString(AData);
    case REG_EXPAND_SZ: return APrefixType ? HexForm(AType, AData, true) : RegDataString(AData);
    case REG_DWORD:
        // A DWORD of another size goes out as hex, which keeps its real bytes. With four bytes, 10
        // 00 00 00 becomes dword:00000010 with the prefix and 16 without.
        if (AData.size() != 4) return HexForm(AType, AData, APrefixType);
        if (APrefixType) {
            char buf[32];
            std::snprintf(buf, sizeof(buf), "dword:%08X", static_cast<unsigned>(LittleEndian(AData, 4)));
            return buf;
        }
        return std::to_string(LittleEndian(AData, 4));
    case REG_DWORD_BIG_ENDIAN:
        if (APrefixType || AData.size() != 4) return HexForm(AType, AData, APrefixType);
        return std::to_string(LittleEndian(AData, 4));
    case REG_QWORD:
        if (APrefixType || AData.size() != 8) return HexForm(AType, AData, APrefixType);
        return std::to_string(LittleEndian(AData, 8));
    default: return HexForm(AType, AData, APrefixType);
    }
}

// On false the outputs may already have changed, as the hex forms set AType before their bytes are
// checked.
bool ParseRegValue(const std::string& AText, uint32_t& AType, std::string& AData) {
    const std::string text = plat::Trim(AText);
    if (!text.empty() && text[0] == '"') {
        std::string value;
        size_t i = 1;
        for (; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            value += text[i];
        }
        // The closing quote has to be the last character; an unclosed text ends with i at the size
        // and fails here too.
        if (i != text.size() - 1) return false;
        AType = REG_SZ;
        AData = RegStringData(value);
        return true;
    }
    const std::string lower = plat::LowerCase(text);
    if (lower.rfind("dword:", 0) == 0) {
        const std::string digits = text.substr(6);
        // Eight digits fill 32 bits exactly, so v cannot overflow below.
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t v = 0;
        for (char c : digits) {
            if (HexDigit(c) < 0) return false;
            v = v * 16 + static_cast<uint32_t>(HexDigit(c));
        }
        AType = REG_DWORD;
        AData.assign(4, '\0');
        for (int b = 0; b < 4; ++b)
            AData[b] = static_cast<char>((v >> (8 * b)) & 0xFF);
        return true;
    }
    if (lower.rfind("hex:", 0) == 0) {
        AType = REG_BINARY;
        return ParseHexBytes(text.substr(4), AData);
    }
    if (lower.rfind("hex(", 0) == 0) {
        const auto close = lower.find("):");
        // The digits start at position 4, so 4 means none, and 12 is the place of the bracket
        // after eight digits, as in hex(ffffffff):.
        if (close == std::string::npos || close == 4 || close > 12) return false;
        uint32_t type = 0;
        for (size_t i = 4; i < close; ++i) {
            if (HexDigit(lower[i]) < 0) return false;
            type = type * 16 + static_cast<uint32_t>(HexDigit(lower[i]));
        }
        AType = type;
        return ParseHexBytes(text.substr(close + 2), AData);
    }
    return false;
}

} // namespace app
