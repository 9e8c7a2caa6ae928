// Feeds bytes to what the support centre reads from its service and its
// pages: the unread poll's answer, a page's navigation address and a file
// name handed to the page's scripts. The answer parses or gives no ids; a
// redirected address passes the filter the second time; the script's
// arguments read back as the very name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app/services/support_centre.h"
#include "platform/rtl/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    (void)app::ParseUnreadIds(text);

    const std::string page = "https://support.example/pallosoft_feedback/index.php";
    const app::TSupportParams params{"{G-1}", 22, "3.21.45", "6.1.0", true};
    for (const std::string& url : {text, page + "?to=" + text}) {
        const app::TSupportNav nav = app::FilterSupportNavigation(url, page, params);
        if (nav.Kind == app::TSupportNavKind::snRedirect &&
            app::FilterSupportNavigation(nav.Url, page, params).Kind != app::TSupportNavKind::snLoad)
            std::abort();
    }

    // A file name has no "/" and no NUL; the script must hand it over as valid text, intact when it is UTF-8.
    std::string name;
    for (char c : text)
        if (c != '/' && c != '\0') name += c;
    const std::string script = app::UploadBeginScript("/tmp/" + name);
    const std::string prefix = "uploadBegain(";
    if (script.compare(0, prefix.size(), prefix) != 0 || script.back() != ')') std::abort();
    const auto args = nlohmann::json::parse("[" + script.substr(prefix.size(), script.size() - prefix.size() - 1) + "]",
                                            nullptr, false);
    if (!args.is_array() || args.size() != 2 || !args[0].is_string()) std::abort();
    if (plat::SanitizeUtf8(name) == name && args[0].get<std::string>() != name) std::abort();
    return 0;
}
