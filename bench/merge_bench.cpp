// A merge of many short files (dashcam clips: 1,100 copies of a half-second
// 640x360 H.264/AAC clip by default) through the joiner and the engine, as a
// merge job runs it. Prints the time to add the files and to convert them,
// the peak resident memory (VmHWM) after adding them and at the end, and the
// most descriptors the process held open meanwhile beside those it held
// before and after.
//
// Usage: merge_bench [--files N] [--seconds S]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "engine/ff_loader.h"
#include "media/ff_join.h"
#include "platform/rtl/files.h"
#include "platform/rtl/heap.h"

namespace {

using bench::Clock;

// Each descriptor of the process is an entry of the folder, and so is the one that the walk itself
// opens to read it: 13 entries mean 12 open descriptors.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count - 1; // the walk's own
}

double Since(Clock::time_point AStart) {
    return std::chrono::duration<double>(Clock::now() - AStart).count();
}

} // namespace

int main(int argc, char** argv) {
    plat::SetUpHeap();
    plat::RaiseOpenFileLimit();
    int files = 1100;
    double seconds = 0.5;
    // Options are read as name and value pairs, so i goes 1, 3, 5. A name left last without a
    // value is passed over, and a value that is no number becomes 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    }
    if (!bench::LoadQuietEngine()) return 1;
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("pallo_merge_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    try {
        const std::string clip = (folder / "clip.mp4").string();
        const std::string length = std::to_string(seconds);
        // One lavfi graph gives both streams, the picture as out0 and the tone as out1, cut to the
        // same length. The clip is encoded once and then copied, so a larger file count costs no
        // more encoding here.
        const std::string error =
            bench::EngineConvertAside({{"-f lavfi", "testsrc2=size=640x360:rate=30:duration=" + length +
                                                        "[out0];sine=frequency=440:duration=" + length + "[out1]"}},
                                      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ar 48000 -ac 2", clip);
        if (!error.empty()) throw std::runtime_error("cannot make the clip: " + error);
        for (int i = 0; i < files; ++i)
            fs::copy_file(clip, folder / ("clip " + std::to_string(i) + ".mp4"));

        // Counted after the clip and its copies are made, so that what their making leaves open
        // belongs to the starting figure and not to the merge.
        const int before = OpenDescriptors();
        bench::ResetPeakMemory();
        std::atomic<bool> done{false};
        std::atomic<int> most{before};
        std::thread watch([&] {
            while (!done) {
                // Only this thread writes the maximum while it runs, so a separate load and store
                // lose no update. A rise that comes and goes between two samples, 20 ms apart, is
                // not seen.
                most = std::max(most.load(), OpenDescriptors());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });

        media::TCustomJoiner::RegisterJoinerFormat();
        media::TFFJoiner joiner;
        joiner.SetPadColor("black");
        Clock::time_point start = Clock::now();
        for (int i = 0; i < files; ++i)
            if (joiner.Add((folder / ("clip " + std::to_string(i) + ".mp4")).string()) < 0)
                throw std::runtime_error(joiner.LastErrMsg());
        // Both figures are taken before the conversion starts, so they cover the adding alone. The
        // peak is not reset afterwards, so the one printed at the end spans both stages.
        const double added = Since(start);
        const long addedPeak = bench::PeakMemoryKiB();
        start = Clock::now();
        // The joiner is named to the engine by its address in place of a file, so it has to
        // outlive this call.
        const std::string merged = bench::EngineConvert({{"-f ffjoin", joiner.Address()}}, "-c:v mpeg4 -q:v 6 -c:a aac",
                                                        (folder / "merged.mkv").string());
        // Read before the watcher is stopped, since joining it can wait out a sleep of 20 ms.
        const double converted = Since(start);
        done = true;
        watch.join();
        if (!merged.empty()) throw std::runtime_error("the merge failed: " + merged);
        // The joiner keeps a failure of its own, checked even when the conversion reports none.
        if (!joiner.Failure().empty()) throw std::runtime_error("the merge failed: " + joiner.Failure());
        std::printf("%d files of %.2f s: added in %.2f s (peak %.1f MiB), merged in %.2f s (%.1f s of output)\n", files,
                    seconds, added, addedPeak / 1024.0, converted,
                    static_cast<double>(joiner.ReadDuration()) / AV_TIME_BASE);
        std::printf("peak resident memory %.1f MiB; descriptors open: %d before, at most %d, %d after\n",
                    bench::PeakMemoryKiB() / 1024.0, before, most.load(), OpenDescriptors());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "merge_bench: %s\n", e.what());
        fs::remove_all(folder);
        return 1;
    }
    fs::remove_all(folder);
    return 0;
}
