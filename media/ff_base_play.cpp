/*
 * Gives the program its handle on a player: loads FFmpeg and SDL, takes commands and settings, and
 * passes what happens to the program's handlers. Calls that act on the open stream copy
 * FVideoState into a local once and do nothing, or return a default, when it is null. FFmpeg has
 * to be loaded before options or a forced format are set. Play states travel through a small ring
 * of events, while close and refresh requests go to FEventQueue for another place to carry out.
 */
#include "media/ff_base_play.h"

#include <cmath>
#include <cstring>
#include <exception>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/sdl2_stubs.h"
#include "media/ff_base_play_stream.h"
#include "platform/rtl/main_thread.h"

namespace media {

namespace lib = engine::lib;

namespace {

// The driver that Variable names when SDL has it; else none (SDL's choice).
std::string EnvironmentDriver(const char* Variable, const std::vector<std::string>& Drivers) {
    const char* name = std::getenv(Variable);
    // An unset variable gives a null pointer, which must not reach the string comparison below.
    if (!name) return std::string();
    for (const std::string& driver : Drivers)
        if (driver == name) return driver;
    return std::string();
}

// The FFmpeg part of the player's library set.
constexpr engine::TLibraries FFmpegLibraries =
    static_cast<engine::TLibraries>(engine::PlayerLibraries & ~engine::LibrarySet(engine::SDL2));

// Options and input formats need FFmpeg alone, so this asks for the player's libraries without
// SDL.
bool FFmpegLoaded() {
    return engine::FFLoader().Loaded(FFmpegLibraries);
}

// Red goes into the lowest byte: R = 255, G = 128, B = 0 give 0x0080FF. The colour setters take a
// value apart in the same order.
uint32_t PackColor(uint8_t R, uint8_t G, uint8_t B) {
    return uint32_t(R) | uint32_t(G) << 8 | uint32_t(B) << 16;
}

// One round of waiting for another thread, which may be waiting for the UI
// thread's queued calls: there they are served meanwhile.
void ServeOrSleep() {
    if (plat::IsMainThread())
        plat::CheckSynchronize(1);
    else
        plat::Sleep(1);
}

} // namespace

TFFBasePlayer::TFFBasePlayer(plat::TComponent* AOwner)
    : engine::TFFBaseComponent(AOwner), FOptions(std::make_unique<engine::TFFOptions>()),
      FSeekEvent(std::make_unique<plat::TEvent>(true, true)), FPictEvent(std::make_unique<plat::TEvent>(true, true)),
      FStopEvent(std::make_unique<plat::TEvent>(true, true)), FEventQueue(std::make_unique<TEventQueue>()),
      FDecoder(std::make_unique<TFFDecoder>()), FRGBConverter(std::make_unique<engine::TFormatConverter>()),
      FHookConverter(std::make_unique<engine::TFormatConverter>()) {
    FPlayEvent.Lock = std::make_unique<plat::TMutex>();
    FPlayEvent.Event = std::make_unique<plat::TEvent>(true, false);
    // One target format is set; the other entries hold -1, the value of AV_PIX_FMT_NONE.
    FFrameTgtFmts[0] = AV_PIX_FMT_YUV420P;
    for (int i = 1; i < FRAME_TGT_FMTS_SIZE; i++)
        FFrameTgtFmts[i] = -1;
    // The options need the loaded libraries. When those come later, LoadAVLib or AVLibLoaded sets
    // the options up instead.
    if (FFmpegLoaded()) FOptions->init_opts();
    // Comes last, once the members that others may reach through the registry exist.
    RegisterPlayer(this);
}

// The order matters: first the player's threads run out, then the registry forgets the player,
// then the event thread is ended, and the options go last, when none of these can still use them.
TFFBasePlayer::~TFFBasePlayer() {
    WaitForPlayerThreads();
    // The SDL event thread must not reach a freed player.
    UnregisterPlayer(this);
    ClearPlayEvents();
    FreeEventThread();
    if (FFmpegLoaded()) FOptions->uninit_opts();
}

// Polls the two counters instead of joining. On the UI thread each round also serves queued calls,
// since a thread waiting for such a call would otherwise never finish and this loop would not end.
void TFFBasePlayer::WaitForPlayerThreads() {
    while (FPendingFailThreads > 0 || FPlayThreads > 0)
        ServeOrSleep();
}

// Asks the thread to end, waits until it has, and frees the object only then. Does nothing when no
// event thread was made.
void TFFBasePlayer::FreeEventThread() {
    if (!FFFEventThread) return;
    FFFEventThread->Terminate();
    // Its last event may be on its way to this thread: keep serving.
    while (!FFFEventThread->Finished())
        ServeOrSleep();
    FFFEventThread.reset();
}

// Libraries and SDL -----------------------------------------------------------

bool TFFBasePlayer::LoadAVLib(const std::string& APath) {
    // AVLibLoaded also prepares the options, so libraries that are already loaded need no further
    // step here.
    if (AVLibLoaded()) return true;
    engine::TFFLoader::SetLibraryPath(APath);
    if (!engine::FFLoader().Load(engine::PlayerLibraries)) {
        ReportError(engine::TFFLoader::LastErrMsg(), true);
        return false;
    }
    {
        // Runs after the load because the options are built from the libraries, and under the lock
        // that opt_default takes to change them.
        std::lock_guard guard(FOptionsLock);
        FOptions->init_opts();
    }
    // SoundTouch is optional: its absence leaves a warning in the log and the load still succeeds.
    // What follows only lists drivers for the log and cannot change the result.
    if (!engine::FFLoader().Load(engine::libSoundTouch))
        engine::FFLogger()->Log(this, engine::llWarning, engine::TFFLoader::LastErrMsg());
    engine::TSDLLoader* loader = engine::SDLLoader();
    std::vector<std::string> drivers = loader->AudioDrivers();
    for (size_t i = 0; i < drivers.size(); i++)
        engine::FFLogger()->Log(this, engine::llInfo, "Available audio driver [index %d]: %s", static_cast<int>(i),
                                drivers[i].c_str());
    drivers = loader->VideoDrivers();
    for (size_t i = 0; i < drivers.size(); i++)
        engine::FFLogger()->Log(this, engine::llInfo, "Available video driver [index %d]: %s", static_cast<int>(i),
                                drivers[i].c_str());
    int count = lib::SDL_GetNumRenderDrivers();
    for (int i = 0; i < count; i++) {
        SDL_RendererInfo info{};
        // A driver that gives no information is left out of the list; the others are still logged.
        if (lib::SDL_GetRenderDriverInfo(i, &info) != 0) continue;
        engine::FFLogger()->Log(this, engine::llInfo,
                                "Available render driver [index %d]: %s, flags: %d, formats num: %d, formats: %d, "
                                "width: %d, height: %d",
                                i, info.name ? info.name : "", static_cast<int>(info.flags),
                                static_cast<int>(info.num_texture_formats),
                                static_cast<int>(info.num_texture_formats ? info.texture_formats[0] : 0),
                                info.max_texture_width, info.max_texture_height);
    }
    return true;
}

// More than a query: when the libraries are there, it also prepares the options. That covers
// libraries loaded after this player was created and not through its own LoadAVLib.
bool TFFBasePlayer::AVLibLoaded() {
    if (!engine::FFLoader().Loaded(engine::PlayerLibraries)) return false;
    std::lock_guard guard(FOptionsLock);
    FOptions->init_opts();
    return true;
}

// SoundTouch was loaded by a call of its own in LoadAVLib, so it is given back by one too.
void TFFBasePlayer::UnloadAVLib() {
    engine::FFLoader().Unload(engine::PlayerLibraries);
    engine::FFLoader().Unload(engine::libSoundTouch);
}

bool TFFBasePlayer::InitSDL() {
    engine::TSDLLoader* loader = engine::SDLLoader();
    // The player's own flag is not enough: the loader must also still count this player as a
    // client, or SDL is started again.
    if (FSDLInit && loader->WasInit(this)) return true;
    // Without drivers of its own the player keeps those of the environment,
    // as every other SDL client of the program does.
    std::string audio =
        FAudioDriver.empty() ? EnvironmentDriver("SDL_AUDIODRIVER", loader->AudioDrivers()) : FAudioDriver;
    std::string video =
        FVideoDriver.empty() ? EnvironmentDriver("SDL_VIDEODRIVER", loader->VideoDrivers()) : FVideoDriver;
    if (!loader->Init(this, audio, video, true)) {
        ReportError(loader->LastErrMsg(), true);
        return false;
    }
    // A client that wanted sound only may have started SDL before.
    if (!loader->StartVideo()) {
        ReportError(loader->LastErrMsg(), true);
        // Init succeeded above, so it is undone here; a failed call leaves the player without a
        // claim on SDL.
        loader->Quit(this);
        return false;
    }
    FSDLInit = true;
    engine::FFLogger()->Log(this, engine::llInfo, "Current video driver: %s", loader->CurrentVideoDriver().c_str());
    engine::FFLogger()->Log(this, engine::llInfo, "Current audio driver: %s", loader->CurrentAudioDriver().c_str());
    std::vector<std::string> devices = loader->AudioDevices();
    for (size_t i = 0; i < devices.size(); i++)
        engine::FFLogger()->Log(this, engine::llInfo, "Available audio device [index %d]: %s", static_cast<int>(i),
                                devices[i].c_str());
    return true;
}

// Asks the loader and does not look at FSDLInit. A missing SDL library is reported as an error, so
// this is not a silent test.
bool TFFBasePlayer::SDLWasInit() {
    if (!engine::FFLoader().Loaded(engine::SDL2)) {
        ReportError("SDL2 not loaded.", true);
        return false;
    }
    return engine::SDLLoader()->WasInit(this);
}

void TFFBasePlayer::QuitSDL() {
    // The event thread works with SDL and has to be gone before SDL is shut down.
    StopSDLEventThread();
    engine::SDLLoader()->Quit(nullptr);
    FSDLInit = false;
}

bool TFFBasePlayer::opt_default(const std::string& opt, const std::string& arg) {
    if (!FFmpegLoaded()) {
        ReportError("FFmpeg libraries not loaded.", true);
        return false;
    }
    // Held over the change and the storing of the error text. FErrLock is taken inside it, so code
    // that holds FErrLock must not ask for FOptionsLock.
    std::lock_guard guard(FOptionsLock);
    if (FOptions->opt_default(opt, arg) < 0) {
        std::lock_guard err(FErrLock);
        FLastErrMsg = engine::OptionErrorText;
        return false;
    }
    return true;
}

// Reads the text as pairs of "-name value". In "-a 1 x -b", a gets "1", x has no dash and is
// skipped alone, and b gets an empty value. Skipped words are logged but do not make the result
// false; a refused option does, and the remaining pairs are still tried.
bool TFFBasePlayer::DefaultOptions(const std::string& AOptions) {
    if (AOptions.empty()) return true;
    engine::FFLogger()->Log(this, engine::llInfo, "ParseOptions: " + AOptions);
    engine::TWordList words(AOptions);
    char** argv = words.Words();
    bool result = true;
    int i = 0;
    while (i < words.Count()) {
        const char* arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') {
            engine::FFLogger()->Log(this, engine::llError, "Invalid option found while parsing options, ignore");
            ++i;
            continue;
        }
        // The last word has no value: it is taken as empty.
        if (!opt_default(arg + 1, i + 1 < words.Count() ? argv[i + 1] : "")) result = false;
        // The word after an option is its value even when it starts with a dash: in "-a -b 2", a
        // gets "-b" and "2" is then skipped as invalid.
        i += 2;
    }
    return result;
}

