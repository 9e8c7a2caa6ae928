// Builds the theme's resource streams from their JSON sources: each
// "<set>.json" of the source folder becomes "<set>.items" in the output
// folder, written by the library's own WriteItems.
// Usage: pui_theme <source folder> <output folder>
//
// Source format: {"set": name, "kind": "colors" | "fonts" | "drawables",
// "items": {key: item}}. Colours are TColor texts ("$BBGGRR", "none") or
// {"color": ..., "alpha": 0-255}. A font group is a list of
// {"states": [...], "color", "size", "addValue", "name", "charset", "style":
// ["bold", "italic", "underline", "strikeout"]}. A drawer is {"class": ...,
// "width", "height"} plus its class's fields: rectangles "line", "fill",
// "edges" (["left", "top", "right", "bottom"], all by default), "radius",
// "lineIndex", "fillIndex"; circles "line", "fill"; lines "line",
// "vertical"; SVG pictures "svg" (a file relative to the source folder);
// bitmaps "svg" rendered at "scale" times "width" x "height" (pictures kept
// per DPI class); status drawers "entries": [{"states", "dpi" (udAll by
// default), "drawer"}].
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/rtl/classes.h"
#include "platform/svg/svg_document.h"
#include "ui/pui/drawer.h"
#include "ui/pui/resource.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace pui;

// Being noreturn, it can close a branch that has no value to give, as the unknown class branch of
// ParseDrawer does.
[[noreturn]] void Fail(const std::string& Why) {
    throw plat::Exception(Why);
}

// Turns "$BBGGRR" or "none" into a colour; "$0000FF" has only its red byte set and gives 255. A
// text without the dollar sign, or with nothing after it, is refused before the digits are read.
plat::TColor ParseTColor(const json& V) {
    if (!V.is_string()) Fail("colour must be a text: " + V.dump());
    const std::string s = V.get<std::string>();
    if (s == "none") return plat::clNone;
    if (s.size() < 2 || s[0] != '$') Fail("colour must be \"$hex\" or \"none\": " + s);
    size_t used = 0;
    const unsigned long v = std::stoul(s.substr(1), &used, 16);
    // stoul stops quietly at the first character that is no hex digit: "$12zz" uses 2 of 4
    // characters and is refused here. The range test matters where unsigned long has 64 bits,
    // since "$1FFFFFFFF" would otherwise lose its top bit in the cast.
    if (used != s.size() - 1 || v > 0xFFFFFFFFul) Fail("bad colour: " + s);
    return static_cast<plat::TColor>(static_cast<uint32_t>(v));
}

// Takes both colour forms. An object without "alpha" gets 255, while a plain text leaves Alpha as
// TUiColor constructs it.
TUiColor ParseColor(const json& V) {
    TUiColor c;
    if (V.is_object()) {
        c.Color = ParseTColor(V.at("color"));
        c.Alpha = static_cast<uint8_t>(V.value("alpha", 255));
    } else {
        c.Color = ParseTColor(V);
    }
    return c;
}

// Collects state names into a set. The index of a name in the table is cast to TUiStatus, so the
// table must keep the order of that enumeration: "usOver" is found at 2 and includes the value 2.
// An empty list gives an empty set.
TUiStatusSet ParseStates(const json& V) {
    static const char* const names[] = {"usAll", "usNormal", "usOver", "usDown", "usSelect", "usDisable"};
    TUiStatusSet set;
    for (const auto& item : V) {
        bool found = false;
        for (int i = 0; i < 6; ++i)
            if (item.get<std::string>() == names[i]) {
                set.Include(static_cast<TUiStatus>(i));
                found = true;
            }
        if (!found) Fail("unknown state " + item.dump());
    }
    return set;
}

// Works as ParseStates does, with the table bound to the order of TUiDpi: "ud150" is found at 3.
TUiDpiSet ParseDpi(const json& V) {
    static const char* const names[] = {"udAll", "ud100", "ud125", "ud150", "ud175", "ud200", "ud300"};
    TUiDpiSet set;
    for (const auto& item : V) {
        bool found = false;
        for (int i = 0; i < 7; ++i)
            if (item.get<std::string>() == names[i]) {
                set.Include(static_cast<TUiDpi>(i));
                found = true;
            }
        if (!found) Fail("unknown DPI class " + item.dump());
    }
    return set;
}

