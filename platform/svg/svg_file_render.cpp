#include "platform/svg/svg_file_render.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/graphics/image_file.h"
#include "platform/rtl/folders.h"
#include "platform/svg/svg_document.h"

extern char** environ;

namespace plat {

namespace {

// The private memory a render may take (RLIMIT_DATA): the largest plain
// picture takes about half of it, a filter over that size more than all.
// Not the address space: every thread of the library's pool reserves an
// allocator arena, so that grows with the processors and not with the work.
constexpr rlim_t kRenderMemory = rlim_t{1} << 30;
// The time limit's CPU seconds twice over: the renderer is ended at the time
// limit, this only bounds one whose parent could not end it.
constexpr rlim_t kRenderCpuSeconds = 2 * kSvgRenderTimeoutMs / 1000;

// Set by tests during static initialisation: made on first use.
std::mutex& ProgramLock() {
    static std::mutex lock;
    return lock;
}
std::string& Program() {
    static std::string program;
    return program;
}

bool WriteAllFd(int AFd, const void* AData, size_t ASize) {
    const auto* p = static_cast<const char*>(AData);
    while (ASize > 0) {
        const ssize_t n = ::write(AFd, p, ASize);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        ASize -= static_cast<size_t>(n);
    }
    return true;
}

// The renderer: a status word (0 = pixels follow, else the length of a
// message), then width, height and the pixels, or the message.
[[noreturn]] void RenderTo(const std::string& AFileName, int AFd) {
    auto fail = [&](const std::string& AWhole) {
        const std::string text = AWhole.substr(0, 4000);
        const uint32_t len = static_cast<uint32_t>(text.size()) + 1;
        WriteAllFd(AFd, &len, sizeof len);
        WriteAllFd(AFd, text.data(), text.size());
        _exit(0);
    };
    try {
        TSvgDocument doc;
        doc.LoadFromFile(AFileName);
        const TFloatRect size = doc.IntrinsicSize({0, 0, 0, 0});
        const double fw = std::round(size.Right - size.Left), fh = std::round(size.Bottom - size.Top);
        if (!(fw >= 1 && fh >= 1 && fw <= kMaxPictureSide && fh <= kMaxPictureSide &&
              fw * fh <= static_cast<double>(kMaxPicturePixels)))
            fail("The SVG picture has no size or is too large");
        TBitmap32 bmp;
        doc.Render(bmp, static_cast<int>(fw), static_cast<int>(fh));
        const uint32_t head[3] = {0, static_cast<uint32_t>(bmp.Width()), static_cast<uint32_t>(bmp.Height())};
        if (!WriteAllFd(AFd, head, sizeof head) ||
            !WriteAllFd(AFd, bmp.Bits(), static_cast<size_t>(bmp.Width()) * bmp.Height() * sizeof(TColor32)))
            _exit(1);
        _exit(0);
    } catch (const std::bad_alloc&) {
        fail("The SVG picture needs more memory than a render may take");
    } catch (const std::exception& E) {
        fail(E.what());
    } catch (...) {
        fail("The SVG picture cannot be rendered");
    }
    _exit(1);
}

bool ParseNumber(const char* AText, unsigned long long& AValue) {
    char* end = nullptr;
    errno = 0;
    AValue = std::strtoull(AText, &end, 10);
    return errno == 0 && end != AText && *end == '\0';
}

void LowerLimit(int AResource, rlim_t AValue) {
    rlimit now{};
    if (::getrlimit(AResource, &now) != 0) return;
    const rlim_t value = std::min(AValue, now.rlim_max);
    const rlimit lowered{value, value};
    ::setrlimit(AResource, &lowered);
}

enum class TRead { Ok, Ended, TimedOut, Cancelled };

// Reads exactly ASize bytes before the deadline, looking at ACancel at least
// every 50 ms.
TRead ReadAllFd(int AFd, void* AData, size_t ASize, std::chrono::steady_clock::time_point AUntil,
                const std::atomic<bool>* ACancel) {
    auto* p = static_cast<char*>(AData);
    while (ASize > 0) {
        if (ACancel && ACancel->load()) return TRead::Cancelled;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(AUntil - std::chrono::steady_clock::now()).count();
        if (left <= 0) return TRead::TimedOut;
        pollfd pfd{AFd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, ACancel ? 50 : left)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return TRead::Ended;
        if (r == 0) continue;
        const ssize_t n = ::read(AFd, p, ASize);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return TRead::Ended;
        p += n;
        ASize -= static_cast<size_t>(n);
    }
    return TRead::Ok;
}

std::string SecondsText(int AMs) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", AMs / 1000.0);
    return text;
}

} // namespace

void SetSvgRenderProgram(const std::string& APath) {
    std::lock_guard lock(ProgramLock());
    Program() = APath;
}

std::string SvgRenderProgram() {
    {
        std::lock_guard lock(ProgramLock());
        if (!Program().empty()) return Program();
    }
    return ExeDir() + "/" + kSvgRenderProgram;
}