// Controls --------------------------------------------------------------------

void TFFBasePlayer::Pause() {
    TVideoState* is = FVideoState;
    // A player already paused sends no second psPause.
    if (!is || is->paused) return;
    TogglePauseState(is);
    is->step = 0;
    SetPlayState(psPause);
}

void TFFBasePlayer::Resume() {
    TVideoState* is = FVideoState;
    if (!is || !is->paused) return;
    TogglePauseState(is);
    // A single step still pending would make the refresh pause again after one picture, so it is
    // cancelled.
    is->step = 0;
    SetPlayState(psResume);
}

void TFFBasePlayer::TogglePause() {
    TVideoState* is = FVideoState;
    if (!is) return;
    TogglePauseState(is);
    is->step = 0;
    // Read after the toggle, so the reported state is the new one.
    SetPlayState(is->paused ? psPause : psResume);
}

void TFFBasePlayer::ToggleAudioDisplay() {
    TVideoState* is = FVideoState;
    if (!is) return;
    // Goes round the modes 1, 2, 3, 4 and back to 1; from 0 it goes to 1.
    SetShowMode(static_cast<TShowMode>(is->show_mode % 4 + 1));
}

void TFFBasePlayer::StepToNextFrame() {
    TVideoState* is = FVideoState;
    if (!is) return;
    is->open_paused = 0;
    is->seek_paused = 0;
    // The flag goes first, so the refresh pauses after exactly one picture.
    int was_stepping = is->step.exchange(1);
    if (is->paused) TogglePauseState(is);
    // A second call while a step is still pending changes nothing for the handlers: psStep is sent
    // for the first one only.
    if (!was_stepping) SetPlayState(psStep);
}

