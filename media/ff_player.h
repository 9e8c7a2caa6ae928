// The preview player that the application creates: TCustomPlayer fills in
// the display operations of TFFBasePlayer (queuing pictures, the refresh
// timing, subtitles, the show mode, the file-open notification) and draws
// with SDL2, either into a host surface (the editor's preview, through the
// software renderer) or into an SDL window of its own. DUDUzarud publishes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "media/ff_base_play.h"
#include "media/player_host.h"

namespace media {

class TPlayerTimer;

class TCustomPlayer : public TFFBasePlayer {
public:
    explicit TCustomPlayer(plat::TComponent* AOwner = nullptr);
    // A class derived from this one calls ShutDown first in its own
    // destructor: the play thread calls its overrides until then.
    ~TCustomPlayer() override;

    // Returns once the file plays (OnFileOpen fired) or has failed (LastErrMsg
    // tells why). With APaused it opens paused on its first picture.
    // AScreenHandle is the handle of a registered host surface, 0 for a
    // window of the player's own.
    bool Open(const std::string& AFileName, HWND AScreenHandle = 0, bool APaused = false);
    // Returns at once; success shows through OnFileOpen, failure through
    // OnOpenFailed (a refusal of the open itself only through LastErrMsg).
    void TryOpen(const std::string& AFileName, HWND AScreenHandle = 0, bool APaused = false);

    // Changes the host; false when the window lock is busy (then nothing
    // changed). The screen is made again on the new host at the next display.
    bool TryScreenHandle(HWND AScreenHandle);
    // The screen is made again at the next display.
    void RecreateScreen();
    // A rectangle of the display in picture pixels.
    plat::TRect DisplayToActualRect(plat::TRect ADisplayRect);

    int ClearScreenAfterStop() const { return FClearScreenAfterStop; }
    void SetClearScreenAfterStop(int Value) { FClearScreenAfterStop = Value; }
    bool DisableDisplay() const { return Fdisplay_disable; }
    void SetDisableDisplay(bool Value) { Fdisplay_disable = Value; }
    int ScreenWidth() const { return Fscreen_width; }
    void SetScreenWidth(int Value) { Fscreen_width = Value; }
    int ScreenHeight() const { return Fscreen_height; }
    void SetScreenHeight(int Value) { Fscreen_height = Value; }
    HWND ScreenHandle() const { return FScreenHandle; }
    // The player's own window; null on a host.
    SDL_Window* ScreenWindow() const { return Fwindow; }
    // Whether the player takes the host's notifications.
    bool HijackWndProc() const { return FHijackWndProc; }
    void SetHijackWndProc(bool Value) { FHijackWndProc = Value; }
    double AspectRatio() const { return FAspectRatio; }
    void SetAspectRatio(double Value);
    bool VideoHook() const { return FVideoHook; }
    void SetVideoHook(bool Value) { FVideoHook = Value; }
    std::string WindowTitle() const;
    void SetWindowTitle(const std::string& Value);
    TShowMode ShowMode() const { return FShowMode; }
    int VideoHookBitsPixel() const;
    void SetVideoHookBitsPixel(int Value);
    double rdftspeed() const { return Frdftspeed; }
    void Setrdftspeed(double Value) { Frdftspeed = Value; }
    std::vector<std::string> VideoDrivers() const;
    std::string VideoDriver() const;
    void SetVideoDriver(const std::string& Value) { FVideoDriver = Value; }
    void SetOnVideoHook(TVideoHookEvent Value) { SetHandler(FOnVideoHook, std::move(Value)); }
    void SetOnVideoRender(TNotifyEvent Value) { SetHandler(FOnVideoRender, std::move(Value)); }

    int QueuePicture(TVideoState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                     int serial) override;
    void SubtitleThread(TVideoState* is) override;
    void VideoRefresh(TVideoState* is, double& remaining_time) override;
    void DoFileOpen() override;
    void SetShowMode(TShowMode Value) override;
    using TFFBasePlayer::CurrentFrame;
    bool CurrentFrame(plat::TBitmap*& ABitmap, int64_t& APTS) override;
    // Tries TryScreenHandle until it succeeds.
    void SetScreenHandle(HWND Value) override;
    void CloseScreen() override;

