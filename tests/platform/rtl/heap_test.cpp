// The program's heap settings: what the environment sets stays, the number of
// arenas is bounded, and within that bound no thread below the main thread
// shares the main thread's arena. Each case runs a fresh probe process, as
// glibc fixes its number of arenas when the first threads allocate.
#include "platform/rtl/heap.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/heap.h"

extern char** environ;

namespace {

int Processors() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int affinity = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    return std::max(affinity, 1);
}

std::map<int, int> SettingsFor(int Processors, const std::map<std::string, std::string>& Env) {
    std::map<int, int> result;
    for (const plat::THeapSetting& s : plat::HeapSettings(Processors, [&](const char* Name) -> const char* {
             const auto it = Env.find(Name);
             return it == Env.end() ? nullptr : it->second.c_str();
         }))
        result[s.Param] = s.Value;
    return result;
}

// The arena bound the program sets on this machine.
int ArenaBound() {
    return SettingsFor(Processors(), {}).at(M_ARENA_MAX);
}

struct TProbe {
    int Arenas = -1;
    int InMainHeap = -1;
};

// What the probe printed, run with Args in the test's environment without
// the allocator's variables, plus Env; empty (and a failure) when it failed.
std::string ProbeOutput(std::vector<std::string> Args, const std::vector<std::string>& Env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "MALLOC_", 7) != 0 && std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) env.emplace_back(*e);
    env.insert(env.end(), Env.begin(), Env.end());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char probe[] = PALLO_HEAP_PROBE;
    std::vector<char*> argv{probe};
    for (std::string& arg : Args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execve(probe, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = -1;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
    ADD_FAILURE() << "the probe failed: status " << status << ", output \"" << text << "\"";
    return {};
}

// The probe with Threads lowered threads.
TProbe RunProbe(int Threads, const std::vector<std::string>& Env, bool SetUp = true) {
    std::vector<std::string> args{std::to_string(Threads)};
    if (!SetUp) args.push_back("--no-setup");
    const std::string text = ProbeOutput(args, Env);
    TProbe result;
    if (!text.empty() &&
        std::sscanf(text.c_str(), "arenas %d in-main-heap %d", &result.Arenas, &result.InMainHeap) != 2)
        ADD_FAILURE() << "the probe said \"" << text << "\"";
    return result;
}

TEST(HeapSettings, WhatTheEnvironmentSetsIsLeftOut) {
    const std::map<int, int> all = SettingsFor(2, {});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(SettingsFor(4, {}).at(M_ARENA_MAX), 2 * all.at(M_ARENA_MAX)) << "a few arenas per processor";
    EXPECT_EQ(SettingsFor(0, {}).at(M_ARENA_MAX), all.at(M_ARENA_MAX) / 2);
    const struct {
        const char* Name;
        std::map<std::string, std::string> Env;
        std::vector<int> LeftOut;
    } cases[] = {
        {"glibc's variable", {{"MALLOC_ARENA_MAX", "2"}}, {M_ARENA_MAX}},
        {"an empty variable sets nothing", {{"MALLOC_ARENA_MAX", ""}}, {}},
        {"thresholds by variable",
         {{"MALLOC_MMAP_THRESHOLD_", "65536"}, {"MALLOC_TRIM_THRESHOLD_", "0"}},
         {M_MMAP_THRESHOLD, M_TRIM_THRESHOLD}},
        {"tunables",
         {{"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=1:glibc.malloc.arena_max=3"}},
         {M_TRIM_THRESHOLD, M_ARENA_MAX}},
        {"tunables of other names", {{"GLIBC_TUNABLES", "glibc.malloc.arena_test=4:glibc.malloc.top_pad=0"}}, {}},
        {"the first of several tunables",
         {{"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=0:glibc.rtld.nns=4"}},
         {M_MMAP_THRESHOLD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::map<int, int> want = all;
        for (int param : c.LeftOut)
            want.erase(param);
        EXPECT_EQ(SettingsFor(2, c.Env), want);
    }
}

TEST(SetUpHeap, ArenasAreBoundedAndWithinTheBoundNoLoweredThreadSharesTheMainOne) {
    if (!test_support::GlibcHeap) GTEST_SKIP() << "the sanitizer's allocator has no arenas";
    const int bound = ArenaBound();
    const TProbe within = RunProbe(bound - 1, {});
    EXPECT_EQ(within.InMainHeap, 0) << "of " << bound - 1 << " lowered threads";
    EXPECT_LE(within.Arenas, bound);
    // Three times as many threads share the bounded arenas, where glibc's
    // own bound (8 per processor) would give them more.
    EXPECT_LE(RunProbe(3 * bound, {}).Arenas, bound);
    EXPECT_GT(RunProbe(3 * bound, {}, false).Arenas, bound);
}

TEST(SetUpHeap, WhatTheUserSetStays) {
    if (!test_support::GlibcHeap) GTEST_SKIP() << "the sanitizer's allocator has no arenas";
    const struct {
        const char* Env;
        int Arenas;
    } cases[] = {
        {"MALLOC_ARENA_MAX=2", 2},
        {"GLIBC_TUNABLES=glibc.malloc.arena_max=3", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Env);
        EXPECT_EQ(RunProbe(20, {c.Env}).Arenas, c.Arenas);
    }
}

// A thread's arena lives in heaps of at most 64 MiB and gives back the free
// top of its heap only beyond the trim threshold: a threshold of that size
// kept every page a conversion's thread ever used.
TEST(SetUpHeap, AThreadsArenaGivesBackItsFreedTop) {
    if (!test_support::GlibcHeap) GTEST_SKIP() << "the sanitizer's allocator has no arenas";
    long kept = -1;
    const std::string text = ProbeOutput({"top"}, {});
    ASSERT_EQ(std::sscanf(text.c_str(), "kept-kib %ld", &kept), 1) << text;
    EXPECT_LE(kept, 16 * 1024) << "KiB of 40 MiB freed";
}

// A trim asked for where no thread can start (the system's limit of
// threads reached) is made at once: the caller gets no failure, and the
// program's end, which waits for the trims asked for, does not wait forever.
TEST(TrimHeapAside, WithoutAThreadToSpareTheTrimIsMadeAtOnce) {
    pthread_attr_t before, impossible;
    ASSERT_EQ(::pthread_getattr_default_np(&before), 0);
    ::pthread_attr_init(&impossible);
    // A stack larger than the address space: no thread starts.
    ::pthread_attr_setstacksize(&impossible, size_t{1} << 50);
    ASSERT_EQ(::pthread_setattr_default_np(&impossible), 0);
    bool started = true;
    try {
        std::thread([] {}).join();
    } catch (const std::system_error&) {
        started = false;
    }
    bool threw = false;
    try {
        plat::TrimHeapAside();
    } catch (...) {
        threw = true;
    }
    ::pthread_setattr_default_np(&before);
    ::pthread_attr_destroy(&impossible);
    ::pthread_attr_destroy(&before);
    ASSERT_FALSE(started) << "the thread's start was not refused";
    EXPECT_FALSE(threw);
    // Waited for on a thread of its own, so a wait that never ends fails the
    // test instead of hanging it.
    const auto waited = [] {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ended = done->get_future();
        std::thread([done] {
            plat::WaitForHeapTrims();
            done->set_value();
        }).detach();
        return ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    ASSERT_TRUE(waited()) << "the end waits for a trim whose thread never started";
    // And trims run aside again once threads start.
    plat::TrimHeapAside();
    EXPECT_TRUE(waited());
}

} // namespace