// Takes a time counted from the beginning of the file and adds the container's start time: with a
// start of 1400000, a request for 10000000 seeks to 11400000 microseconds. Byte positions are
// passed on as they are, and AV_NOPTS_VALUE asks for no seek.
void TFFBasePlayer::Seek(int64_t APTS, engine::TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
    TVideoState* is = FVideoState;
    if (!is || APTS == AV_NOPTS_VALUE) return;
    int64_t pos = APTS;
    if (!(ASeekFlags & engine::SeekFlagSet({engine::sfByte})) && is->ic->start_time != AV_NOPTS_VALUE)
        pos += is->ic->start_time;
    StreamSeek(is, pos, 0, ASeekFlags, AWaitForSeekEnd);
}

// Moves by ADelta seconds from the present position, forwards or, when negative, backwards. For
// byte seeks the seconds are first turned into a number of bytes.
void TFFBasePlayer::Seek(double ADelta, engine::TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
    TVideoState* is = FVideoState;
    if (!is) return;
    if (ASeekFlags & engine::SeekFlagSet({engine::sfByte})) {
        int64_t pos = -1;
        // The position of the last picture comes first, then that of the last sound. Failing both,
        // a seek by 0 from the current place reads the file position without moving it, though it
        // may be ahead of what is shown.
        if (is->video_stream >= 0) pos = FrameQueueLastPos(&is->pictq);
        if (pos < 0 && is->audio_stream >= 0) pos = FrameQueueLastPos(&is->sampq);
        if (pos < 0 && is->ic->pb) pos = lib::avio_seek(is->ic->pb, 0, SEEK_CUR);
        double delta = ADelta;
        // Bits per second over 8 give bytes per second: at 1600000 bits, 10 seconds are 2000000
        // bytes. A file that states no bit rate is taken to have 180000 bytes per second.
        if (is->ic->bit_rate)
            delta *= is->ic->bit_rate / 8.0;
        else
            delta *= 180000.0;
        StreamSeek(is, std::llrint(pos + delta), std::llrint(delta), ASeekFlags, AWaitForSeekEnd);
        return;
    }
    // A clock may have no time yet and then reads NaN, so the video clock, the master clock and
    // the target of the last seek are tried in turn. At 25.5 seconds, a delta of -10 seeks to
    // 15500000 with a distance of -10000000 microseconds.
    double pos = NAN;
    if (is->video_st) pos = GetClock(&is->vidclk);
    if (std::isnan(pos)) pos = GetMasterClock(is);
    if (std::isnan(pos)) pos = static_cast<double>(is->seek_pos) / AV_TIME_BASE;
    StreamSeek(is, std::llrint((pos + ADelta) * AV_TIME_BASE), std::llrint(ADelta * AV_TIME_BASE), ASeekFlags,
               AWaitForSeekEnd);
}

