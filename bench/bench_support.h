// What the benchmarks share: each measured run happens in a process of its
// own, so that its peak memory is its own.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The peak resident memory of this process in KiB (VmHWM), or -1.
long PeakMemoryKiB();

// Runs this program again with AArguments (after the program name) and
// returns what it printed; throws when it fails.
std::string RunThisProgram(const std::vector<std::string>& AArguments);

} // namespace bench
