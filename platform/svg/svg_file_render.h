// SVG pictures from the user's own files, rendered by a short-lived program
// of our own (pallo-svg-render): a document that makes the SVG library abort
// ends that program, not this one.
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

// The renderer's file name; it lies beside the program.
inline constexpr const char* kSvgRenderProgram = "pallo-svg-render";

// One render in the renderer's process: started on one thread, waited for on
// any other (a worker, so the UI goes on meanwhile).
class TSvgFileRender {
public:
    // Starts the renderer for AFileName. Nothing of this process runs in the
    // new one before its program does, so a lock that another thread holds
    // meanwhile cannot stop it. The renderer ends with the thread that starts
    // it, which must outlive the render (the UI thread or the waiting one).
    // Null with AError set when it cannot be started.
    static std::unique_ptr<TSvgFileRender> Start(const std::string& AFileName, std::string& AError);
    // A renderer still at work is ended; its end is always collected.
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
    // Ends the renderer unless it finished (AKill), collects it and tells why
    // it failed when it died of something else; AError is kept otherwise.
    void Reap(bool AKill, std::string& AError);

    pid_t FPid;
    int FFd;
};

inline constexpr const char* kSvgRenderCancelled = "cancelled";

// Start and Finish at once, on the calling thread.
bool RenderSvgFile(const std::string& AFileName, TBitmap32& ABitmap, std::string& AError,
                   int ATimeoutMs = kSvgRenderTimeoutMs);

// The renderer that Start runs: kSvgRenderProgram in the running program's
// folder unless set (tests run the build's own, or a stand-in); empty
// restores that.
void SetSvgRenderProgram(const std::string& APath);
std::string SvgRenderProgram();

// The renderer's own main: arguments are the starting process's id, the
// private memory (bytes) and CPU seconds the renderer may use, and the file;
// the answer goes to its standard output.
int SvgRenderMain(int argc, char** argv);

} // namespace plat
