// The preview player that the application creates: TCustomPlayer fills in
// the display operations of TFFBasePlayer (queuing pictures, the refresh
// timing, subtitles, the show mode, the file-open notification) and
// DUDUzarud publishes it. The drawing into the host window is VideoDisplay's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "media/ff_base_play.h"

namespace media {

class TCustomPlayer : public TFFBasePlayer {
public:
    explicit TCustomPlayer(plat::TComponent* AOwner = nullptr);
    ~TCustomPlayer() override;

    // Returns once the file plays (OnFileOpen fired) or has failed (LastErrMsg
    // tells why). With APaused it opens paused on its first picture.
    bool Open(const std::string& AFileName, HWND AScreenHandle = 0, bool APaused = false);
    // Returns at once; success shows through OnFileOpen, failure through
    // OnOpenFailed (a refusal of the open itself only through LastErrMsg).
    void TryOpen(const std::string& AFileName, HWND AScreenHandle = 0, bool APaused = false);

    int ClearScreenAfterStop() const { return FClearScreenAfterStop; }
    void SetClearScreenAfterStop(int Value) { FClearScreenAfterStop = Value; }
    bool DisableDisplay() const { return Fdisplay_disable; }
    void SetDisableDisplay(bool Value) { Fdisplay_disable = Value; }
    int ScreenWidth() const { return Fscreen_width; }
    void SetScreenWidth(int Value) { Fscreen_width = Value; }
    int ScreenHeight() const { return Fscreen_height; }
    void SetScreenHeight(int Value) { Fscreen_height = Value; }
    HWND ScreenHandle() const { return FScreenHandle; }
    double AspectRatio() const { return FAspectRatio; }
    void SetAspectRatio(double Value);
    bool VideoHook() const { return FVideoHook; }
    void SetVideoHook(bool Value) { FVideoHook = Value; }
    const std::string& WindowTitle() const { return Fwindow_title; }
    void SetWindowTitle(const std::string& Value) { Fwindow_title = Value; }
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
    void SetScreenHandle(HWND Value) override;
    void CloseScreen() override;

protected:
    // Draws the state's current picture, subtitle or sound into the host
    // window; the refresh calls it when something is to be shown.
    virtual void VideoDisplay(TVideoState* is);
    bool DoVideoHook(TVideoState* is, AVFrame* frame, double pts);

    std::atomic<double> Frdftspeed{0.02};
    int FClearScreenAfterStop = -1;
    std::atomic<bool> FHandleChanging{false};
    std::string Fwindow_title;
    std::atomic<double> FAspectRatio{0};
    TNotifyEvent FOnVideoRender;
};

// The class the application creates; it publishes TCustomPlayer unchanged.
class DUDUzarud : public TCustomPlayer {
public:
    using TCustomPlayer::TCustomPlayer;
};

} // namespace media