void TFFBasePlayer::FlushQueue() {
    // Raises a request and returns; the queues are not yet flushed when the caller goes on.
    if (TVideoState* is = FVideoState) is->flush_req = 1;
}

plat::TBitmap* TFFBasePlayer::CurrentFrame() {
    plat::TBitmap* bitmap = nullptr;
    int64_t pts = AV_NOPTS_VALUE;
    // Without a current picture the bitmap is emptied, so the caller does not get an earlier
    // picture. The bitmap belongs to the converter and must not be freed by the caller.
    if (!CurrentFrame(bitmap, pts)) FRGBConverter->Bitmap()->SetSize(0, 0);
    return FRGBConverter->Bitmap();
}

bool TFFBasePlayer::CurrentFrame(plat::TBitmap*& ABitmap) {
    int64_t pts = AV_NOPTS_VALUE;
    return CurrentFrame(ABitmap, pts);
}

// The caller owns the returned frame and releases it with av_frame_free. Null means that no
// stream, no video or no uploaded picture is there, or that memory ran out.
AVFrame* TFFBasePlayer::CurrentAVFrame() {
    TVideoState* is = FVideoState;
    if (!is || !is->video_st) return nullptr;
    TFFFrame* vp = is->pictq.current;
    if (!vp || !vp->lock) return nullptr;
    // Keeps the picture from being replaced between the test of uploaded and the clone.
    std::lock_guard guard(*vp->lock);
    // A reference, not a copy of the record: the picture's buffers may be
    // released by the queue while the caller still holds them.
    return vp->uploaded ? lib::av_frame_clone(vp->frame) : nullptr;
}

// Common path of the four filter commands: video chooses the graph and its lock, queue chooses
// between running the command at pts and sending it now. True for a queued command means that it
// was accepted, not that it has run. Without a stream or a graph the call fails with an error
// text.
bool TFFBasePlayer::FilterCommand(bool video, bool queue, const std::string& target, const std::string& cmd,
                                  const std::string& arg, int flags, double pts) {
    TVideoState* is = FVideoState;
    if (is) {
        // Held until the command is through: the decoder threads free or
        // replace their graphs only under this lock.
        std::unique_lock lock(video ? is->vgraph_lock : is->agraph_lock);
        if (AVFilterGraph* graph = video ? is->FilterGraph : is->agraph) {
            const char* value = arg.empty() ? nullptr : arg.c_str();
            if (queue) {
                engine::FFLogger()->Log(this, engine::llVerbose,
                                        "Queueing filter command target:%s cmd:%s arg:%s time:%f flags:%d",
                                        target.c_str(), cmd.c_str(), arg.c_str(), pts, flags);
                int ret = lib::avfilter_graph_queue_command(graph, target.c_str(), cmd.c_str(), value, flags, pts);
                // Released before the error is reported, so logging does not hold up a decoder
                // thread that needs its graph.
                lock.unlock();
                if (ret < 0) {
                    ReportError(engine::FormatAVError("avfilter_graph_queue_command() failed", ret), true);
                    return false;
                }
                return true;
            }
            engine::FFLogger()->Log(this, engine::llVerbose, "Sending filter command target:%s cmd:%s arg:%s flags:%d",
                                    target.c_str(), cmd.c_str(), arg.c_str(), flags);
            // Zeroed because the first byte decides below whether the filter answered at all.
            char response[4096] = {};
            int ret = lib::avfilter_graph_send_command(graph, target.c_str(), cmd.c_str(), value, response,
                                                       sizeof response, flags);
            lock.unlock();
            // A reply is logged after a success too; a success without a reply stays quiet.
            if (ret < 0 || response[0])
                engine::FFLogger()->Log(this, engine::llInfo, "Command reply: ret:%d response:%s", ret, response);
            if (ret < 0) {
                ReportError(engine::FormatAVError("avfilter_graph_send_command() failed", ret), true);
                return false;
            }
            return true;
        }
    }
    ReportError("filter is not available", true);
    return false;
}

