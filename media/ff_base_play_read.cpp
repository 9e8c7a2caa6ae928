// Opening a file into a per-file state and the read thread that feeds the
// packet queues.
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/whole_file.h"
#include "media/ff_base_play.h"
#include "media/ff_base_play_stream.h"

namespace media {

namespace lib = engine::lib;

namespace {

// Resets the end and error marks that the I/O context keeps, so the next read tries the source
// again. An input without an I/O context has nothing to reset.
void ClearIOFlags(AVFormatContext* ic) {
    if (!ic->pb) return;
    ic->pb->eof_reached = 0;
    ic->pb->error = 0;
}

// Returns on a signal or after ms milliseconds, whichever comes first. StreamSeek signals without
// holding this mutex, so a signal can fall just before the wait begins; the timeout then bounds
// the delay.
void WaitOn(SDL_cond* cond, SDL_mutex* mutex, int ms) {
    lib::SDL_LockMutex(mutex);
    lib::SDL_CondWaitTimeout(cond, mutex, static_cast<Uint32>(ms));
    lib::SDL_UnlockMutex(mutex);
}

// Compares the whole name, so a demuxer registered under a comma-separated list of names does not
// match by a single entry of it.
bool FormatIs(const AVFormatContext* ic, const char* name) {
    return ic->iformat && ic->iformat->name && !std::strcmp(ic->iformat->name, name);
}

} // namespace

// Frees a state by one of two routes: with a read thread it waits for the handle and joins the
// thread, without one it releases directly. The state is invalid after the call; null is accepted.
void TFFBasePlayer::FreeStreamState(TVideoState* is) {
    if (!is) return;
    if (is->read_thread_created) {
        // A read thread that failed at once may get here before its opener
        // has stored its handle.
        while (!is->read_tid)
            plat::Sleep(1);
        StreamClose(is);
    } else {
        is->abort_request = 1;
        StreamRelease(is);
    }
    // The player's pointers are cleared only where they still name this state, so one that already
    // belongs to a newer open is left alone.
    TVideoState* expected = is;
    FVideoState.compare_exchange_strong(expected, nullptr);
    // A failed exchange writes the value it found into expected, so it has to be set again before
    // the second one.
    expected = is;
    FVideoStateCB.compare_exchange_strong(expected, nullptr);
    delete is;
}

// Builds a new state, replacing any current one, and starts its read thread. With AWait the result
// tells whether the file opened; without it, true means no more than that the thread was started,
// and the outcome arrives later.
bool TFFBasePlayer::StreamOpen(const std::string& AFileName, const AVInputFormat* AFormat, bool APaused, bool AWait) {
    // Taking the pointer out in one atomic step means the old state can no longer be reached
    // through FVideoState while it is being freed.
    if (TVideoState* old = FVideoState.exchange(nullptr)) {
        FVideoStateCB = nullptr;
        FreeStreamState(old);
    }
    auto* is = new (std::nothrow) TVideoState();
    if (!is) {
        ReportError("av_mallocz() failed.", true);
        return false;
    }
    is->Owner = this;
    // Published before any input is opened: PlayerInterruptCallback finds abort_request through
    // this pointer, while FVideoState stays null until the open succeeds.
    FVideoStateCB = is;
    if (APaused) {
        is->paused = 1;
        is->open_paused = 1;
    }
    if (FStepToKeyFrame) is->step_to_key_frame = 1;
    is->filename = AFileName;
    is->afilename = engine::EncodeFileName(AFileName);
    is->iformat = AFormat;

    if (FrameQueueInit(&is->pictq, &is->videoq, VIDEO_PICTURE_QUEUE_SIZE, 1, this) < 0 ||
        FrameQueueInit(&is->subpq, &is->subtitleq, SUBPICTURE_QUEUE_SIZE, 0, this) < 0 ||
        FrameQueueInit(&is->sampq, &is->audioq, SAMPLE_QUEUE_SIZE, 1, this) < 0 ||
        PacketQueueInit(&is->videoq, this) < 0 || PacketQueueInit(&is->audioq, this) < 0 ||
        PacketQueueInit(&is->subtitleq, this) < 0) {
        FreeStreamState(is);
        return false;
    }
    is->continue_read_thread = lib::SDL_CreateCond();
    if (!is->continue_read_thread) {
        engine::FFLogger()->Log(this, engine::llFatal, "SDL_CreateCond(): %s", lib::SDL_GetError());
        FreeStreamState(is);
        return false;
    }
    InitClock(&is->vidclk, &is->videoq.serial);
    InitClock(&is->audclk, &is->audioq.serial);
    // The external clock has no packet queue behind it, so it is given its own serial to compare
    // with.
    InitClock(&is->extclk, &is->extclk.serial);
    is->audio_pitch = FAudioPitch.load();
    is->av_sync_type = Fav_sync_type.load();
    const double speed = FPlaybackSpeed;
    is->audclk.speed = speed;
    is->vidclk.speed = speed;
    is->extclk.speed = speed;
    is->wait_for_stream_opened = AWait ? 1 : 0;
    is->open_in_caller_thread = FOpenInCallerThread ? 1 : 0;

    // Opening here reports a failure before a thread exists. On success open_in_caller_thread
    // tells ReadLoop to skip its own OpenFormat.
    if (FOpenInCallerThread) {
        int ret = OpenFormat(is);
        if (ret < 0) {
            ReadCleanup(is, ret);
            // Not waiting, the fail thread frees the state.
            if (AWait) FreeStreamState(is);
            return false;
        }
    }

    // Set before the thread is created: a thread that fails at once can lead to FreeStreamState,
    // which must know that a handle is still to come.
    is->read_thread_created = 1;
    SDL_Thread* read_tid = lib::SDL_CreateThread(ReadThreadEntry, "read_thread", is);
    if (!read_tid) {
        // Taken back because no handle will arrive; otherwise FreeStreamState would wait for
        // read_tid forever.
        is->read_thread_created = 0;
        engine::FFLogger()->Log(this, engine::llFatal, "SDL_CreateThread(): %s", lib::SDL_GetError());
        FreeStreamState(is);
        return false;
    }
    // Not waiting, a failed open's thread may free the state from here on.
    is->read_tid = read_tid;
    if (!AWait) return true;

    // Messages are pumped while waiting because OpenFormat may hand DoBeforeFindStreamInfo to the
    // main thread, which may be the very thread waiting here.
    while (is->FileOpened == FILE_OPENING) {
        engine::PumpMessages();
        plat::Sleep(10);
    }
    // A waiting opener publishes the state itself; without waiting, OpenFormat does so and starts
    // playback.
    if (is->FileOpened == FILE_OPENED) {
        FVideoState = is;
        return true;
    }
    // FILE_FAILED means ReadCleanup is still working on the state. The state may be freed once
    // that has moved on to FILE_FAILED_DONE.
    while (is->FileOpened == FILE_FAILED) {
        engine::PumpMessages();
        plat::Sleep(10);
    }
    FreeStreamState(is);
    return false;
}

// Opens the input, probes it, picks the streams and starts their components. Returns 0, or a
// negative value after which the caller must run ReadCleanup. Depending on open_in_caller_thread
// it runs on the opener's thread or on the read thread.
int TFFBasePlayer::OpenFormat(TVideoState* is) {
    int st_index[AVMEDIA_TYPE_NB];
    for (int& index : st_index)
        index = -1;
    is->eof = 0;

    AVFormatContext* ic = lib::avformat_alloc_context();
    if (!ic) {
        engine::FFLogger()->Log(this, engine::llFatal, "Could not allocate context.");
        return AVERROR(ENOMEM);
    }
    if (Fis_custom_format) ic->av_class = engine::GetFormatContextClass();
    // Installed before the open so that a connect that blocks can be broken off. The opaque value
    // is the player, not the state, as the callback looks up the current state itself.
    ic->interrupt_callback.callback = PlayerInterruptCallback;
    ic->interrupt_callback.opaque = this;

    // A context not yet attached to the state is closed on every way out.
    auto fail = [&](int code) {
        if (ic && !is->ic) lib::avformat_close_input(&ic);
        return code;
    };

    int err;
    {
        // The open removes the options it uses from the shared dictionary, so the lock is held
        // until the leftovers have been listed.
        std::lock_guard guard(FOptionsLock);
        AVDictionary*& format_opts = FOptions->format_opts();
        bool scan_all_pmts_set = false;
        // A default is added only if the caller gave no value, and it is remembered so that it can
        // be removed after the open and not show up as an unknown option.
        if (!lib::av_dict_get(format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
            lib::av_dict_set(&format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
            scan_all_pmts_set = true;
        }
        const AVInputFormat* format = is->iformat;
        engine::OpenAsTheProgramReads(is->afilename, format, &format_opts);
        // Starts the time that PlayerInterruptCallback measures the read timeout from. It is set
        // again before each call below that may block for long.
        FLastRead = lib::av_gettime_relative();
        engine::OpeningInput = true;
        try {
            err = lib::avformat_open_input(&ic, is->afilename.c_str(), format, &format_opts);
        } catch (...) {
            engine::OpeningInput = false;
            throw;
        }
        engine::OpeningInput = false;
        if (err >= 0) {
            if (scan_all_pmts_set) lib::av_dict_set(&format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
            // What the open did not recognise is still in the dictionary. Such options are logged
            // and the open carries on.
            const AVDictionaryEntry* t = nullptr;
            while ((t = lib::av_dict_get(format_opts, "", t, AV_DICT_IGNORE_SUFFIX)))
                engine::FFLogger()->Log(this, engine::llError, "Option %s not found, ignored.", t->key);
        }
    }
    if (err < 0) {
        // The library frees the context of a failed open.
        ic = nullptr;
        ReportError(engine::FormatAVError(is->filename, err), true);
        return -1;
    }
    // The context is not in the state yet, so fail() closes it here. Further down a plain return
    // is enough, because StreamRelease closes is->ic.
    if (is->abort_request) return fail(-1);

    is->ic = ic;
    FAVFormatContext = ic;
    if (Fgenpts) ic->flags |= AVFMT_FLAG_GENPTS;
    lib::av_format_inject_global_side_data(ic);
    // A data size its writer never set is read to the file's end, as a
    // conversion reads it.
    engine::ReadDataToEnd(ic);

    if (Ffind_stream_info) {
        FLastRead = lib::av_gettime_relative();
        {
            AVDictionary** found;
            {
                // The lock covers just the building of the per-stream options, not the event
                // handler or the probing, which can take long.
                std::lock_guard guard(FOptionsLock);
                found = engine::FindStreamInfoOptions(ic, FOptions->codec_opts());
            }
            // The stream count is taken before probing, because probing can add streams that the
            // option array has no entry for.
            const engine::TStreamInfoOptions opts(found, ic->nb_streams);
            if (is->abort_request) return -1;
            if (FTriggerEventInMainThread)
                engine::CallInMainThread([this] { DoBeforeFindStreamInfo(); });
            else
                DoBeforeFindStreamInfo();
            // Restarted so that the time spent in the event handler does not count towards the
            // read timeout.
            FLastRead = lib::av_gettime_relative();
            err = lib::avformat_find_stream_info(ic, opts.Get());
        }
        if (err < 0) {
            ReportError(is->filename + ": could not find codec parameters", true);
            return -1;
        }
        if (is->abort_request) return -1;
    }
    // Probing may have run into the end of a short input; a mark left behind would look like the
    // end to the reads that follow.
    ClearIOFlags(ic);

    // A negative setting means the choice is made here: seeking by bytes for formats whose
    // timestamps may jump, ogg excepted, and by time for the others.
    if (Fseek_by_bytes < 0) Fseek_by_bytes = (ic->iformat->flags & AVFMT_TS_DISCONT) && !FormatIs(ic, "ogg") ? 1 : 0;
    is->max_frame_duration = (ic->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
    is->IsImage2 = FormatIs(ic, "image2");
    is->IsDevice = FormatIs(ic, "vfwcap") || FormatIs(ic, "vfwcapture") || FormatIs(ic, "dshow");
    // An unknown start becomes 0 because ReportedTime subtracts this value; AV_NOPTS_VALUE would
    // push each reported time far off. An unknown duration becomes -1.
    is->StartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    is->FileDuration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;

    const int64_t start_time = Fstart_time;
    // The wanted start counts from the beginning of the content, so the input's own start is
    // added: 5000000 asked with an input starting at 1400000 seeks to 6400000 microseconds. If
    // that fails, playback goes on from where the input stands.
    if (start_time != AV_NOPTS_VALUE) {
        int64_t timestamp = start_time;
        if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
        FLastRead = lib::av_gettime_relative();
        if (lib::avformat_seek_file(ic, -1, INT64_MIN, timestamp, INT64_MAX, 0) < 0)
            engine::FFLogger()->Log(this, engine::llWarning, "%s: could not seek to position %0.3f",
                                    is->filename.c_str(), static_cast<double>(timestamp) / AV_TIME_BASE);
    }

    is->realtime = IsRealtime(ic);
    lib::av_dump_format(ic, 0, is->afilename.c_str(), 0);

    for (unsigned i = 0; i < ic->nb_streams; i++) {
        AVStream* st = ic->streams[i];
        const int type = st->codecpar->codec_type;
        // Streams start out discarded, so the demuxer may skip packets of those that are not
        // opened. StreamComponentClose puts a stream back into this condition.
        st->discard = AVDISCARD_ALL;
        if (type < 0 || type >= AVMEDIA_TYPE_NB) continue;
        // The index is shifted by one because AVMEDIA_TYPE_UNKNOWN is -1; video, type 0, has its
        // specifier at 1. The first stream that matches is kept.
        const std::string& specifier = Fwanted_stream_spec[type + 1];
        if (!specifier.empty() && st_index[type] == -1 &&
            lib::avformat_match_stream_specifier(ic, st, specifier.c_str()) > 0)
            st_index[type] = static_cast<int>(i);
    }
    for (int type = 0; type < AVMEDIA_TYPE_NB; type++) {
        const std::string& specifier = Fwanted_stream_spec[type + 1];
        if (!specifier.empty() && st_index[type] == -1) {
            engine::FFLogger()->Log(this, engine::llError, "Stream specifier %s does not match any %s stream",
                                    specifier.c_str(), engine::MediaTypeText(static_cast<AVMediaType>(type)));
            // An index that no stream can have makes av_find_best_stream fail for this type. Left
            // at -1, it would choose a stream automatically and ignore the specifier.
            st_index[type] = INT_MAX;
        }
    }
    if (!Fvideo_disable)
        st_index[AVMEDIA_TYPE_VIDEO] =
            lib::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, st_index[AVMEDIA_TYPE_VIDEO], -1, nullptr, 0);
    // The video stream is passed as the related one, so audio from the same program is preferred.
    // Subtitles relate to the audio in the same way, or to the video if there is no audio.
    if (!Faudio_disable)
        st_index[AVMEDIA_TYPE_AUDIO] = lib::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, st_index[AVMEDIA_TYPE_AUDIO],
                                                                st_index[AVMEDIA_TYPE_VIDEO], nullptr, 0);
    if (!Fvideo_disable && !Fsubtitle_disable)
        st_index[AVMEDIA_TYPE_SUBTITLE] = lib::av_find_best_stream(
            ic, AVMEDIA_TYPE_SUBTITLE, st_index[AVMEDIA_TYPE_SUBTITLE],
            st_index[AVMEDIA_TYPE_AUDIO] >= 0 ? st_index[AVMEDIA_TYPE_AUDIO] : st_index[AVMEDIA_TYPE_VIDEO], nullptr,
            0);

    is->show_mode = static_cast<int>(FShowMode.load());
    if (st_index[AVMEDIA_TYPE_VIDEO] >= 0) {
        AVStream* st = ic->streams[st_index[AVMEDIA_TYPE_VIDEO]];
        AVRational sar = lib::av_guess_sample_aspect_ratio(ic, st, nullptr);
        if (st->codecpar->width) SetDefaultWindowSize(st->codecpar->width, st->codecpar->height, sar);
    }

    if (st_index[AVMEDIA_TYPE_AUDIO] >= 0) StreamComponentOpen(is, st_index[AVMEDIA_TYPE_AUDIO]);
    int ret = -1;
    if (st_index[AVMEDIA_TYPE_VIDEO] >= 0) ret = StreamComponentOpen(is, st_index[AVMEDIA_TYPE_VIDEO]);
    // The automatic mode is settled by whether the video component opened: pictures if it did,
    // waves otherwise.
    if (is->show_mode == SHOW_MODE_AUTO) is->show_mode = ret >= 0 ? SHOW_MODE_VIDEO : SHOW_MODE_WAVES;
    if (st_index[AVMEDIA_TYPE_SUBTITLE] >= 0) StreamComponentOpen(is, st_index[AVMEDIA_TYPE_SUBTITLE]);

    // The results of the single opens are not decisive: one running audio or video stream is
    // enough to play. Subtitles alone are not.
    if (is->video_stream < 0 && is->audio_stream < 0) {
        std::string text;
        if (Faudio_disable && (Fvideo_disable || Fdisplay_disable))
            text = "There is not any stream to play while audio and video/display disabled at the same time.";
        else if (Faudio_disable)
            text = "There is no video stream to play while audio disabled.";
        else if (Fdisplay_disable)
            text = "There is no audio stream to play while display disabled.";
        else if (Fvideo_disable)
            text = "There is no audio stream to play while video disabled.";
        else
            text = "Failed to open file \"" + is->filename + "\" or configure filtergraph";
        {
            std::lock_guard guard(FErrLock);
            FLastErrMsg = text;
        }
        engine::FFLogger()->Log(this, engine::llFatal, text);
        return -1;
    }

    // A negative setting leaves the choice to the source. For a realtime one the value 1 switches
    // off the queue limit in ReadLoop, so packets keep being taken as they arrive.
    if (Finfinite_buffer < 0 && is->realtime) Finfinite_buffer = 1;

    FPictEvent->SetEvent();
    // A waiting opener polls this value and goes on as soon as it changes, so the streams must be
    // set up before it.
    is->FileOpened = FILE_OPENED;
    if (!is->wait_for_stream_opened) {
        FVideoState = is;
        StartPlay();
    }
    return 0;
}

// Ends the reading for a state, whether the open failed or the loop finished. It detaches the
// player from the input but leaves is->ic open, to be closed by StreamRelease. A non-zero ret also
// asks for the player to be closed.
void TFFBasePlayer::ReadCleanup(TVideoState* is, int ret) {
    if (is->FileOpened != FILE_OPENED) is->FileOpened = FILE_FAILED;
    // This value tells PlayerInterruptCallback that no read is under way, which turns the timeout
    // off.
    FLastRead = INT64_MAX;
    if (is->ic) {
        // The context lives on until the state is released; closing it then no longer calls back
        // into the player.
        is->ic->interrupt_callback.callback = nullptr;
        is->ic->interrupt_callback.opaque = nullptr;
    }
    TVideoState* expected = is;
    FVideoStateCB.compare_exchange_strong(expected, nullptr);
    // An exception is logged and goes no further, so the code below still reaches the store that a
    // waiting opener depends on.
    try {
        FDecoder->SetFileHandle(nullptr);
    } catch (const std::exception& e) {
        engine::FFLogger()->Log(this, engine::llError, "%s", e.what());
    }
    FAVFormatContext = nullptr;
    if (ret != 0) {
        RequestClose(is);
        plat::Sleep(10);
    }
    if (is->FileOpened == FILE_FAILED) {
        const int wait = is->wait_for_stream_opened;
        // Past this store a waiting opener frees the state; the fail thread
        // gets what it needs before.
        is->FileOpened = FILE_FAILED_DONE;
        new TFailThread(this, is, wait);
    }
}

// Body of the read thread: opens the input unless the opener did, then serves pauses, seeks and
// flushes and moves packets into the queues until abort_request is set or an error ends the loop.
// Each pass does the requests first, so they take effect before another packet is read.
void TFFBasePlayer::ReadLoop(TVideoState* is) {
    int ret = 0;
    AVPacket* pkt = nullptr;
    SDL_mutex* wait_mutex = lib::SDL_CreateMutex();
    if (!wait_mutex) {
        engine::FFLogger()->Log(this, engine::llFatal, "SDL_CreateMutex(): %s", lib::SDL_GetError());
        ret = AVERROR(ENOMEM);
    }
    if (ret == 0 && !is->open_in_caller_thread) ret = OpenFormat(is);
    if (ret == 0) {
        pkt = lib::av_packet_alloc();
        if (!pkt) ret = AVERROR(ENOMEM);
    }
    if (ret < 0) {
        ReadCleanup(is, ret);
        if (wait_mutex) lib::SDL_DestroyMutex(wait_mutex);
        return;
    }

    AVFormatContext* ic = is->ic;
    // After a seek or a flush request: the queued packets are stale.
    auto restartQueues = [&] {
        is->audio_frame_available = -1;
        if (is->audio_stream >= 0) {
            PacketQueueFlush(&is->audioq);
            PacketQueueStart(&is->audioq);
        }
        if (is->subtitle_stream >= 0) {
            PacketQueueFlush(&is->subtitleq);
            PacketQueueStart(&is->subtitleq);
        }
        if (is->video_stream >= 0) {
            // Cleared before the flush goes in: the decoder may take it at once.
            is->seek_flushed = 0;
            PacketQueueFlush(&is->videoq);
            PacketQueueStart(&is->videoq);
            // Reset so that whoever waits for a picture gets one from after the flush, not a
            // signal left from before it.
            FPictEvent->ResetEvent();
        }
    };
    bool broken = false;
    while (!is->abort_request) {
        // Passes a change of the pause state on once, for network inputs that can stop and resume
        // their sender.
        if (is->paused != is->last_paused) {
            is->last_paused = is->paused;
            if (is->paused)
                is->read_pause_return = lib::av_read_pause(ic);
            else
                lib::av_read_play(ic);
        }
        if (is->paused && (FormatIs(ic, "rtsp") || (ic->pb && ic->url && !std::strncmp(ic->url, "mmsh:", 5)))) {
            // Reading on would break the stream's connection.
            plat::Sleep(10);
            continue;
        }

        if (is->seek_req) {
            const int64_t seek_target = is->seek_pos;
            const int64_t seek_rel = is->seek_rel;
            // seek_rel bounds the landing point to the side of the old position that was asked
            // for. A jump of +10 s to 60000000 gives a minimum of 50000002, just past the start of
            // the jump; one of -10 s to the same target gives a maximum of 69999998. With 0 both
            // sides are open.
            const int64_t seek_min = seek_rel > 0 ? seek_target - seek_rel + 2 : INT64_MIN;
            const int64_t seek_max = seek_rel < 0 ? seek_target - seek_rel - 2 : INT64_MAX;
            const int flags = is->seek_flags;
            // Taken and reset in one step, so an exact time serves one seek and is not applied to
            // a later plain one.
            const double exact = is->seek_exact.exchange(NAN);
            FLastRead = lib::av_gettime_relative();
            int err = lib::avformat_seek_file(ic, -1, seek_min, seek_target, seek_max, flags);
            if (err < 0) {
                FLastRead = lib::av_gettime_relative();
                // The second try flips the direction flag, which helps where no key frame lies on
                // the side searched first.
                err = lib::avformat_seek_file(ic, -1, seek_min, seek_target, seek_max, flags ^ AVSEEK_FLAG_BACKWARD);
            }
            if (err < 0) {
                ReportError(is->filename + ": error while seeking", false);
                is->seek_paused = 0;
                // After a failed seek the queues are untouched and no new picture is due, so those
                // waiting in StreamSeek are released here.
                if (is->video_st) FPictEvent->SetEvent();
            } else {
                restartQueues();
                // The serials are the new ones now; the time goes first, as
                // the decoder threads read the serial first.
                is->exact_pts = exact;
                is->exact_video_serial = std::isnan(exact) ? -1 : is->videoq.serial.load();
                is->exact_audio_serial = std::isnan(exact) ? -1 : is->audioq.serial.load();
                // A byte position says nothing about time, so the external clock becomes unknown;
                // otherwise it is set to the target in seconds.
                if (flags & AVSEEK_FLAG_BYTE)
                    SetClock(&is->extclk, NAN, 0);
                else
                    SetClock(&is->extclk, static_cast<double>(seek_target) / AV_TIME_BASE, 0);
                // The seek has just emptied the queues, so a pending flush request is met as well.
                is->flush_req = 0;
            }
            is->IOEOFLog = 0;
            is->IOERRLog = 0;
            is->EndEventDone = 0;
            is->seek_done = 1;
            is->pictq_total_size = 0;
            // Releases the first wait in StreamSeek, on failure as on success.
            FSeekEvent->SetEvent();
            if (!is->video_st) FSeeking = false;
            // StreamSeek turns requests away while this is set, so the target, range and flags
            // stay unchanged until they have been used.
            is->seek_req = 0;
            is->queue_attachments_req = 1;
            is->eof = 0;
        } else if (is->flush_req) {
            restartQueues();
            SetClock(&is->extclk, static_cast<double>(AV_NOPTS_VALUE), 0);
            is->flush_req = 0;
            is->seek_done = 1;
        }

        // An attached picture, such as cover art, is a single packet held by the stream. It is
        // queued on request, again after each seek as the flush removed it, and the null packet
        // behind it makes the decoder give the picture out.
        if (is->queue_attachments_req) {
            AVStream* vst = is->video_st;
            if (vst && (vst->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                ret = lib::av_packet_ref(pkt, &vst->attached_pic);
                if (ret < 0) {
                    // Marks the one way out of the loop that keeps its error code, so that
                    // ReadCleanup asks for the player to be closed.
                    broken = true;
                    break;
                }
                PacketQueuePut(&is->videoq, pkt);
                PacketQueuePutNullPacket(&is->videoq, is->video_stream);
            }
            is->queue_attachments_req = 0;
        }

        // Reading pauses above 15728640 queued bytes in total, or once each stream has enough. A
        // stream that is not open counts as having enough. The wait is short, so aborts and seeks
        // are still noticed.
        if (Finfinite_buffer < 1 && (is->audioq.size + is->videoq.size + is->subtitleq.size > MAX_QUEUE_SIZE ||
                                     (StreamHasEnoughPackets(is->audio_st, is->audio_stream, &is->audioq) &&
                                      StreamHasEnoughPackets(is->video_st, is->video_stream, &is->videoq) &&
                                      StreamHasEnoughPackets(is->subtitle_st, is->subtitle_stream, &is->subtitleq)))) {
            WaitOn(is->continue_read_thread, wait_mutex, 10);
            continue;
        }

        // Playback has ended when each open decoder has finished the current serial and its frame
        // queue is empty. Comparing serials keeps a finish from before a seek from counting.
        // EndEventDone lets this happen once until a seek clears it.
        if (!is->paused && !is->IsDevice && !is->EndEventDone &&
            (!is->audio_st || (is->auddec.finished == is->audioq.serial && FrameQueueNbRemaining(&is->sampq) == 0)) &&
            (!is->video_st || (is->viddec.finished == is->videoq.serial && FrameQueueNbRemaining(&is->pictq) == 0))) {
            is->EndEventDone = 1;
            SetPlayState(psEnd);
            if (FRepeatType != rtEnd) DoRepeat();
        }

        is->Reading = 1;
        FLastRead = lib::av_gettime_relative();
        int err = lib::av_read_frame(ic, pkt);
        // Checked before the result, since an abort makes the read itself return early through the
        // interrupt callback.
        if (is->abort_request) {
            lib::av_packet_unref(pkt);
            is->Reading = 0;
            break;
        }
        is->Reading = 0;

        if (err < 0) {
            // Waiters for a picture stop waiting once none can come: while
            // packets wait for the decoder, the pictures are on their way.
            if (is->video_st && is->videoq.nb_packets == 0) FPictEvent->SetEvent();
            bool at_end = false;
            if (err == AVERROR_EOF || err == AVERROR(EPIPE)) {
                at_end = true;
            } else if (err == AVERROR(EAGAIN) || (ic->pb && ic->pb->error == AVERROR(EAGAIN))) {
                // No data at the moment is not the end: the marks are cleared and the read is
                // tried again after a pause.
                plat::Sleep(10);
                ClearIOFlags(ic);
            } else if (ic->pb && lib::avio_feof(ic->pb)) {
                // FCheckIOEOF decides whether the end of the I/O counts as the end of the file. If
                // not, the marks are cleared and reading is tried again, which lets a file that is
                // still growing play on.
                if (FCheckIOEOF)
                    at_end = true;
                else
                    ClearIOFlags(ic);
            } else {
                if (!is->IsImage2 && !is->IOERRLog) {
                    is->IOERRLog = 1;
                    ReportError(engine::FormatAVError("error while reading file " + is->filename, err), false);
                }
                if (FNegativeOneAsEOF && err == -1) at_end = true;
            }
            if (at_end) {
                // One null packet per open stream makes its decoder hand out the frames it still
                // holds. eof keeps later passes from queuing more until a read succeeds or a seek
                // is made.
                if (!is->eof) {
                    if (is->video_stream >= 0) PacketQueuePutNullPacket(&is->videoq, is->video_stream);
                    if (is->audio_stream >= 0) PacketQueuePutNullPacket(&is->audioq, is->audio_stream);
                    if (is->subtitle_stream >= 0) PacketQueuePutNullPacket(&is->subtitleq, is->subtitle_stream);
                    is->eof = 1;
                }
                // Once the last audio packet has been taken, waiters on the sample queue are woken
                // so that they can see the end mark.
                if (is->audio_st && is->audioq.nb_packets == 0) {
                    is->audioq.eof = 1;
                    FrameQueueSignal(&is->sampq);
                }
                if (!is->IsImage2 && !is->IOEOFLog) {
                    is->IOEOFLog = 1;
                    engine::FFLogger()->Log(this, engine::llInfo, "reach end of file: %s", is->filename.c_str());
                }
                // Cleared so that reaching the end is not taken for an I/O error by the check
                // below.
                if (ic->pb) ic->pb->error = 0;
            }
            if (ic->pb && ic->pb->error) {
                if (FCheckIOERR) break;
                ClearIOFlags(ic);
            }
            // The thread stays alive at the end of the file and keeps trying, so a later seek can
            // carry on from here.
            WaitOn(is->continue_read_thread, wait_mutex, 10);
            continue;
        }

        is->eof = 0;
        AVStream* vst = is->video_st;
        // Packets of an attached picture are dropped here because the request above queues that
        // picture. Packets of streams that are not open are dropped too.
        if (pkt->stream_index == is->audio_stream)
            PacketQueuePut(&is->audioq, pkt);
        else if (pkt->stream_index == is->video_stream && vst && !(vst->disposition & AV_DISPOSITION_ATTACHED_PIC))
            PacketQueuePut(&is->videoq, pkt);
        else if (pkt->stream_index == is->subtitle_stream)
            PacketQueuePut(&is->subtitleq, pkt);
        else
            lib::av_packet_unref(pkt);
    }
    // Every other way out of the loop counts as a normal end, and with 0 ReadCleanup does not
    // request a close.
    if (!broken) {
        is->seek_paused = 0;
        ret = 0;
    }
    FLastRead = INT64_MAX;
    lib::av_packet_free(&pkt);
    ReadCleanup(is, ret);
    lib::SDL_DestroyMutex(wait_mutex);
}

} // namespace media
