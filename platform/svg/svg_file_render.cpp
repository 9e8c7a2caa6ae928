#include "platform/svg/svg_file_render.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/graphics/image_file.h"
#include "platform/svg/svg_document.h"

namespace plat {

namespace {

std::atomic<TSvgChildHook> GChildHook{nullptr};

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

// The child: a status word (0 = pixels follow, else the length of a message),
// then width, height and the pixels, or the message.
[[noreturn]] void RenderInChild(const std::string& AFileName, int AFd) {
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
        if (TSvgChildHook hook = GChildHook.load()) hook();
        TBitmap32 bmp;
        doc.Render(bmp, static_cast<int>(fw), static_cast<int>(fh));
        const uint32_t head[3] = {0, static_cast<uint32_t>(bmp.Width()), static_cast<uint32_t>(bmp.Height())};
        if (!WriteAllFd(AFd, head, sizeof head) ||
            !WriteAllFd(AFd, bmp.Bits(), static_cast<size_t>(bmp.Width()) * bmp.Height() * sizeof(TColor32)))
            _exit(1);
        _exit(0);
    } catch (const std::exception& E) {
        fail(E.what());
    } catch (...) {
        fail("The SVG picture cannot be rendered");
    }
    _exit(1);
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

void SetSvgChildHook(TSvgChildHook AHook) {
    GChildHook.store(AHook);
}

std::unique_ptr<TSvgFileRender> TSvgFileRender::Start(const std::string& AFileName, std::string& AError) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        AError = std::string("Cannot render the SVG picture: ") + std::strerror(errno);
        return nullptr;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        AError = std::string("Cannot render the SVG picture: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        // A program that ends meanwhile takes its renderer with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) _exit(1);
        ::close(fds[0]);
        RenderInChild(AFileName, fds[1]);
    }
    ::close(fds[1]);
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

bool TSvgFileRender::Finish(TBitmap32& ABitmap, std::string& AError, int ATimeoutMs,
                            const std::atomic<bool>* ACancel) {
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
    // A child still at work past the time (or stuck) is ended.
    std::string reaped = AError;
    Reap(!ok, reaped);
    // A cancel or a timeout is the reason, whatever the child died of after.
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
