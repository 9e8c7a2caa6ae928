// Packs one skin source folder (skin.json and its SVG files) into a ".kkn"
// skin file: kkn_pack <skin folder> <output.kkn>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "ui/KivUI/skin_file.h"
#include "ui/KivUI/skin_manager.h"

namespace {

// Fills R from a JSON array of exactly four integers, handed to SetRect in their written order, so
// [4, 5, 6, 7] becomes SetRect(4, 5, 6, 7). Any other shape throws, which ends the pack.
void Sides(kiv::TKivUIRect& R, const nlohmann::json& J) {
    if (!J.is_array() || J.size() != 4) throw std::runtime_error("a rectangle is four integers");
    R.SetRect(J[0].get<int>(), J[1].get<int>(), J[2].get<int>(), J[3].get<int>());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kkn_pack <skin folder> <output.kkn>\n";
        return 2;
    }
    // Declared outside the try block so that the error line can name the folder.
    const std::filesystem::path dir(argv[1]);
    try {
        std::ifstream in(dir / "skin.json");
        if (!in) throw std::runtime_error("no skin.json in " + dir.string());
        const nlohmann::json skin = nlohmann::json::parse(in);
        kiv::TKivSkinManager m;
        kiv::TKivUIDPIs dpi;
        // Percentages become factors: 125 gives 1.25. Dividing by 100.0 keeps the fraction that an
        // integer division would drop.
        for (int percent : skin.at("dpi"))
            dpi.Include(kiv::GetDPIByFactor(percent / 100.0));
        m.SetDPISet(dpi);
        m.SkinInfo().SetName(skin.value("title", dir.filename().string()));
        m.SkinInfo().SetAuthor("Pallo");
        for (const nlohmann::json& j : skin.at("items")) {
            kiv::TKivSkinItem& item = m.AddSkinItem();
            item.SetName(j.at("name").get<std::string>());
            item.SetComment(j.value("comment", ""));
            item.SetStateCount(static_cast<uint8_t>(j.value("states", 1)));
            item.SetImgCount(static_cast<uint8_t>(j.value("images", 1)));
            item.SetDefWidth(j.value("width", 0u));
            item.SetDefHeight(j.value("height", 0u));
            // The key is tested first because operator[] on a const JSON object requires that the
            // key exists.
            if (j.contains("split")) Sides(item.Split(), j["split"]);
            if (j.contains("shadow")) Sides(item.Shadow(), j["shadow"]);
            for (const nlohmann::json& f : j.value("svg", nlohmann::json::array())) {
                const std::filesystem::path file = dir / f.get<std::string>();
                // Success is judged by the picture count: with two pictures already in the item,
                // this load must make it three.
                const int before = item.SvgData().SvgCount();
                item.LoadSvgFile(file.string());
                if (item.SvgData().SvgCount() != before + 1) throw std::runtime_error("cannot render " + file.string());
            }
        }
        // Saved last, so an error in an item leaves the output path untouched.
        m.SaveSkinFile(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "kkn_pack: " << dir.string() << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
