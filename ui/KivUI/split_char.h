// Word-break classes of UTF-16 code units and the searches for the edges of
// the run around a caret position, tuned for mixed Chinese and Latin text.
// Pure functions: every read outside the text counts as a class-1 character,
// and a position outside 0..n is clamped first, so no search leaves 0..n.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiv {

// 1 other, 2 CJK ideograph, 3 ASCII letter, 4 digit, 5 ASCII punctuation, 6 surrogate.
uint8_t GetCharClass(char16_t C);

// 1-based index of C in Set, 0 when absent.
int CharPosIn(char16_t C, std::u16string_view Set);

int FindOtherStart(std::u16string_view Text, int P);
int FindOtherEnd(std::u16string_view Text, int P);
int FindCjkStart(std::u16string_view Text, int P);
int FindCjkEnd(std::u16string_view Text, int P);
int FindLetterStart(std::u16string_view Text, int P);
int FindLetterEnd(std::u16string_view Text, int P);
int FindDigitStart(std::u16string_view Text, int P);
int FindDigitEnd(std::u16string_view Text, int P);
int FindPunctStart(std::u16string_view Text, int P);
int FindPunctEnd(std::u16string_view Text, int P);
int FindSurrogateStart(std::u16string_view Text, int P);
int FindSurrogateEnd(std::u16string_view Text, int P);

} // namespace kiv
