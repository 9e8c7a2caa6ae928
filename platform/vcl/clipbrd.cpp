/*
 * Forwards clipboard text calls to the window layer; the one shared object is built on first use
 * and keeps no text itself.
 */
#include "platform/vcl/clipbrd.h"

#include "platform/window/window.h"

namespace plat {

std::string TClipboard::AsText() const {
    return GetClipboardText();
}

void TClipboard::SetAsText(const std::string& Value) {
    SetClipboardText(Value);
}

bool TClipboard::HasFormat(unsigned Format) const {
    return (Format == CF_TEXT || Format == CF_UNICODETEXT) && ClipboardHasText();
}

TClipboard* Clipboard() {
    static TClipboard clipboard;
    return &clipboard;
}

} // namespace plat
