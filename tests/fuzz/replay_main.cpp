// Replays a fuzz target's corpus outside libFuzzer: every file of the folders (or files) named on the command
// line goes through LLVMFuzzerTestOneInput once, so inputs that once failed stay fixed in every build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *Argc, char ***Argv);

namespace {

void ReplayFile(const std::filesystem::path &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // A copy of exactly the file's size, so a read past the end is caught by the sanitizers.
    std::vector<uint8_t> Exact(Bytes);
    LLVMFuzzerTestOneInput(Exact.empty() ? nullptr : Exact.data(), Exact.size());
}

} // namespace

int main(int Argc, char **Argv) {
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&Argc, &Argv);
    size_t Count = 0;
    for (int I = 1; I < Argc; ++I) {
        std::filesystem::path Arg(Argv[I]);
        if (std::filesystem::is_directory(Arg)) {
            std::vector<std::filesystem::path> Files;
            for (const auto &Entry : std::filesystem::directory_iterator(Arg))
                if (Entry.is_regular_file())
                    Files.push_back(Entry.path());
            std::sort(Files.begin(), Files.end());
            for (const auto &File : Files) {
                ReplayFile(File);
                ++Count;
            }
        } else if (std::filesystem::is_regular_file(Arg)) {
            ReplayFile(Arg);
            ++Count;
        } else {
            std::fprintf(stderr, "No such corpus: %s\n", Argv[I]);
            return 1;
        }
    }
    std::printf("Replayed %zu inputs\n", Count);
    return 0;
}
