// String conversions with the run-time library's rules: the delimited-text
// splitting of a string list and the strict integer conversion.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/classes.h"

namespace plat {

// EConvertError, the conversion error, comes with classes.h.

// Splits Text as a string list's DelimitedText writer does: items end at
// Delimiter; a QuoteChar opens a quoted item in which a doubled QuoteChar is
// one QuoteChar. Unless Strict, blanks and control characters (1..32) also
// end items and are skipped around them. A delimiter at the very end adds an
// empty last item.
std::vector<std::string> SplitDelimitedText(const std::string& Text, char Delimiter = ',', char QuoteChar = '"',
                                            bool Strict = false);

// Decimal or hexadecimal ("$", "0x", "x") integer with an optional sign and
// leading blanks, nothing after it; anything else, or a value outside the
// 32-bit range, raises EConvertError "'<text>' is not a valid integer value".
int StrToInt(const std::string& Text);
bool TryStrToInt(const std::string& Text, int& Value);

} // namespace plat