bool TFFBasePlayer::SendVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                           int flags) {
    // The time is not used by a command that is sent at once, hence 0.
    return FilterCommand(true, false, target, cmd, arg, flags, 0);
}

bool TFFBasePlayer::SendAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                           int flags) {
    return FilterCommand(false, false, target, cmd, arg, flags, 0);
}

bool TFFBasePlayer::QueueVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                            int flags, double pts) {
    return FilterCommand(true, true, target, cmd, arg, flags, pts);
}

bool TFFBasePlayer::QueueAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                            int flags, double pts) {
    return FilterCommand(false, true, target, cmd, arg, flags, pts);
}

// Properties ------------------------------------------------------------------

std::string TFFBasePlayer::LastErrMsg() const {
    // Returns a copy made under the lock, since ReportError may replace the text from another
    // thread.
    std::lock_guard guard(FErrLock);
    return FLastErrMsg;
}

bool TFFBasePlayer::Paused() const {
    TVideoState* is = FVideoState;
    // A player without an open stream counts as paused.
    return !is || is->paused;
}

int TFFBasePlayer::QueueSize() const {
    TVideoState* is = FVideoState;
    // Adds sound and video; the subtitle queue is left out. -1 tells "nothing open" from an empty
    // queue, which gives 0.
    return is ? is->audioq.size + is->videoq.size : -1;
}

int TFFBasePlayer::AudioQueueSize() const {
    TVideoState* is = FVideoState;
    return is ? is->audioq.size.load() : -1;
}

int TFFBasePlayer::VideoQueueSize() const {
    TVideoState* is = FVideoState;
    return is ? is->videoq.size.load() : -1;
}

int TFFBasePlayer::SubtitleQueueuSize() const {
    TVideoState* is = FVideoState;
    return is ? is->subtitleq.size.load() : -1;
}

int TFFBasePlayer::AudioStreamIndex() const {
    TVideoState* is = FVideoState;
    // -1 stands both for no open stream and for a stream that plays no sound.
    return is ? is->audio_stream.load() : -1;
}

int TFFBasePlayer::VideoStreamIndex() const {
    TVideoState* is = FVideoState;
    return is ? is->video_stream.load() : -1;
}

int TFFBasePlayer::SubtitleStreamIndex() const {
    TVideoState* is = FVideoState;
    return is ? is->subtitle_stream.load() : -1;
}

// Changes the playing stream of one kind; choosing the one already playing does nothing. Any type
// other than sound or video is treated as subtitles for the comparison.
void TFFBasePlayer::SwitchStreamIndex(AVMediaType type, int Value) {
    TVideoState* is = FVideoState;
    if (!is) return;
    int current = type == AVMEDIA_TYPE_AUDIO   ? is->audio_stream.load()
                  : type == AVMEDIA_TYPE_VIDEO ? is->video_stream.load()
                                               : is->subtitle_stream.load();
    if (Value == current) return;
    if (type != AVMEDIA_TYPE_AUDIO) {
        SwitchStream(is, type, Value);
        return;
    }
    // Sound is switched on a thread of its own, the other kinds on the caller's. The wait makes
    // the call return with the switch done, and the thread object must not go out of scope before
    // that.
    TChannelThread thread(this, is, type, Value);
    thread.WaitFor();
}

void TFFBasePlayer::SetAudioStreamIndex(int Value) {
    SwitchStreamIndex(AVMEDIA_TYPE_AUDIO, Value);
}

void TFFBasePlayer::SetVideoStreamIndex(int Value) {
    SwitchStreamIndex(AVMEDIA_TYPE_VIDEO, Value);
}

