// What the benchmarks share: each measured run happens in a process of its
// own, so that its peak memory is its own; the engine converts as the
// program runs it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// The peak resident memory of this process in KiB (VmHWM), or -1.
long PeakMemoryKiB();
// The resident memory of this process in KiB (VmRSS), or -1.
long ResidentMemoryKiB();
// The CPU time (user and system) that this process has used so far, its
// ended threads included, in seconds.
double ProcessCpuSeconds();
// The CPU time that the calling thread has used so far, in seconds.
double ThreadCpuSeconds();
// Starts the peak (VmHWM) again from the resident memory of now; false when
// the kernel does not allow it.
bool ResetPeakMemory();
// The value at fraction AP (0 to 1) of AValues sorted, the nearest rank; 0 when empty.
double Pct(std::vector<double> AValues, double AP);

// Processes of normal priority in this session, ACount of them, that keep a
// processor busy each until StopLoad, or until this process ends.
std::vector<pid_t> StartLoad(int ACount);
void StopLoad(const std::vector<pid_t>& AChildren);

// Runs this program again with AArguments (after the program name) and
// returns what it printed; throws when it fails.
std::string RunThisProgram(const std::vector<std::string>& AArguments);

// Loads the engine's libraries with a quiet logger; false (the reason on
// stderr) when they do not load.
bool LoadQuietEngine();

// One conversion in the calling thread: inputs as (options, file name) pairs.
// Empty when it finished, else why not. AOpened, when given, receives the
// time at which the files were open.
std::string EngineConvert(const std::vector<std::pair<std::string, std::string>>& AInputs, const std::string& AOptions,
                          const std::string& AOutput, Clock::time_point* AOpened = nullptr);

// EngineConvert in a child process, so that what the conversion leaves in
// the heap does not count as this process's memory. Only while this process
// runs one thread.
std::string EngineConvertAside(const std::vector<std::pair<std::string, std::string>>& AInputs,
                               const std::string& AOptions, const std::string& AOutput);

// A measured run: mode, input and output as RunThisProgram passed them.
using TRunChild = int (*)(const std::string& AMode, const std::string& AInput, const std::string& AOutput);

// The main of a benchmark: "--run <mode> <input> <output>" runs one measured
// run; otherwise ABody runs with a temp folder (removed afterwards) and the
// repetitions of the command line (else ADefaultRepetitions). Exit status 1
// when something failed.
int BenchmarkMain(int argc, char** argv, const char* AName, int ADefaultRepetitions, TRunChild ARunChild,
                  const std::function<void(const std::string& AFolder, int ARepetitions)>& ABody);

} // namespace bench