// Reads the whole file in binary mode, so line endings arrive unchanged. An empty file gives an
// empty text; only a failed open is reported here.
std::string ReadText(const fs::path& File) {
    std::ifstream in(File, std::ios::binary);
    if (!in) Fail("cannot open " + File.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds the drawer that "class" names and hands it to the caller. Folder is the base for "svg"
// paths and is passed on to nested drawers. Every class branch sets result and the last one
// throws, so the shared fields at the end never meet a null pointer.
std::unique_ptr<TUiCustomDrawer> ParseDrawer(const json& V, const fs::path& Folder) {
    const std::string cls = V.at("class").get<std::string>();
    std::unique_ptr<TUiCustomDrawer> result;
    if (cls == "TUiRectangleDrawer") {
        auto d = std::make_unique<TUiRectangleDrawer>();
        if (V.contains("line")) d->LineColor() = ParseColor(V["line"]);
        if (V.contains("fill")) d->FillColor() = ParseColor(V["fill"]);
        if (V.contains("edges")) {
            // A given list replaces the default edges, so all four are cleared first: ["left"]
            // leaves the left edge alone and [] leaves none.
            d->LineLeft = d->LineTop = d->LineRigit = d->LineBottom = false;
            for (const auto& e : V["edges"]) {
                const std::string edge = e.get<std::string>();
                if (edge == "left")
                    d->LineLeft = true;
                else if (edge == "top")
                    d->LineTop = true;
                else if (edge == "right")
                    d->LineRigit = true;
                else if (edge == "bottom")
                    d->LineBottom = true;
                else
                    Fail("unknown edge " + edge);
            }
        }
        d->RoundValue = V.value("radius", 0);
        d->LineIndex = V.value("lineIndex", "");
        d->FillIndex = V.value("fillIndex", "");
        result = std::move(d);
    } else if (cls == "TUiCircleDrawer") {
        auto d = std::make_unique<TUiCircleDrawer>();
        if (V.contains("line")) d->LineColor() = ParseColor(V["line"]);
        if (V.contains("fill")) d->FillColor() = ParseColor(V["fill"]);
        d->LineIndex = V.value("lineIndex", "");
        d->FillIndex = V.value("fillIndex", "");
        result = std::move(d);
    } else if (cls == "TUiLineDrawer") {
        auto d = std::make_unique<TUiLineDrawer>();
        if (V.contains("line")) d->LineColor() = ParseColor(V["line"]);
        d->Vertical = V.value("vertical", false);
        d->Lineindex = V.value("lineIndex", "");
        result = std::move(d);
    } else if (cls == "TUiSvgDrawer") {
        auto d = std::make_unique<TUiSvgDrawer>();
        // The drawer receives the SVG text itself, not the path, so the source file is needed only
        // while building.
        d->Svg().LoadFromXml(ReadText(Folder / V.at("svg").get<std::string>()));
        result = std::move(d);
    } else if (cls == "TUiBitmap32Drawer") {
        auto d = std::make_unique<TUiBitmap32Drawer>();
        const double scale = V.value("scale", 1.0);
        // Rounds to whole pixels, halves away from zero: width 15 at scale 1.5 is 22.5 and gives
        // 23.
        const long w = std::lround(V.at("width").get<int>() * scale),
                   h = std::lround(V.at("height").get<int>() * scale);
        // The scale is tested on its own because two negatives would pass the size test: width -10
        // at scale -2 gives 20.
        if (scale <= 0 || w <= 0 || h <= 0) Fail("a bitmap needs a size and a positive scale");
        plat::TSvgDocument svg;
        svg.LoadFromText(ReadText(Folder / V.at("svg").get<std::string>()));
        // The picture is rendered now and the drawer keeps only its pixels; the SVG document ends
        // with this branch.
        svg.Render(d->Bitmap(), static_cast<int>(w), static_cast<int>(h));
        result = std::move(d);
    } else if (cls == "TUiStatusDrawer") {
        auto d = std::make_unique<TUiStatusDrawer>();
        for (const auto& e : V.at("entries")) {
            // An entry's drawer is parsed by the same function, so it may be of any class, another
            // status drawer included.
            auto inner = ParseDrawer(e.at("drawer"), Folder);
            const TUiDpiSet dpi = e.contains("dpi") ? ParseDpi(e["dpi"]) : TUiDpiSet{udAll};
            if (!d->AddDrawer(inner, ParseStates(e.at("states")), dpi)) Fail("two entries for the same states");
        }
        result = std::move(d);
    } else {
        Fail("unknown drawer class " + cls);
    }
    // Read for every class. For a bitmap this is the size before scaling: width 16 at scale 1.5
    // renders 24 pixels but keeps DefWidth 16.
    result->DefWidth = V.value("width", 0);
    result->DefHeight = V.value("height", 0);
    return result;
}

// Adds one font to the group for each list entry and fills it through the pointer AddNew returns.
// Without "color" or "style" the font keeps what it was constructed with; the other fields get the
// defaults given here, such as -1 for the size.
std::unique_ptr<TUiFontGroup> ParseFontGroup(const json& V) {
    auto g = std::make_unique<TUiFontGroup>();
    for (const auto& f : V) {
        TUiFont* font = g->AddNew(ParseStates(f.at("states")));
        if (f.contains("color")) font->Color = ParseTColor(f["color"]);
        font->Size = f.value("size", -1);
        font->AddValue = f.value("addValue", 0);
        font->Name = f.value("name", "");
        font->Charset = static_cast<uint8_t>(f.value("charset", 0));
        if (f.contains("style"))
            for (const auto& s : f["style"]) {
                const std::string st = s.get<std::string>();
                if (st == "bold")
                    font->Style.Include(plat::fsBold);
                else if (st == "italic")
                    font->Style.Include(plat::fsItalic);
                else if (st == "underline")
                    font->Style.Include(plat::fsUnderline);
                else if (st == "strikeout")
                    font->Style.Include(plat::fsStrikeOut);
                else
                    Fail("unknown style " + st);
            }
    }
    return g;
}

// Converts one JSON source. "kind" picks the container and the parser for its items, and the
// container writes itself out. Saving follows the loop, so a bad item throws before the output is
// touched.
void BuildSet(const fs::path& Source, const fs::path& OutFolder) {
    const json doc = json::parse(ReadText(Source));
    const std::string name = doc.at("set").get<std::string>();
    const std::string kind = doc.at("kind").get<std::string>();
    // The output is named by the "set" field, not by the source file: "set": "dark" in a.json
    // writes dark.items.
    const fs::path out = OutFolder / (name + ".items");
    const fs::path folder = Source.parent_path();
    if (kind == "colors") {
        TUiColors set;
        // The JSON library keeps object keys sorted, so items are added in key order whatever
        // their order in the source.
        for (const auto& [key, v] : doc.at("items").items())
            set.Add(key, std::make_unique<TUiColor>(ParseColor(v)));
        set.SaveToFile(out.string());
    } else if (kind == "fonts") {
        TUiFonts set;
        for (const auto& [key, v] : doc.at("items").items())
            set.Add(key, ParseFontGroup(v));
        set.SaveToFile(out.string());
    } else if (kind == "drawables") {
        TUiDrawables set;
        for (const auto& [key, v] : doc.at("items").items())
            set.Add(key, ParseDrawer(v, folder));
        set.SaveToFile(out.string());
    } else {
        Fail("unknown kind " + kind);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pui_theme <source folder> <output folder>\n");
        return 2;
    }
    const fs::path source = argv[1], out = argv[2];
    try {
        // Creates missing parent folders too and accepts a folder that already exists.
        fs::create_directories(out);
        // Subfolders are not entered and the extension must match in case. The first error ends
        // the run, and sets saved before it stay in the output folder.
        for (const auto& entry : fs::directory_iterator(source))
            if (entry.path().extension() == ".json") BuildSet(entry.path(), out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pui_theme: %s\n", e.what());
        return 1;
    }
    return 0;
}
