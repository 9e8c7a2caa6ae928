// Shortcuts as the VCL's Menus unit packs them: a virtual key in the low
// byte with scShift, scCtrl and scAlt above it, and their texts ("Ctrl+S").
#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/vcl_types.h"

namespace plat {

using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;
constexpr TShortCut scNone = 0;

TShortCut ShortCut(TKeyCode Key, TShiftState Shift);
void ShortCutToKey(TShortCut ShortCut, TKeyCode& Key, TShiftState& Shift);
// "Shift+", "Ctrl+" and "Alt+" in that order before the key's name; empty
// for a key without a name.
std::string ShortCutToText(TShortCut ShortCut);
// The reverse, ignoring case; 0 for a text that names no shortcut.
TShortCut TextToShortCut(const std::string& Text);

} // namespace plat