int SvgRenderMain(int argc, char** argv) {
    unsigned long long parent = 0, memory = 0, cpu = 0;
    if (argc != 5 || !ParseNumber(argv[1], parent) || !ParseNumber(argv[2], memory) || !ParseNumber(argv[3], cpu)) {
        std::fprintf(stderr, "usage: %s <parent pid> <memory bytes> <cpu seconds> <file.svg>\n", kSvgRenderProgram);
        return 2;
    }
    // A program that ends meanwhile takes its renderer with it; one that
    // ended before this line is no longer the parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (static_cast<unsigned long long>(::getppid()) != parent) return 1;
    LowerLimit(RLIMIT_DATA, static_cast<rlim_t>(memory));
    LowerLimit(RLIMIT_CPU, static_cast<rlim_t>(cpu));
    // The answer keeps a descriptor of its own: what the libraries print
    // goes to the error output instead of into the pixels.
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    RenderTo(argv[4], out);
}

std::unique_ptr<TSvgFileRender> TSvgFileRender::Start(const std::string& AFileName, std::string& AError) {
    const std::string program = SvgRenderProgram();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        AError = std::string("Cannot render the SVG picture: ") + std::strerror(errno);
        return nullptr;
    }
    // The renderer gets the pipe as its output, nothing to read, the error
    // output, no other descriptor, and every signal as a new program has it.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string args[] = {program, std::to_string(::getpid()), std::to_string(kRenderMemory),
                          std::to_string(kRenderCpuSeconds), AFileName};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        AError = "Cannot start the SVG renderer " + program + ": " + std::strerror(error);
        return nullptr;
    }
    return std::unique_ptr<TSvgFileRender>(new TSvgFileRender(pid, fds[0]));
}

TSvgFileRender::~TSvgFileRender() {
    std::string ignored;
    Reap(true, ignored);
}

void TSvgFileRender::Reap(bool AKill, std::string& AError) {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    if (FPid <= 0) return;
    if (AKill) ::kill(FPid, SIGKILL);
    int wstatus = 0;
    while (::waitpid(FPid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
    if (WIFSIGNALED(wstatus) && WTERMSIG(wstatus) != SIGKILL)
        AError = "The SVG picture made the renderer fail (signal " + std::to_string(WTERMSIG(wstatus)) + ")";
    else if (AKill && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0)
        AError = "The SVG picture made the renderer fail (exit " + std::to_string(WEXITSTATUS(wstatus)) + ")";
}

bool TSvgFileRender::Finish(TBitmap32& ABitmap, std::string& AError, int ATimeoutMs, const std::atomic<bool>* ACancel) {
    if (FFd < 0) {
        AError = "The SVG picture cannot be rendered";
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    const std::string failed = "The SVG picture cannot be rendered";
    auto why = [&](TRead AHow) {
        switch (AHow) {
        case TRead::TimedOut: return "The SVG picture took longer than " + SecondsText(ATimeoutMs) + " s to render";
        case TRead::Cancelled: return std::string(kSvgRenderCancelled);
        default: return failed;
        }
    };
    bool ok = false;
    uint32_t status = 0;
    std::vector<TColor32> pixels;
    uint32_t size[2] = {0, 0};
    TRead got = ReadAllFd(FFd, &status, sizeof status, until, ACancel);
    if (got != TRead::Ok) {
        AError = why(got);
    } else if (status == 0) {
        got = ReadAllFd(FFd, size, sizeof size, until, ACancel);
        if (got == TRead::Ok && size[0] >= 1 && size[1] >= 1 && size[0] <= static_cast<uint32_t>(kMaxPictureSide) &&
            size[1] <= static_cast<uint32_t>(kMaxPictureSide) && int64_t{size[0]} * size[1] <= kMaxPicturePixels) {
            pixels.resize(static_cast<size_t>(size[0]) * size[1]);
            got = ReadAllFd(FFd, pixels.data(), pixels.size() * sizeof(TColor32), until, ACancel);
            ok = got == TRead::Ok;
        }
        if (!ok) AError = got == TRead::Ok ? failed : why(got);
    } else if (status <= 4096) {
        std::string text(status - 1, '\0');
        got = ReadAllFd(FFd, text.data(), text.size(), until, ACancel);
        AError = got == TRead::Ok ? text : why(got);
    } else {
        AError = failed;
    }
    // A renderer still at work past the time (or stuck) is ended.
    std::string reaped = AError;
    Reap(!ok, reaped);
    // A cancel or a timeout is the reason, whatever the renderer died of after.
    if (AError != kSvgRenderCancelled && got != TRead::TimedOut) AError = reaped;
    if (!ok) return false;
    ABitmap.SetSize(static_cast<int>(size[0]), static_cast<int>(size[1]));
    std::memcpy(ABitmap.Bits(), pixels.data(), pixels.size() * sizeof(TColor32));
    ABitmap.SetCombineMode(cmMerge);
    ABitmap.SetDrawMode(dmBlend);
    ABitmap.Changed();
    return true;
}

bool RenderSvgFile(const std::string& AFileName, TBitmap32& ABitmap, std::string& AError, int ATimeoutMs) {
    std::unique_ptr<TSvgFileRender> render = TSvgFileRender::Start(AFileName, AError);
    return render && render->Finish(ABitmap, AError, ATimeoutMs);
}

} // namespace plat
