// Feeds bytes to the Kiv skin file reader. A refused file must leave the
// manager as it was; an accepted one, written and read again, must write the
// same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ui/KivUI/skin_file.h"
#include "ui/KivUI/skin_manager.h"

namespace {

std::string State(kiv::TKivSkinManager& M) {
    std::string s = std::to_string(M.Count()) + "|" + std::to_string(M.DPISet().Bits()) + "|" + M.SkinInfo().Name() +
                    "|" + std::to_string(M.SkinInfo().Count());
    for (int i = 0; i < M.Count(); ++i)
        s += "|" + M.Skins(i).Name();
    return s;
}

std::string Save(kiv::TKivSkinManager& M) {
    std::stringstream out;
    M.SaveToStream(out);
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    kiv::TKivSkinManager m;
    m.AddSkinItem().SetName("kept");
    // Locked files are asked about through the handler, never a dialog.
    m.OnSkinPassCode = [](plat::TObject*, std::string& Code) { Code = "fuzz"; };
    const std::string before = State(m);
    std::istringstream in(std::string(reinterpret_cast<const char*>(Data), Size));
    try {
        m.LoadFromStream(in);
    } catch (const kiv::EKivSkinFile&) {
        if (State(m) != before) std::abort();
        return 0;
    }
    for (int i = 0; i < m.Count(); ++i)
        m.Skins(i).Bmp(); // decode what was loaded
    std::string first;
    try {
        first = Save(m);
    } catch (const kiv::EKivSkinFile&) {
        return 0; // UTF-8 text behind a byte-order mark that Windows-1252 cannot hold
    }
    kiv::TKivSkinManager again;
    again.OnSkinPassCode = m.OnSkinPassCode;
    std::istringstream back(first);
    again.LoadFromStream(back); // what we wrote must read back
    if (Save(again) != first) std::abort();
    return 0;
}
