// Start-up of the built program: spawn to its ready line (the main window's
// first present), the first run and the warm ones (median of 5), and the
// memory it holds idle 5 s after being ready (RSS and PSS). Run under X or
// xvfb-run -a; each run uses a fresh temp home, so no instance is running.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct TRun {
    double ReadyMs = -1;
    long RssKb = -1, PssKb = -1;
};

long SmapsField(pid_t Pid, const char* Field) {
    std::ifstream in("/proc/" + std::to_string(Pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(Field, 0) == 0) return std::atol(line.c_str() + std::string(Field).size());
    return -1;
}

TRun RunOnce(const std::string& Program, bool Memory) {
    const std::string home = std::filesystem::temp_directory_path() / ("pallo-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home + "/run");
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        fcntl(fds[1], F_SETFD, 0);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        setenv("PALLO_READY_FD", std::to_string(fds[1]).c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(Program.c_str(), Program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    TRun r;
    pollfd p{fds[0], POLLIN, 0};
    char buf[16];
    if (poll(&p, 1, 30000) > 0 && read(fds[0], buf, sizeof buf) > 0)
        r.ReadyMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    close(fds[0]);
    if (Memory && r.ReadyMs >= 0) {
        std::this_thread::sleep_for(std::chrono::seconds(5)); // idle, as asked for
        r.RssKb = SmapsField(pid, "Rss:");
        r.PssKb = SmapsField(pid, "Pss:");
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(home);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : PALLO_PROGRAM;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run under xvfb-run -a\n");
        return 1;
    }
    const TRun first = RunOnce(program, false);
    std::printf("first start to ready: %.1f ms\n", first.ReadyMs);
    std::vector<double> warm;
    TRun mem;
    for (int i = 0; i < 5; ++i) {
        TRun r = RunOnce(program, i == 4);
        warm.push_back(r.ReadyMs);
        if (i == 4) mem = r;
    }
    std::sort(warm.begin(), warm.end());
    std::printf("warm start to ready: median %.1f ms (min %.1f, max %.1f) of 5\n", warm[2], warm.front(), warm.back());
    std::printf("idle after 5 s: RSS %.1f MB, PSS %.1f MB\n", mem.RssKb / 1024.0, mem.PssKb / 1024.0);
    return 0;
}
