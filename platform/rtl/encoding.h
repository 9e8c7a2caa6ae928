// Text encodings met in files the program reads: UTF-8, UTF-16LE with its BOM, Windows-1252.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Appends one code point as UTF-8.
void AppendUtf8(std::string& AOut, char32_t ACode);

// Decodes bytes that are mostly UTF-8; every byte that starts no valid
// sequence is taken as Windows-1252 (old ANSI files keep their accents).
std::string Utf8OrCp1252ToUtf8(std::string_view ABytes);

// Windows-1252 bytes to UTF-8 (the five unassigned bytes stay C1 controls).
std::string Cp1252ToUtf8(std::string_view ABytes);
// UTF-8 to Windows-1252; false (AOut unspecified) when the text is not valid
// UTF-8 or holds a character the code page has not.
bool Utf8ToCp1252(std::string_view AText, std::string& AOut);

// Replaces every byte that starts no valid UTF-8 sequence by U+FFFD.
std::string SanitizeUtf8(std::string_view ABytes);

// UTF-16LE bytes (no BOM) to UTF-8; lone surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view ABytes);
// UTF-8 (assumed valid) to UTF-16LE bytes, without BOM or terminator.
std::string Utf8ToUtf16Le(std::string_view AText);

// A whole text file: UTF-16LE when it starts with its BOM, else UTF-8 (BOM
// skipped) with Windows-1252 for stray bytes.
std::string DecodeTextFile(std::string_view ABytes);
// The same but for the stray bytes, which stay as they are: for readers that
// keep some values as bytes (paths) and decode the others themselves.
std::string TextFileBytes(std::string_view ABytes);

} // namespace plat