void TFFBasePlayer::SetSubtitleStreamIndex(int Value) {
    SwitchStreamIndex(AVMEDIA_TYPE_SUBTITLE, Value);
}

std::string TFFBasePlayer::ForceFormat() const {
    return Ffile_iformat && Ffile_iformat->name ? Ffile_iformat->name : std::string();
}

// Looks among the engine's own formats first, then among FFmpeg's, and Fis_custom_format records
// which list had it. An empty name removes the forced format. An unknown name raises, and missing
// libraries only report an error; in both cases the former format stays in force.
void TFFBasePlayer::SetForceFormat(const std::string& Value) {
    if (Value.empty()) {
        Ffile_iformat = nullptr;
        Fis_custom_format = 0;
        return;
    }
    if (!FFmpegLoaded()) {
        ReportError("FFmpeg libraries not loaded.", true);
        return;
    }
    if (const AVInputFormat* format = engine::FindInputFormat(Value.c_str())) {
        Ffile_iformat = format;
        Fis_custom_format = 1;
        return;
    }
    if (const AVInputFormat* format = lib::av_find_input_format(Value.c_str())) {
        Ffile_iformat = format;
        Fis_custom_format = 0;
        return;
    }
    throw plat::Exception("Unknown input format: " + Value);
}

std::vector<std::string> TFFBasePlayer::AudioDrivers() const {
    return engine::SDLLoader()->AudioDrivers();
}

std::vector<std::string> TFFBasePlayer::AudioDevices() const {
    return engine::SDLLoader()->AudioDevices();
}

std::string TFFBasePlayer::AudioDriver() const {
    return engine::SDLLoader()->CurrentAudioDriver();
}

uint32_t TFFBasePlayer::BackColor() const {
    return PackColor(FBackColorR, FBackColorG, FBackColorB);
}

// Takes the three low bytes, red lowest, and ignores the rest. A refresh is requested because a
// paused picture would otherwise keep its old surround.
void TFFBasePlayer::SetBackColor(uint32_t Value) {
    FBackColorR = Value & 0xFF;
    FBackColorG = (Value >> 8) & 0xFF;
    FBackColorB = (Value >> 16) & 0xFF;
    if (TVideoState* is = FVideoState) RequestRefresh(is);
}

uint32_t TFFBasePlayer::LineColor() const {
    return PackColor(FLineColorR, FLineColorG, FLineColorB);
}

// Stored for later drawing; unlike SetBackColor, this asks for no refresh. SetWaveColor works the
// same way.
void TFFBasePlayer::SetLineColor(uint32_t Value) {
    FLineColorR = Value & 0xFF;
    FLineColorG = (Value >> 8) & 0xFF;
    FLineColorB = (Value >> 16) & 0xFF;
}

uint32_t TFFBasePlayer::WaveColor() const {
    return PackColor(FWaveColorR, FWaveColorG, FWaveColorB);
}

void TFFBasePlayer::SetWaveColor(uint32_t Value) {
    FWaveColorR = Value & 0xFF;
    FWaveColorG = (Value >> 8) & 0xFF;
    FWaveColorB = (Value >> 16) & 0xFF;
}

void TFFBasePlayer::SetAudioPitch(float Value) {
    // The player keeps the value with or without an open stream; an open one gets it as well.
    FAudioPitch = Value;
    if (TVideoState* is = FVideoState) is->audio_pitch = Value;
}

void TFFBasePlayer::SetPlaybackSpeed(double Value) {
    FPlaybackSpeed = Value;
    if (TVideoState* is = FVideoState) {
        // All three clocks change together, so whichever one is the master runs at the new speed.
        SetClockSpeed(&is->audclk, Value);
        SetClockSpeed(&is->vidclk, Value);
        SetClockSpeed(&is->extclk, Value);
    }
}

void TFFBasePlayer::SetSyncType(Tav_sync_type Value) {
    Fav_sync_type = Value;
    if (TVideoState* is = FVideoState) {
        is->av_sync_type = Value;
        // The mark belonged to the former sync type, so it is cleared once the new one is in
        // place.
        is->av_sync_type_ok = 0;
    }
}

void TFFBasePlayer::SetStartTime(int64_t Value) {
    if (Value == Fstart_time) return;
    Fstart_time = Value;
    // An open stream jumps to the new start at once, without waiting for the end of the seek.
    // AV_NOPTS_VALUE removes the start time and leaves the position alone.
    if (Value != AV_NOPTS_VALUE) Seek(Value, 0, false);
}

void TFFBasePlayer::SetStepToKeyFrame(bool Value) {
    FStepToKeyFrame = Value;
    if (TVideoState* is = FVideoState) is->step_to_key_frame = Value;
}

