/*
 * Splits delimited text into items and converts strings to 32-bit integers in single forward
 * passes. The splitter reads an item, skips blanks and then consumes one delimiter. The throwing
 * conversion is built on the one that returns false.
 */
#include "platform/rtl/strutils.h"

#include <algorithm>
#include <cstdint>

namespace plat {

namespace {

bool IsBlank(char C) {
    const auto u = static_cast<unsigned char>(C);
    return u >= 1 && u <= ' ';
}

} // namespace

std::vector<std::string> SplitDelimitedText(const std::string& Text, char Delimiter, char QuoteChar, bool Strict) {
    std::vector<std::string> items;
    const size_t n = Text.size();
    // Text stops at an embedded zero, as a C string would.
    const size_t end = std::min(n, Text.find('\0'));
    size_t p = 0;
    auto skipBlanks = [&] {
        if (!Strict)
            while (p < end && IsBlank(Text[p]))
                ++p;
    };
    // A quote also ends an unquoted item, so a"b" gives the two items a and b.
    auto endsItem = [&](char c) { return c == Delimiter || c == QuoteChar || (!Strict && IsBlank(c)); };
    skipBlanks();
    while (p < end) {
        std::string item;
        if (Text[p] == QuoteChar) {
            ++p;
            while (p < end) {
                if (Text[p] == QuoteChar) {
                    // A doubled quote adds one quote and stays in the item; a single one closes
                    // it. With no closing quote the item runs to the end of the text.
                    if (p + 1 < end && Text[p + 1] == QuoteChar) {
                        item += QuoteChar;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += Text[p++];
            }
        } else {
            // The item may be empty: in "a,,b" the second comma is met at once, which gives a, an
            // empty item and b.
            const size_t start = p;
            while (p < end && !endsItem(Text[p]))
                ++p;
            item.assign(Text, start, p - start);
        }
        items.push_back(std::move(item));
        skipBlanks();
        if (p < end && Text[p] == Delimiter) {
            // The loop ends once the text is used up, so the empty item after a final delimiter is
            // added here: "a," gives a and an empty item.
            if (p + 1 >= end) items.emplace_back();
            ++p;
            skipBlanks();
        }
    }
    return items;
}

// Value is written only on success.
bool TryStrToInt(const std::string& Text, int& Value) {
    size_t p = 0;
    const size_t n = Text.size();
    while (p < n && Text[p] == ' ')
        ++p;
    bool negative = false;
    if (p < n && (Text[p] == '+' || Text[p] == '-')) negative = Text[p++] == '-';
    bool hex = false;
    if (p < n && Text[p] == '$') {
        hex = true;
        ++p;
    } else if (p < n && (Text[p] == 'x' || Text[p] == 'X')) {
        hex = true;
        ++p;
    } else if (p + 1 < n && Text[p] == '0' && (Text[p + 1] == 'x' || Text[p + 1] == 'X')) {
        hex = true;
        p += 2;
    }
    // Rejects text with no digits, such as "", "-" or "$".
    if (p >= n) return false;
    uint64_t v = 0;
    for (; p < n; ++p) {
        const char c = Text[p];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        // Checking after each digit keeps v below 2^32 before the next step, so the 64-bit product
        // cannot overflow.
        if (v > 0xFFFFFFFFull) return false;
    }
    if (hex) {
        // Hexadecimal fills all 32 bits, so $FFFFFFFF is -1.
        auto bits = static_cast<uint32_t>(v);
        if (negative) bits = 0u - bits;
        Value = static_cast<int32_t>(bits);
        return true;
    }
    // The negative range reaches one further: -2147483648 passes, 2147483648 does not.
    if (negative ? v > 2147483648ull : v > 2147483647ull) return false;
    Value = negative ? static_cast<int>(-static_cast<int64_t>(v)) : static_cast<int>(v);
    return true;
}

int StrToInt(const std::string& Text) {
    int v = 0;
    if (!TryStrToInt(Text, v)) throw EConvertError("'" + Text + "' is not a valid integer value");
    return v;
}

} // namespace plat