    // Makes the window (or takes the host) and the renderer; AWidth and
    // AHeight come back as the screen's size. On failure the file closes.
    bool CreateScreen(HWND AHost, int& AWidth, int& AHeight);
    // The screen for the state's display; 0, or -1 when there is none.
    int VideoOpen(TVideoState* is);

protected:
    // Stops the file and waits until no thread of the player calls into it
    // any more; nothing fires into the owner meanwhile. Once is enough.
    void ShutDown();

    // Draws the state's current picture, subtitle or sound; the refresh calls
    // it when something is to be shown.
    virtual void VideoDisplay(TVideoState* is);
    bool DoVideoHook(TVideoState* is, AVFrame* frame, double pts);

    std::atomic<double> Frdftspeed{0.02};
    std::atomic<int> FClearScreenAfterStop{-1};
    std::atomic<bool> FHandleChanging{false};
    std::atomic<bool> FRecreateScreen{false};
    std::atomic<bool> FHijackWndProc{true};
    std::atomic<double> FAspectRatio{0};
    TNotifyEvent FOnVideoRender;

private:
    void VideoImageDisplay(TVideoState* is);
    void VideoAudioDisplay(TVideoState* is);
    bool UploadSubtitle(TVideoState* is, TFFFrame* sp, const TFFFrame* vp);
    int UploadTexture(SDL_Texture** tex, AVFrame* frame, SwsContext** img_convert_ctx);
    int ReallocTexture(SDL_Texture** texture, uint32_t new_format, int new_width, int new_height,
                       SDL_BlendMode blendmode, bool init_texture, uint32_t init_pixel = 0);
    // Both under the window lock, which orders filling and presenting.
    void FillRectangle(int x, int y, int w, int h);
    void Present();
    void SetDisplayRect(int ALeft, int ATop, int AWidth, int AHeight);

    // Host surface: the renderer draws over the host's pixels, which are
    // locked around every drawing and may have moved since the last one.
    // False when the host has no pixels, or they moved and ARecreate is off.
    bool LockHostPixels(TVideoState* is, bool ARecreate);
    bool CreateHostRenderer(const TPlayerHostPixels* APixels);
    bool HostNotify(THostNotification ANotification, int AWidth, int AHeight);
    void DeferredPosTimer();
    void PushWindowEvent(uint8_t AEvent, int AWidth, int AHeight);
    void HandleOwnWindowEvent(const SDL_Event& AEvent);

    // Both under the window lock. The renderer takes its textures along, so
    // those of the state go first and its pictures are uploaded again.
    void DestroyRenderer(TVideoState* is);
    void DestroyWindow();

    SDL_Renderer* Frenderer = nullptr;
    // Guards the window, the host link and the renderer; the UI thread only
    // tries it, so it never waits for a drawing.
    plat::TCriticalSection FwindowLock;
    std::string Fwindow_title;
    mutable std::mutex FTitleLock;
    uint32_t FWindowID = 0;
    std::unique_ptr<TPlayerHostLink> FHostLink;
    // The surface over the host's pixels as they were when it was made.
    SDL_Surface* FHostSurface = nullptr;
    TPlayerHostPixels FHostPixels;
    // For the threads that look without the window lock.
    std::atomic<bool> FHasRenderer{false};
    std::atomic<bool> FSoftwareDriver{false};
    std::unique_ptr<TPlayerTimer> FTimer;
    std::mutex FDisplayRectLock;
    bool FShutDown = false;
};

// The class the application creates; it publishes TCustomPlayer unchanged.
class DUDUzarud : public TCustomPlayer {
public:
    using TCustomPlayer::TCustomPlayer;
    ~DUDUzarud() override { ShutDown(); }
};

} // namespace media
