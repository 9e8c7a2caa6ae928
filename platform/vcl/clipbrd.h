// The clipboard as the VCL offers it: UTF-8 text through the window layer.
#pragma once

#include <string>

namespace plat {

constexpr unsigned CF_TEXT = 1;
constexpr unsigned CF_UNICODETEXT = 13;

class TClipboard {
public:
    std::string AsText() const;
    void SetAsText(const std::string& Value);
    // Text formats only: the layer's clipboard carries text.
    bool HasFormat(unsigned Format) const;
    void Clear() { SetAsText(""); }
};

// The process's clipboard object.
TClipboard* Clipboard();

} // namespace plat
