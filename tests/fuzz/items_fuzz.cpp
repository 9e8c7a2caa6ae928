// Feeds bytes to the three "Items" readers and the BMP loader. A payload a
// reader accepts is written back, read again and written again: both writes
// must be the same bytes. A failed read must leave the set as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/graphics/image_file.h"
#include "ui/pui/resource.h"

namespace {

template <typename Set> std::string Write(const Set& S) {
    pui::TUiWriter w;
    S.WriteItems(w);
    return w.Data();
}

template <typename Set> void Check(const uint8_t* Data, size_t Size) {
    using Item = std::remove_pointer_t<decltype(std::declval<Set>().Get(0))>;
    Set set;
    set.Add("kept", std::make_unique<Item>());
    pui::TUiReader reader(Data, Size);
    try {
        set.ReadItems(reader);
    } catch (const plat::Exception&) {
        if (set.Count() != 1 || !set.List().count("kept")) std::abort();
        return;
    }
    const std::string first = Write(set);
    Set again;
    pui::TUiReader back(first.data(), first.size());
    again.ReadItems(back); // what we wrote must read back
    if (back.Left() != 0 || Write(again) != first) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    Check<pui::TUiColors>(Data, Size);
    Check<pui::TUiFonts>(Data, Size);
    Check<pui::TUiDrawables>(Data, Size);
    std::istringstream bmp(std::string(reinterpret_cast<const char*>(Data), Size));
    plat::TBitmap32 bitmap;
    try {
        plat::LoadBmp32(bitmap, bmp);
    } catch (const plat::Exception&) {
    }
    return 0;
}
