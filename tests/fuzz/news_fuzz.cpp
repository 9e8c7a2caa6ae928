// The answers of the update and news services: any bytes parse without a
// crash, and a kept update answer is a file of our own in the temp folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/services/check_new_thread.h"
#include "app/util/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // A temp folder of the run's own, gone with the run.
    static const struct TRunTemp {
        std::filesystem::path Dir =
            std::filesystem::temp_directory_path() / ("pallo-news-fuzz-" + std::to_string(getpid()));
        TRunTemp() {
            std::filesystem::create_directories(Dir);
            setenv("TMPDIR", Dir.c_str(), 1);
        }
        ~TRunTemp() {
            std::error_code ec;
            std::filesystem::remove_all(Dir, ec);
        }
    } runTemp;
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    app::TGetNews news(nullptr, 17, "12,7");
    news.FMsg = text;
    (void)news.GetFirstNews();

    app::TCheckUpdate update(45, "");
    update.ParseInfoText(text);
    if (update.InfoData() != text && update.InfoData().rfind(app::GetTempDir(), 0) == 0)
        app::DeleteFileForce(update.InfoData());
    return 0;
}