void TFFBasePlayer::SetVerticalFlip(bool Value) {
    if (Value == FVerticalFlip) return;
    FVerticalFlip = Value;
    // Set before the picture is decoded again, so that it passes through the rebuilt filters.
    FReconfigureVideoFilters = true;
    RedecodeShownPicture();
}

// While playing, the next picture shows a filter change by itself. A paused player gets no next
// picture, so this seeks to the time of the one on screen to have it decoded once more.
void TFFBasePlayer::RedecodeShownPicture() {
    TVideoState* is = FVideoState;
    if (!is || !is->paused || !is->video_st) return;
    // NaN stays when no picture has been uploaded or its time is unknown; there is then nothing to
    // seek to.
    double pts = NAN;
    if (TFFFrame* vp = is->pictq.current; vp && vp->lock) {
        std::lock_guard guard(*vp->lock);
        if (vp->uploaded) pts = vp->pts;
    }
    if (std::isnan(pts)) return;
    // Seconds become microseconds, so 12.48 seeks to 12480000. The exact time goes along as the
    // last argument, and the picture's lock is already released.
    StreamSeek(is, std::llrint(pts * AV_TIME_BASE), 0, 0, false, pts);
}

std::string TFFBasePlayer::VideoFilters() const {
    std::lock_guard guard(FTextLock);
    return Fvfilters;
}

void TFFBasePlayer::SetVideoFilters(const std::string& Value) {
    {
        std::lock_guard guard(FTextLock);
        // The same text again causes no rebuild and no seek.
        if (Value == Fvfilters) return;
        Fvfilters = Value;
    }
    // Set after the text, so the graph rebuilt for the flag reads it.
    FReconfigureVideoFilters = true;
    RedecodeShownPicture();
}

std::string TFFBasePlayer::AudioFilters() const {
    std::lock_guard guard(FTextLock);
    return Fafilters;
}

void TFFBasePlayer::SetAudioFilters(const std::string& Value) {
    std::lock_guard guard(FTextLock);
    // Stores the text and no more: unlike SetVideoFilters, it sets no flag and decodes nothing
    // again.
    Fafilters = Value;
}

