// SVG pictures from the user's own files, rendered in a short-lived child
// process: a document that makes the SVG library abort ends the child, not
// the program.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/graphics/bitmap32.h"

namespace plat {

// The longest a render may take: a document that blurs a huge picture would
// keep the user waiting for nothing.
constexpr int kSvgRenderTimeoutMs = 5000;

// One render in its child process: started on one thread, waited for on any
// other (a worker, so the UI goes on meanwhile).
class TSvgFileRender {
public:
    // Forks the child for AFileName here. Call it on the UI thread, where no
    // lock of the drawing libraries is held: the child uses them and would
    // wait for ever on one another thread held at the fork. Null with AError
    // set when no child can be made.
    static std::unique_ptr<TSvgFileRender> Start(const std::string& AFileName, std::string& AError);
    // A child still at work is ended; its end is always collected.
    ~TSvgFileRender();
    TSvgFileRender(const TSvgFileRender&) = delete;
    TSvgFileRender& operator=(const TSvgFileRender&) = delete;

    // Waits for the picture (at its intrinsic size, each side at most
    // kMaxPictureSide, the whole at most kMaxPicturePixels) and puts it into
    // ABitmap. False with AError set when the file cannot be read, is no SVG
    // document, is too large, or the renderer failed, took longer than
    // ATimeoutMs or was cancelled (ACancel raised; AError is then
    // kSvgRenderCancelled); ABitmap is left as it was then. Once per render.
    bool Finish(TBitmap32& ABitmap, std::string& AError, int ATimeoutMs = kSvgRenderTimeoutMs,
                const std::atomic<bool>* ACancel = nullptr);

private:
    TSvgFileRender(pid_t APid, int AFd) : FPid(APid), FFd(AFd) {}
    // Ends the child unless it finished (AKill), collects it and tells why
    // it failed when it died of something else; AError is kept otherwise.
    void Reap(bool AKill, std::string& AError);

    pid_t FPid;
    int FFd;
};

inline constexpr const char* kSvgRenderCancelled = "cancelled";

// Start and Finish at once, on the calling thread.
bool RenderSvgFile(const std::string& AFileName, TBitmap32& ABitmap, std::string& AError,
                   int ATimeoutMs = kSvgRenderTimeoutMs);

// Tests: runs in the child just before it renders (to stand in for a library
// that aborts); null for none.
using TSvgChildHook = void (*)();
void SetSvgChildHook(TSvgChildHook AHook);

} // namespace plat
