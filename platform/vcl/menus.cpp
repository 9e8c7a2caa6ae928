/*
 * Converts between a packed shortcut, its key and shift state, and its text. One key-name table
 * serves both directions: formatting looks a key up, and parsing runs through the key codes until
 * a name matches, so a name added there is both written and read. Mouse buttons in a shift state
 * have no bit in the packed value and are dropped.
 */
#include "platform/vcl/menus.h"

#include <cctype>

namespace plat {

namespace {

// Returns an empty string for a key without a name, which both text conversions treat as no match.
// Names must stay unique, since parsing takes the lowest matching key code.
std::string KeyName(uint8_t Key) {
    switch (Key) {
    case VK_BACK: return "BkSp";
    case VK_TAB: return "Tab";
    case VK_RETURN: return "Enter";
    case VK_ESCAPE: return "Esc";
    case VK_SPACE: return "Space";
    case VK_PRIOR: return "PgUp";
    case VK_NEXT: return "PgDn";
    case VK_END: return "End";
    case VK_HOME: return "Home";
    case VK_LEFT: return "Left";
    case VK_UP: return "Up";
    case VK_RIGHT: return "Right";
    case VK_DOWN: return "Down";
    case VK_INSERT: return "Ins";
    case VK_DELETE: return "Del";
    case VK_MULTIPLY: return "Num *";
    case VK_ADD: return "Num +";
    case VK_SUBTRACT: return "Num -";
    case VK_DECIMAL: return "Num Del";
    case VK_DIVIDE: return "Num /";
    case VK_OEM_PLUS: return "=";
    case VK_OEM_COMMA: return ",";
    case VK_OEM_MINUS: return "-";
    case VK_OEM_PERIOD: return ".";
    case VK_OEM_1: return ";";
    case VK_OEM_2: return "/";
    case VK_OEM_3: return "`";
    case VK_OEM_4: return "[";
    case VK_OEM_5: return "\\";
    case VK_OEM_6: return "]";
    case VK_OEM_7: return "'";
    default: break;
    }
    if ((Key >= '0' && Key <= '9') || (Key >= 'A' && Key <= 'Z')) return std::string(1, static_cast<char>(Key));
    if (Key >= VK_NUMPAD0 && Key <= VK_NUMPAD0 + 9) return "Num " + std::to_string(Key - VK_NUMPAD0);
    if (Key >= VK_F1 && Key <= VK_F24) return "F" + std::to_string(Key - VK_F1 + 1);
    return {};
}

// At must not exceed Text.size(): the subtraction is unsigned and would wrap.
bool StartsWithNoCase(const std::string& Text, size_t At, const std::string& Prefix) {
    if (Text.size() - At < Prefix.size()) return false;
    for (size_t i = 0; i < Prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(Text[At + i])) != std::tolower(static_cast<unsigned char>(Prefix[i])))
            return false;
    return true;
}

bool EqualNoCase(const std::string& A, const std::string& B) {
    return A.size() == B.size() && StartsWithNoCase(A, 0, B);
}

} // namespace

TShortCut ShortCut(TKeyCode Key, TShiftState Shift) {
    // A code above 0xFF would spill into the bits that hold the modifiers, so it gives no
    // shortcut. Ctrl with S (0x53) packs to 0x4053.
    if (Key & 0xFF00) return scNone;
    TShortCut s = Key;
    if (Shift.Contains(ssShift)) s |= scShift;
    if (Shift.Contains(ssCtrl)) s |= scCtrl;
    if (Shift.Contains(ssAlt)) s |= scAlt;
    return s;
}

void ShortCutToKey(TShortCut Value, TKeyCode& Key, TShiftState& Shift) {
    Key = Value & 0xFF;
    Shift = {};
    if (Value & scShift) Shift.Include(ssShift);
    if (Value & scCtrl) Shift.Include(ssCtrl);
    if (Value & scAlt) Shift.Include(ssAlt);
}

std::string ShortCutToText(TShortCut Value) {
    std::string name = KeyName(static_cast<uint8_t>(Value & 0xFF));
    if (name.empty()) return {};
    std::string out;
    if (Value & scShift) out += "Shift+";
    if (Value & scCtrl) out += "Ctrl+";
    if (Value & scAlt) out += "Alt+";
    return out + name;
}

// Strips modifier prefixes in whatever order they come, then matches the remainder as a whole key
// name. "ctrl+s" sets scCtrl, moves to offset 5 and finds "S", giving 0x4053.
TShortCut TextToShortCut(const std::string& Text) {
    TShortCut shift = 0;
    size_t at = 0;
    for (;;) {
        if (StartsWithNoCase(Text, at, "Shift+")) {
            shift |= scShift;
            at += 6;
        } else if (StartsWithNoCase(Text, at, "Ctrl+")) {
            shift |= scCtrl;
            at += 5;
        } else if (StartsWithNoCase(Text, at, "Alt+")) {
            shift |= scAlt;
            at += 4;
        } else {
            break;
        }
    }
    std::string rest = Text.substr(at);
    // A text that is empty or holds only modifiers, such as "Ctrl+", ends here.
    if (rest.empty()) return scNone;
    for (int key = 1; key < 256; ++key) {
        std::string name = KeyName(static_cast<uint8_t>(key));
        if (!name.empty() && EqualNoCase(name, rest)) return static_cast<TShortCut>(key | shift);
    }
    return scNone;
}

} // namespace plat