// Waits without limit for INFINITE, otherwise tries every millisecond until the time is up. The
// first try comes before the clock is looked at, so a timeout of 0 still gets a free lock. After
// True the caller must call UnlockData; after False it must not.
bool TFFBasePlayer::LockData(uint32_t ATimeoutMs) {
    if (ATimeoutMs == plat::INFINITE) {
        FDataLock.lock();
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (!FDataLock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        plat::Sleep(1);
    }
    return true;
}

void TFFBasePlayer::UnlockData() {
    FDataLock.unlock();
}

// Notifications -----------------------------------------------------------------

void TFFBasePlayer::SetPlayState(TPlayState s) {
    FState = s;
    // With a play state handler every state is sent to the ring. Without one only the stop
    // matters, and it goes as an end event.
    if (Handler(FOnPlayState))
        PushPlayEvent({PLAY_EVENT_STATE, s, 0});
    else if (s == psStop)
        PushPlayEvent({PLAY_EVENT_END, 0, 0});
}

// Header is the oldest item and Tailer the slot after the newest; equal values mean an empty ring,
// so it holds one item fewer than its capacity. Because an item replaces a newest one of its own
// kind, a pause followed at once by a resume may reach the handler as the resume alone.
void TFFBasePlayer::PushPlayEvent(const TPlayEventItem& item) {
    TPlayEvent& ring = FPlayEvent;
    if (!ring.Lock) return;
    std::lock_guard guard(*ring.Lock);
    const int n = TPlayEvent::Capacity;
    // A new item of the newest pending kind replaces it.
    if (ring.Header == ring.Tailer || ring.Events[(ring.Tailer + n - 1) % n].Kind != item.Kind) {
        // A full ring gives up its oldest item. With 4 slots, Header 0 and Tailer 3, Tailer moves
        // to 0 and meets Header, Header moves on to 1, and the new item goes into slot 3.
        ring.Tailer = (ring.Tailer + 1) % n;
        if (ring.Tailer == ring.Header) ring.Header = (ring.Header + 1) % n;
    }
    ring.Events[(ring.Tailer + n - 1) % n] = item;
    ring.Event->SetEvent();
}

// True does not promise an event: an empty ring gives a blank item and still returns True. False
// means that the ring has no lock.
bool TFFBasePlayer::PopPlayEvent(TPlayEventItem& item) {
    TPlayEvent& ring = FPlayEvent;
    if (!ring.Lock) return false;
    std::lock_guard guard(*ring.Lock);
    if (ring.Header == ring.Tailer) {
        item = TPlayEventItem{};
    } else {
        item = ring.Events[ring.Header];
        ring.Events[ring.Header] = TPlayEventItem{};
        ring.Header = (ring.Header + 1) % TPlayEvent::Capacity;
    }
    // The reset happens under the lock that PushPlayEvent holds while setting the event, so a new
    // item cannot have its signal wiped out.
    if (ring.Header == ring.Tailer) ring.Event->ResetEvent();
    return true;
}

void TFFBasePlayer::ClearPlayEvents() {
    TPlayEvent& ring = FPlayEvent;
    if (!ring.Lock) return;
    std::lock_guard guard(*ring.Lock);
    ring.Header = 0;
    ring.Tailer = 0;
    for (auto& item : ring.Events)
        item = TPlayEventItem{};
    // Set although the ring is empty, so that a waiting thread wakes; its PopPlayEvent then gets a
    // blank item and resets the event.
    ring.Event->SetEvent();
}

void TFFBasePlayer::ReportError(const std::string& text, bool store) {
    // Logged before FErrLock is taken, so the log does not run under that lock.
    engine::FFLogger()->Log(this, engine::llError, text);
    if (store) {
        std::lock_guard guard(FErrLock);
        FLastErrMsg = text;
    }
}

void TFFBasePlayer::DoAudioHook(double pts, uint8_t* samples, int size) {
    TVideoState* is = FVideoState;
    if (!FAudioHook || !is) return;
    // The handler gets the sample buffer itself and not a copy, together with the rate and
    // channels of the output format.
    if (TAudioHookEvent handler = Handler(FOnAudioHook))
        handler(this, ReportedTime(pts, is), samples, size, is->audio_tgt.freq, is->audio_tgt.channels);
}

void TFFBasePlayer::DoFrameHook(TVideoState* is, AVFrame* frame, const int* linesizes, int format, int width,
                                int height, double pts) {
    if (!FFrameHook) return;
    TFrameHookEvent handler = Handler(FOnFrameHook);
    if (!handler) return;
    // Describes the first three planes by pointer, with line sizes from the caller and not from
    // the frame. The record lives on this stack, so a handler must not keep it; what it writes to
    // the planes lands in the frame itself.
    engine::TPicture picture;
    for (int i = 0; i < 3; i++) {
        picture.data[i] = frame->data[i];
        picture.linesize[i] = linesizes[i];
    }
    handler(this, &picture, static_cast<AVPixelFormat>(format), width, height, ReportedTime(pts, is));
}

void TFFBasePlayer::DoError(TErrorType kind, const std::string& text) {
    if (TErrorNotifyEvent handler = Handler(FOnError)) handler(this, kind, text);
}

void TFFBasePlayer::DoBeforeFindStreamInfo() {
    if (TBeforeFindStreamInfoEvent handler = Handler(FOnBeforeFindStreamInfo)) handler(this, FAVFormatContext);
}

void TFFBasePlayer::DoPosition() {
    // The values come from fields, so they must be stored before this is called. Both handlers are
    // served when both are set.
    if (TPositionEvent handler = Handler(FOnPosition)) handler(this, FEventPTS);
    if (TPosition2Event handler = Handler(FOnPosition2)) handler(this, FEventPTS, FEventBytes);
}

void TFFBasePlayer::DoPlayState() {
    if (TPlayStateEvent handler = Handler(FOnPlayState)) handler(this, FEventState);
}

void TFFBasePlayer::DoOpenFailed() {
    // Made before the handler is called, so it goes out of scope after it, even when the handler
    // raises.
    TClearTryOpen clear{this};
    if (TNotifyEvent handler = Handler(FOnOpenFailed)) handler(this);
}

// Posts the request and leaves the stream untouched; data1 tells the receiver which stream is
// meant.
void TFFBasePlayer::RequestClose(TVideoState* is) {
    SDL_Event event{};
    event.type = FF_QUIT_EVENT;
    event.user.data1 = is;
    FEventQueue->Push(&event);
}

void TFFBasePlayer::RequestRefresh(TVideoState* is) {
    SDL_Event event{};
    event.type = FF_REFRESH_EVENT;
    event.user.data1 = is;
    FEventQueue->Push(&event);
}

void TFFBasePlayer::SetDefaultWindowSize(int width, int height, AVRational sar) {
    // 32767 stands for a screen side without a limit.
    int max_width = Fscreen_width > 0 ? Fscreen_width.load() : 32767;
    int max_height = Fscreen_height > 0 ? Fscreen_height.load() : 32767;
    // With no limit on either side the picture would be fitted into 32767 by 32767. Taking its own
    // height as the limit keeps its size: 1920 by 1080 is fitted into 32767 by 1080.
    if (max_width == 32767 && max_height == 32767) max_height = height;
    SDL_Rect rect{};
    CalculateDisplayRect(&rect, 0, 0, max_width, max_height, width, height, sar, 0);
    Fdefault_width = rect.w;
    Fdefault_height = rect.h;
}

} // namespace media
