// Opening output files and creating their streams: one output's option string
// becomes a container context, one output-stream record per mapped or chosen
// source, the simple filter graphs between them and an opened file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_logger.h"
#include "engine/ffmpeg_opt.h"
#include "platform/rtl/files.h"

namespace engine {

namespace {

// The default prefix of two-pass log files.
constexpr const char* DefaultPassLogPrefix = "zerivodaz2evav";
// Extradata given to libavcodec must be followed by zeroed padding, because its readers may run
// past the end. OpenOutputFile allocates and clears this many bytes after each attachment's
// content.
constexpr int32_t AttachmentPadding = 64;

// Deletes the file of a failed or abandoned output while it is still empty,
// but only when this engine made it: a file the user had is left alone.
void DeleteEmptyCreatedFile(const AVFormatContext* ACtx, bool ACreated) {
    if (!ACreated || !ACtx || !ACtx->url) return;
    const std::string path = LocalPath(ACtx->url);
    if (path.empty()) return;
    std::error_code error;
    // The error_code overloads keep these calls from throwing, which matters because the
    // TOutputFile destructor gets here. A failing file_size gives the largest possible value, not
    // 0, so a file that cannot be measured is kept.
    if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) == 0 && !error)
        std::filesystem::remove(path, error);
}

// The order matters: the I/O context is closed first because avformat_free_context does not close
// it, then the empty file is looked up through ctx->url, and only then is the context that holds
// that url freed. Formats flagged AVFMT_NOFILE do their own I/O, so pb is not touched for them.
// The caller's pointer ends up null, so a second call does nothing.
void CloseOutputContext(AVFormatContext*& ACtx, bool ACreated) {
    if (!ACtx) return;
    if (ACtx->oformat && !(ACtx->oformat->flags & AVFMT_NOFILE) && ACtx->pb) lib::avio_closep(&ACtx->pb);
    DeleteEmptyCreatedFile(ACtx, ACreated);
    lib::avformat_free_context(ACtx);
    ACtx = nullptr;
}

// Compares device and inode instead of names, so another spelling, a symbolic link or a hard link
// to the same file counts as the same. A path that cannot be looked up counts as different.
bool SameLocalFile(const std::string& APath, const struct stat& AStat) {
    struct stat other {};
    return ::stat(APath.c_str(), &other) == 0 && other.st_dev == AStat.st_dev && other.st_ino == AStat.st_ino;
}

// The file a temporary output is renamed over: the path itself, or what a
// link at that path points to (the link stays a link). Empty when the output
// must be written in place: an existing device, pipe or folder, or a path
// that cannot be looked at.
std::string ReplaceableTarget(const std::string& APath) {
    struct stat st {};
    // Only ENOENT means the name is still free, and then the path itself is the target. Any other
    // error, such as EACCES on a folder along the way, gives the empty string, and
    // OpenOutputTargets then opens the path directly.
    if (::stat(APath.c_str(), &st) != 0) return errno == ENOENT ? APath : std::string();
    if (!S_ISREG(st.st_mode)) return std::string();
    struct stat link {};
    // The link is resolved so that the temporary file lands beside the real file and the rename
    // replaces that one. With /out/a.mp4 linked to /disk/b.mp4 the result is /disk/b.mp4.
    if (::lstat(APath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = ::realpath(APath.c_str(), nullptr);
        if (!resolved) return std::string();
        std::string result = resolved;
        // realpath allocated this buffer with malloc, so it goes back through free and not through
        // av_free.
        std::free(resolved);
        return result;
    }
    return APath;
}

// Makes a new empty file beside ATarget under a name of its own, exclusively
// and with the permissions any new file gets. Empty on failure, errno set.
std::string CreateTemporaryBeside(const std::string& ATarget) {
    // The folder is the target's own because rename only works within one filesystem. For
    // /v/clip.mp4 the name takes the form /v/.clip.part-XXXXXX.mp4, a hidden file that keeps the
    // extension.
    const std::filesystem::path target(ATarget);
    const std::string folder = target.parent_path().string();
    std::string stem = target.stem().string();
    std::string ext = target.extension().string();
    if (ext.size() > 32) ext.clear();
    // One name component holds at most NAME_MAX bytes; the stem gives way.
    constexpr size_t Fixed = 1 + 6 + 6; // ".", ".part-", six random letters
    // With NAME_MAX at 255 and the extension ".mp4" this leaves 255 - 13 - 4 = 238 bytes for the
    // stem. The test before the subtraction keeps the unsigned value from wrapping round.
    const size_t room = NAME_MAX > Fixed + ext.size() ? NAME_MAX - Fixed - ext.size() : 0;
    stem = CutAtCharacter(stem, room);
    std::string path;
    const int fd = plat::CreateUniqueFile(folder, "." + stem + ".part-", ext, path, 6, 0666);
    if (fd < 0) return std::string();
    ::close(fd);
    // Only the name is handed on. The empty file stays on disk to hold that name until avio_open2
    // reopens it in OpenOutputTargets.
    return path;
}

} // namespace

// Turns a finished temporary file into the real output: flush, collect errors, close, then rename
// over the target. Until the rename the target keeps its old content, and any failure before it
// leaves the target untouched. Outputs without a temporary path return 0 at once with their I/O
// context still open, and CloseOutputContext closes that later.
int CommitOutputFile(TOutputFile& AFile, std::string& AError) {
    if (AFile.temp_path.empty() || !AFile.ctx) return 0;
    int ret = 0;
    if (AFile.ctx->pb) {
        // Data may still sit in the buffer, so the flush has to come before the error is read;
        // otherwise a full disk on the last block would go unnoticed. The error must also be read
        // before avio_closep frees the context that holds it.
        lib::avio_flush(AFile.ctx->pb);
        ret = AFile.ctx->pb->error;
        const int closed = lib::avio_closep(&AFile.ctx->pb);
        // The file is closed even after a failed flush, but the first error is the one reported.
        if (ret >= 0) ret = closed;
    }
    // The rename happens only when every byte was accepted and the close succeeded. It replaces an
    // existing target in one step, so a reader sees either the old file or the complete new one.
    if (ret >= 0 && std::rename(AFile.temp_path.c_str(), AFile.target_path.c_str()) != 0) ret = AVERROR(errno);
    if (ret < 0) {
        // The temporary file goes with the record; the target stays as it was.
        AError = FormatAVError(DecodeFileName(AFile.url.c_str()), ret);
        return ret;
    }
    // Clearing the path tells the TOutputFile destructor that nothing is left to delete. If it
    // stayed set, the destructor would unlink a name that no longer belongs to this output.
    AFile.temp_path.clear();
    return 0;
}

// The second half of opening. OpenOutputFile only checks the outputs and marks them with
// open_pending; here the files are really created and opened. The first failure ends the loop and
// returns its code, with later outputs still pending.
int TCustomFFmpegOpt::OpenOutputTargets() {
    for (const auto& file : Foutput_files) {
        TOutputFile& of = *file;
        if (!of.open_pending || !of.ctx) continue;
        // Cleared before the attempt, so a repeated call does not open the same output twice, nor
        // try a failed one again.
        of.open_pending = false;
        AVFormatContext* oc = of.ctx;
        const std::string name = DecodeFileName(of.url.c_str());
        auto fail = [&](int ACode) {
            FLastErrMsg = FormatAVError(name, ACode);
            FFLogger()->Log(this, llError, FLastErrMsg);
            return ACode;
        };
        const std::string& path = of.local_path;
        // A file that came while the task waited is not written over either.
        struct stat outputStat {};
        const bool exists = !path.empty() && ::stat(path.c_str(), &outputStat) == 0;
        // A file that was already there during setup passed or failed the overwrite rule in
        // OpenOutputFile. Only one that appeared since then is judged here, which is why
        // path_existed is compared as well.
        if (exists && !of.path_existed && Fno_file_overwrite) {
            FLastErrMsg = FormatOptionText("File '%s' already exists. Exiting.", name.c_str());
            FFLogger()->Log(this, llError, FLastErrMsg);
            return AVERROR_EXIT;
        }
        // The original url stays in use for outputs without a local path and for those
        // ReplaceableTarget wants written in place, such as devices and pipes.
        std::string openName = of.url;
        if (!path.empty()) {
            const std::string target = ReplaceableTarget(path);
            if (!target.empty()) {
                const std::string temp = CreateTemporaryBeside(target);
                if (temp.empty()) return fail(AVERROR(errno));
                {
                    // The list is also read by TemporaryOutputs, which takes the same lock.
                    std::lock_guard guard(FTemporaryLock);
                    FTemporaryOutputs.push_back(temp);
                }
                // From here on the record is responsible for the temporary file: its destructor
                // unlinks it unless CommitOutputFile succeeds, and that covers the failing returns
                // below too.
                of.temp_path = temp;
                of.target_path = target;
                // The "file:" prefix makes libavformat take the rest as a plain path, so a colon
                // in a file name is not read as the end of a protocol name.
                openName = "file:" + temp;
                // Muxers that read their output back (mp4's faststart) go by
                // the container's url.
                char* url = lib::av_strdup(openName.c_str());
                // The copy is made before the old url is freed, so a failed allocation leaves the
                // context with a valid one. It has to come from libavutil's allocator because
                // avformat_free_context frees it. The user's own name lives on in of.url, which
                // messages use.
                if (!url) return fail(AVERROR(ENOMEM));
                lib::av_free(oc->url);
                oc->url = url;
            }
        }
        FLastWrite = lib::av_gettime_relative();
        // Options the protocol recognises are taken out of of.opts; the others remain in the
        // dictionary.
        const int ret = lib::avio_open2(&oc->pb, openName.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, &of.opts);
        if (ret < 0) return fail(ret);
        // Marks only a local file that was written in place and was not there before, so that
        // CloseOutputContext may remove it if it is still empty. Temporary files are excluded
        // because the destructor deletes them by temp_path whatever their size.
        of.file_created = !path.empty() && !exists && of.temp_path.empty();
    }
    return 0;
}

// Returns a copy, so the caller can go through it without holding the lock. CommitOutputFile does
// not take entries out, so a listed path may already have been renamed away.
std::vector<std::string> TCustomFFmpegOpt::TemporaryOutputs() const {
    std::lock_guard guard(FTemporaryLock);
    return FTemporaryOutputs;
}

// Records -------------------------------------------------------------------------------

TOutputStream::~TOutputStream() {
    if (!lib::av_free) return; // the libraries were never loaded: nothing can be set
    if (bsf_ctx) lib::av_bsf_free(&bsf_ctx);
    if (filtered_frame) lib::av_frame_free(&filtered_frame);
    if (last_frame) lib::av_frame_free(&last_frame);
    if (encoder_opts) lib::av_dict_free(&encoder_opts);
    if (forced_kf_pts) lib::av_freep(&forced_kf_pts);
    if (forced_keyframes_pexpr) {
        lib::av_expr_free(forced_keyframes_pexpr);
        forced_keyframes_pexpr = nullptr;
    }
    if (sws_dict) lib::av_dict_free(&sws_dict);
    if (swr_opts) lib::av_dict_free(&swr_opts);
    if (enc_ctx) {
        // The statistics text of a second pass is ours, not the context's.
        if (enc_ctx->stats_in) lib::av_freep(&enc_ctx->stats_in);
        lib::avcodec_free_context(&enc_ctx);
    }
    if (ref_par) lib::avcodec_parameters_free(&ref_par);
    if (muxing_queue) {
        // The queue holds packet pointers; each one is ours.
        while (lib::av_fifo_size(muxing_queue) >= static_cast<int>(sizeof(AVPacket*))) {
            AVPacket* packet = nullptr;
            lib::av_fifo_generic_read(muxing_queue, &packet, sizeof packet, nullptr);
            lib::av_packet_free(&packet);
        }
        lib::av_fifo_freep(&muxing_queue);
    }
    if (logfile) {
        std::fclose(logfile);
        logfile = nullptr;
    }
}

// The context goes first, so the temporary file is closed before it is unlinked. A context that
// the record does not own is left alone. The library function pointers are tested because the
// record may be destroyed when the libraries are not loaded, while the unlink needs none of them.
TOutputFile::~TOutputFile() {
    if (ctx && owns_ctx && lib::avformat_free_context) CloseOutputContext(ctx, file_created);
    // Never completed: the target keeps what it had.
    if (!temp_path.empty()) ::unlink(temp_path.c_str());
    if (opts && lib::av_dict_free) lib::av_dict_free(&opts);
}

// Reads a file or url through libavformat into a growing buffer, so the size need not be known
// beforehand. On success the caller owns the text and frees it with av_free; when opening fails
// the reason is logged and null comes back.
char* ReadWholeFile(const char* AFileName) {
    AVIOContext* file = nullptr;
    if (lib::avio_open(&file, AFileName, AVIO_FLAG_READ) < 0) {
        FFLogger()->Log(nullptr, llError, "Error opening file %s.", AFileName);
        return nullptr;
    }
    AVIOContext* buffer = nullptr;
    if (lib::avio_open_dyn_buf(&buffer) < 0) {
        FFLogger()->Log(nullptr, llError, std::string("avio_open_dyn_buf() failed"));
        lib::avio_closep(&file);
        return nullptr;
    }
    unsigned char block[1024];
    int read;
    while ((read = lib::avio_read(file, block, sizeof block)) > 0)
        lib::avio_write(buffer, block, read);
    // This zero byte ends the text, because the callers use the buffer as a C string and get no
    // length.
    lib::avio_w8(buffer, 0);
    lib::avio_closep(&file);
    uint8_t* data = nullptr;
    if (lib::avio_close_dyn_buf(buffer, &data) < 0) return nullptr;
    return reinterpret_cast<char*>(data);
}

// Output streams -------------------------------------------------------------------------

int TCustomFFmpegOpt::ChooseEncoder(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                    TOutputStream* AStream) {
    // Three ways lead to a codec for video, audio and subtitles: no name given takes the
    // container's default, "copy" passes packets through, and any other name is looked up as an
    // encoder. All other types are copied. After a successful return encoding_needed is the
    // opposite of stream_copy.
    AVStream* st = AStream->st;
    const AVMediaType type = st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) {
        const char* name = nullptr;
        MatchPerStreamOpt(AContext.codec_names, AFormatContext, st, name);
        if (!name) {
            // The guess goes by container and file name, because some muxers, such as the image
            // one, choose the codec by extension. Without a default codec the encoder lookup finds
            // nothing and the error below is reported.
            st->codecpar->codec_id =
                lib::av_guess_codec(AFormatContext->oformat, nullptr, AFormatContext->url, nullptr, type);
            AStream->enc = lib::avcodec_find_encoder(st->codecpar->codec_id);
            if (!AStream->enc) {
                FFLogger()->Log(this, llFatal,
                                "Automatic encoder selection failed for output stream #%d:%d. Default encoder for "
                                "format %s (codec %s) is probably disabled. Please choose an encoder manually.",
                                AStream->file_index, AStream->index, AFormatContext->oformat->name,
                                lib::avcodec_get_name(st->codecpar->codec_id));
                // NewOutputStream turns this code into a fatal error, so no stream goes on without
                // a decision.
                return AVERROR_ENCODER_NOT_FOUND;
            }
        } else if (std::strcmp(name, "copy") == 0) {
            AStream->stream_copy = 1;
        } else {
            AStream->enc = FindCodec(name, type, true);
            st->codecpar->codec_id = AStream->enc->id;
        }
        AStream->encoding_needed = !AStream->stream_copy;
    } else {
        AStream->stream_copy = 1;
        AStream->encoding_needed = 0;
    }
    return 0;
}

// The common part of all the stream makers: it adds the container stream and its record, settles
// the encoder and applies the options that suit any type. Each target variable gets its default
// before its MatchPerStreamOpt call, so a stream without a matching option keeps that default. The
// code after each FatalError relies on that call not returning.
TOutputStream* TCustomFFmpegOpt::NewOutputStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                                 AVMediaType AType, int ASourceIndex) {
    TFileOptionsContext* o = &AContext;
    AVFormatContext* oc = AFormatContext;
    AVStream* st = lib::avformat_new_stream(oc, nullptr);
    if (!st) FatalError("Could not alloc stream.");
    // nb_streams already counts the new stream, so the first one of a container gets index 0.
    const int idx = static_cast<int>(oc->nb_streams) - 1;
    // Ids are assigned by position in the output. Streams beyond the end of the list keep the id
    // libavformat gives them.
    if (idx < static_cast<int>(o->streamid_map.size())) st->id = o->streamid_map[static_cast<size_t>(idx)];

    try {
        Foutput_streams.push_back(std::make_unique<TOutputStream>());
    } catch (const std::bad_alloc&) {
        FatalError("av_mallocz() failed");
    }
    TOutputStream* ost = Foutput_streams.back().get();
    // OpenOutputFile adds the file record before any stream is made, so the last record is the
    // current output. With two records the index is 1.
    ost->file_index = static_cast<int32_t>(Foutput_files.size()) - 1;
    ost->index = idx;
    ost->st = st;
    ost->forced_kf_ref_pts = AV_NOPTS_VALUE;
    // The type has to be set before ChooseEncoder and before any option is matched, because stream
    // specifiers such as "v" or "a" are compared with codecpar.
    st->codecpar->codec_type = AType;

    if (ChooseEncoder(AContext, oc, ost) < 0)
        FatalErrorFmt("Error selecting an encoder for stream %d:%d", ost->file_index, ost->index);

    // For a copied stream enc is null and the context holds general defaults only, which is why
    // its type is set by hand on the next line.
    ost->enc_ctx = lib::avcodec_alloc_context3(ost->enc);
    if (!ost->enc_ctx) FatalError("Error allocating the encoding context.");
    ost->enc_ctx->codec_type = AType;
    ost->ref_par = lib::avcodec_parameters_alloc();
    if (!ost->ref_par) FatalError("Error allocating the encoding parameters.");

    try {
        // The dictionary belongs to this stream and is freed with its record. OpenOutputFile later
        // compares the dictionaries of all streams with the group's options to find those that no
        // stream took.
        ost->encoder_opts =
            CodecOptionsForStream(o->group->codec_opts, ost->enc ? ost->enc->id : AV_CODEC_ID_NONE, oc, st, ost->enc);
    } catch (const FFmpegException&) {
        // This is already the engine's own error, so it passes on unchanged and is not wrapped by
        // the handler below.
        throw;
    } catch (const plat::Exception& e) {
        FatalError(e.what());
    }
    if (o->bitexact) ost->enc_ctx->flags |= AV_CODEC_FLAG_BITEXACT;

    const char* timeBase = nullptr;
    MatchPerStreamOpt(o->time_bases, oc, st, timeBase);
    if (timeBase) {
        AVRational q;
        // Both parts must be above zero, since a time base is the length of one tick. "1:90000"
        // gives 1/90000 of a second.
        if (lib::av_parse_ratio(&q, timeBase, INT_MAX, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
            FatalErrorFmt("Invalid time base: %s", timeBase);
        st->time_base = q;
    }
    timeBase = nullptr;
    MatchPerStreamOpt(o->enc_time_bases, oc, st, timeBase);
    if (timeBase) {
        AVRational q;
        // Here only the denominator is checked. Zero and negative numerators, which the container
        // time base above refuses, are accepted and stored in enc_timebase.
        if (lib::av_parse_ratio(&q, timeBase, INT_MAX, 0, nullptr) < 0 || q.den <= 0)
            FatalErrorFmt("Invalid time base: %s", timeBase);
        ost->enc_timebase = q;
    }

    // The largest value stands for no limit on the number of frames.
    ost->max_frames = INT64_MAX;
    MatchPerStreamOpt(o->max_frames, oc, st, ost->max_frames);
    // This loop only warns; the limit itself was applied by the match above. The break keeps it to
    // one warning per stream.
    for (const TSpecifierOpt<int64_t>& entry : o->max_frames) {
        if (entry.specifier.empty() && AType != AVMEDIA_TYPE_VIDEO) {
            FFLogger()->Log(
                this, llWarning,
                std::string("Applying unspecific -frames to non video streams, maybe you meant -vframes ?"));
            break;
        }
    }

    ost->copy_prior_start = -1;
    MatchPerStreamOpt(o->copy_prior_start, oc, st, ost->copy_prior_start);

    const char* bsfs = nullptr;
    MatchPerStreamOpt(o->bitstream_filters, oc, st, bsfs);
    // An empty string leaves bsf_ctx null. Otherwise the text is a comma-separated chain that
    // becomes a single filter context, which the destructor frees.
    if (bsfs && *bsfs) {
        const int ret = lib::av_bsf_list_parse_str(bsfs, &ost->bsf_ctx);
        if (ret < 0)
            FatalErrorFmt("Error parsing bitstream filter sequence \"%s\": %s", bsfs, FormatAVError(ret).c_str());
    }

    const char* codecTag = nullptr;
    MatchPerStreamOpt(o->codec_tags, oc, st, codecTag);
    if (codecTag) {
        const uint32_t tag = CodecTagFromText(codecTag);
        ost->enc_ctx->codec_tag = tag;
        st->codecpar->codec_tag = tag;
    }

    double qscale = -1.0;
    MatchPerStreamOpt(o->qscale, oc, st, qscale);
    // The start value of -1 means not given, because 0 is a valid quality. FF_QP2LAMBDA is 118, so
    // a qscale of 5 becomes a global quality of 590.
    if (qscale >= 0) {
        ost->enc_ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ost->enc_ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * qscale);
    }

    const char* disposition = nullptr;
    MatchPerStreamOpt(o->disposition, oc, st, disposition);
    if (disposition) ost->disposition = disposition;

    ost->max_muxing_queue_size = 128;
    MatchPerStreamOpt(o->max_muxing_queue_size, oc, st, ost->max_muxing_queue_size);
    // The option counts packets, while the field is kept in multiples of PacketRecordSize.
    // Multiplying after the match scales both the default of 128 and a number given by the user.
    ost->max_muxing_queue_size *= PacketRecordSize;
    ost->muxing_queue_data_threshold = MuxingQueueDataThreshold;
    MatchPerStreamOpt(o->muxing_queue_data_threshold, oc, st, ost->muxing_queue_data_threshold);

    // Containers with this flag, such as mp4, keep the codec headers once in the file header. The
    // encoder has to know before it is opened, so that it puts them into extradata.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) ost->enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // The group's options are shared by all streams of the output. Each stream gets its own
    // copies, which it may change and which its destructor frees.
    lib::av_dict_copy(&ost->sws_dict, o->group->sws_dict, 0);
    lib::av_dict_copy(&ost->swr_opts, o->group->swr_opts, 0);
    // Codecs with exactly 24 bits, such as pcm_s24le, are fed 32-bit samples. This tells the
    // resampler how many of those bits count.
    if (ost->enc && lib::av_get_exact_bits_per_sample(ost->enc->id) == 24)
        lib::av_dict_set(&ost->swr_opts, "output_sample_bits", "24", 0);

    ost->source_index = ASourceIndex;
    // A negative index means that the stream has no single input behind it, as with attachments
    // read from a file. For the others the input is switched on here: its own discard mark is
    // cleared and the demuxer gets back the level the user asked for.
    if (ASourceIndex >= 0) {
        TInputStream* ist = Finput_streams.at(static_cast<size_t>(ASourceIndex)).get();
        ost->sync_ist = ist;
        ist->discard = 0;
        ist->st->discard = static_cast<AVDiscard>(ist->user_set_discard);
    }

    ost->last_mux_dts = AV_NOPTS_VALUE;
    // The queue starts with room for eight packet pointers. It must hold pointers and not packets,
    // because the destructor reads it back that way.
    ost->muxing_queue = lib::av_fifo_alloc(8 * sizeof(AVPacket*));
    if (!ost->muxing_queue) FatalError("Failed to malloc ost.muxing_queue.");
    return ost;
}

// Picks the text of a stream's simple filter graph: the script's content, the filter option, or a
// filter that passes everything through unchanged. The result is therefore not left blank merely
// because no filter was asked for. Giving both options is an error, since neither would take
// precedence.
std::string TCustomFFmpegOpt::GetOutputStreamFilters(TFileOptionsContext&, AVFormatContext*, TOutputStream* AStream) {
    if (!AStream->filters.empty() && !AStream->filters_script.empty())
        FatalErrorFmt("Both -filter and -filter_script set for output stream #%d:%d.",
                      static_cast<int>(Foutput_files.size()), AStream->index);
    if (!AStream->filters_script.empty()) {
        char* text = ReadWholeFile(AStream->filters_script.c_str());
        // ReadWholeFile has already logged why the script could not be read.
        if (!text) FatalError("get_ost_filters() failed");
        std::string result = text;
        lib::av_free(text);
        return result;
    }
    if (!AStream->filters.empty()) return AStream->filters;
    return AStream->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "null" : "anull";
}

// Must run before CheckStreamcopyFilters and GetOutputStreamFilters, which both read the two
// fields set here. It is called for copied streams too, so that a filter on them can be refused.
// The text is reset between the two matches, or a script's name would also be stored as a filter
// graph.
void TCustomFFmpegOpt::MatchStreamFilters(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                          TOutputStream* AStream) {
    const char* text = nullptr;
    MatchPerStreamOpt(AContext.filter_scripts, AFormatContext, AStream->st, text);
    if (text) AStream->filters_script = text;
    text = nullptr;
    MatchPerStreamOpt(AContext.filters, AFormatContext, AStream->st, text);
    if (text) AStream->filters = text;
}

// Copied packets are not decoded, so there are no frames a filter could work on. Stopping with an
// error keeps the user's filter from being dropped without a word. When both options are set, the
// message names the filter graph.
void TCustomFFmpegOpt::CheckStreamcopyFilters(TFileOptionsContext&, AVFormatContext*, TOutputStream* AStream,
                                              AVMediaType AType) {
    if (AStream->filters.empty() && AStream->filters_script.empty()) return;
    const bool onlyScript = AStream->filters.empty();
    FatalErrorFmt("%s \"%s\" was defined for %s output stream %d:%d but codec copy was selected.\r\n"
                  "Filtering and streamcopy cannot be used together.",
                  onlyScript ? "Filtergraph script" : "Filtergraph",
                  onlyScript ? AStream->filters_script.c_str() : AStream->filters.c_str(),
                  lib::av_get_media_type_string(AType), AStream->file_index, AStream->index);
}

// Fills exactly 64 values, so ADest must have room for that many. The loop ends at index 63 before
// it looks for another comma, and text after the last value is ignored. Too few values are an
// error: "1,2,3" stores three numbers, finds no comma after the third and reports coefficient 2.
void TCustomFFmpegOpt::ParseMatrixCoeffs(uint16_t* ADest, const char* AText) {
    const char* p = AText;
    for (int i = 0;; ++i) {
        ADest[i] = static_cast<uint16_t>(std::atoi(p));
        if (i == 63) break;
        p = std::strchr(p, ',');
        if (!p) FatalErrorFmt("Syntax error in matrix \"%s\" at coeff %d", AText, i);
        ++p;
    }
}

// Builds on NewOutputStream and adds the video options. Frame rate and aspect ratio are read
// before the branch for copied streams because they apply to those too; everything after that
// branch concerns encoding only.
TOutputStream* TCustomFFmpegOpt::NewVideoStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                                int ASourceIndex) {
    TFileOptionsContext* o = &AContext;
    AVFormatContext* oc = AFormatContext;
    TOutputStream* ost = NewOutputStream(AContext, oc, AVMEDIA_TYPE_VIDEO, ASourceIndex);
    AVStream* st = ost->st;
    AVCodecContext* video_enc = ost->enc_ctx;

    const char* frameRate = nullptr;
    MatchPerStreamOpt(o->frame_rates, oc, st, frameRate);
    if (frameRate && lib::av_parse_video_rate(&ost->frame_rate, frameRate) < 0)
        FatalErrorFmt("Invalid framerate value: %s", frameRate);
    // Passing timestamps through unchanged works against a fixed frame rate. This is only logged,
    // and the setup goes on.
    if (frameRate && Fvideo_sync_method == VSYNC_PASSTHROUGH)
        FFLogger()->Log(this, llError, std::string("Using -vsync 0 and -r can produce invalid output files"));

    const char* aspect = nullptr;
    MatchPerStreamOpt(o->frame_aspect_ratios, oc, st, aspect);
    if (aspect) {
        AVRational q;
        // The 255 limits both terms of the ratio. "16:9" gives 16/9, while a zero or negative term
        // is refused.
        if (lib::av_parse_ratio(&q, aspect, 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
            FatalErrorFmt("Invalid aspect ratio: %s", aspect);
        ost->frame_aspect_ratio = q;
    }

    MatchStreamFilters(AContext, oc, ost);

    // A copied stream ends here with avfilter left empty, because it gets no filter graph.
    if (ost->stream_copy) {
        MatchPerStreamOpt(o->copy_initial_nonkeyframes, oc, st, ost->copy_initial_nonkeyframes);
        CheckStreamcopyFilters(AContext, oc, ost, AVMEDIA_TYPE_VIDEO);
        return ost;
    }

    const char* frameSize = nullptr;
    MatchPerStreamOpt(o->frame_sizes, oc, st, frameSize);
    if (frameSize && lib::av_parse_video_size(&video_enc->width, &video_enc->height, frameSize) < 0)
        FatalErrorFmt("Invalid frame size: %s.", frameSize);
    video_enc->bits_per_raw_sample = Fframe_bits_per_raw_sample;

    const char* pixFmt = nullptr;
    MatchPerStreamOpt(o->frame_pix_fmts, oc, st, pixFmt);
    // A leading plus sets keep_pix_fmt and is then skipped: "+yuv420p" gives the flag and that
    // format, while "+" alone gives the flag and no format. Without a format, OpenOutputFile
    // offers the filter graph the encoder's whole list.
    if (pixFmt && *pixFmt == '+') {
        ost->keep_pix_fmt = 1;
        ++pixFmt;
        if (!*pixFmt) pixFmt = nullptr;
    }
    if (pixFmt) {
        video_enc->pix_fmt = lib::av_get_pix_fmt(pixFmt);
        if (video_enc->pix_fmt == AV_PIX_FMT_NONE) FatalErrorFmt("Unknown pixel format requested: %s.", pixFmt);
    }
    st->sample_aspect_ratio = video_enc->sample_aspect_ratio;

    if (Fintra_only) video_enc->gop_size = 0;

    // Ties each matrix option to the encoder field it fills through member pointers, so that one
    // loop serves all three.
    struct TMatrix {
        TSpecifierList<std::string> TFileOptionsContext::*list;
        uint16_t* AVCodecContext::*field;
        const char* failure;
    };
    static const TMatrix matrices[] = {
        {&TFileOptionsContext::intra_matrices, &AVCodecContext::intra_matrix,
         "Could not allocate memory for intra matrix."},
        {&TFileOptionsContext::chroma_intra_matrices, &AVCodecContext::chroma_intra_matrix,
         "Could not allocate memory for intra matrix."},
        {&TFileOptionsContext::inter_matrices, &AVCodecContext::inter_matrix,
         "Could not allocate memory for inter matrix."},
    };
    for (const TMatrix& m : matrices) {
        const char* matrix = nullptr;
        MatchPerStreamOpt(o->*m.list, oc, st, matrix);
        if (!matrix) continue;
        auto* values = static_cast<uint16_t*>(lib::av_mallocz(sizeof(uint16_t) * 64));
        if (!values) FatalError(m.failure);
        // An earlier matrix is freed before its pointer is replaced. The new buffer is stored in
        // the context before it is parsed, so a syntax error in ParseMatrixCoeffs still leaves it
        // with an owner that frees it. For that reason it also comes from libavutil's allocator.
        lib::av_freep(&(video_enc->*m.field));
        video_enc->*m.field = values;
        ParseMatrixCoeffs(values, matrix);
    }

    const char* rcOverride = nullptr;
    MatchPerStreamOpt(o->rc_overrides, oc, st, rcOverride);
    int i = 0;
    // Entries have the form start,end,q and are separated by slashes. A positive q is a fixed
    // quantiser, and any other value is a quality factor in negative percent.
    // "0,100,5/101,200,-150" gives frames 0 to 100 a qscale of 5 with factor 1, and frames 101 to
    // 200 a qscale of 0 with factor 150 / 100 = 1.5.
    for (const char* p = rcOverride; p;) {
        int start, end, q;
        if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3) FatalError("error parsing rc_override");
        auto* grown =
            static_cast<RcOverride*>(lib::av_realloc_array(video_enc->rc_override, i + 1, sizeof(RcOverride)));
        if (!grown) FatalError("Could not (re)allocate memory for rc_override.");
        // The grown array is stored at once because the old pointer is no longer valid after the
        // reallocation. The count is raised only after the entry is filled.
        video_enc->rc_override = grown;
        grown[i].start_frame = start;
        grown[i].end_frame = end;
        if (q > 0) {
            grown[i].qscale = q;
            grown[i].quality_factor = 1.0f;
        } else {
            grown[i].qscale = 0;
            grown[i].quality_factor = -q / 100.0f;
        }
        ++i;
        video_enc->rc_override_count = i;
        p = std::strchr(p, '/');
        if (p) ++p;
    }

    if (Fdo_psnr) video_enc->flags |= AV_CODEC_FLAG_PSNR;

    int pass = 0;
    MatchPerStreamOpt(o->pass, oc, st, pass);
    // The option is a bit mask: 1 writes statistics, 2 reads them and 3 does both. The flag goes
    // into the encoder options as well, because a "flags" value applied from there could replace
    // the bits set in the context. AV_DICT_APPEND joins it to the user's text, so "+cgop" becomes
    // "+cgop+pass1".
    if (pass & 1) {
        video_enc->flags |= AV_CODEC_FLAG_PASS1;
        lib::av_dict_set(&ost->encoder_opts, "flags", "+pass1", AV_DICT_APPEND);
    }
    if (pass & 2) {
        video_enc->flags |= AV_CODEC_FLAG_PASS2;
        lib::av_dict_set(&ost->encoder_opts, "flags", "+pass2", AV_DICT_APPEND);
    }

    const char* passLogFile = nullptr;
    MatchPerStreamOpt(o->passlogfiles, oc, st, passLogFile);
    if (passLogFile) ost->logfile_prefix = passLogFile;

    if (pass) {
        // The number is the stream's index, so that two video streams of one
        // output never share a log file.
        char logName[1024];
        std::snprintf(logName, sizeof logName, "%s-%d.log",
                      ost->logfile_prefix.empty() ? DefaultPassLogPrefix : ost->logfile_prefix.c_str(), ost->index);
        // libx264 handles its statistics file itself and only needs the name, and a "stats" option
        // from the user is kept. For other encoders the engine reads and writes the log through
        // stats_in and logfile.
        if (ost->enc && std::strcmp(ost->enc->name, "libx264") == 0) {
            lib::av_dict_set(&ost->encoder_opts, "stats", logName, AV_DICT_DONT_OVERWRITE);
        } else {
            // Reading comes before writing on purpose. With pass 3 both branches run on the same
            // name, and opening it with "wb" first would empty the log before it was read.
            if (video_enc->flags & AV_CODEC_FLAG_PASS2) {
                char* logBuffer = ReadWholeFile(logName);
                if (!logBuffer) FatalErrorFmt("Error reading log file \"%s\" for pass-2 encoding", logName);
                video_enc->stats_in = logBuffer;
            }
            if (video_enc->flags & AV_CODEC_FLAG_PASS1) {
                ost->logfile = lib::av_fopen_utf8(logName, "wb");
                if (!ost->logfile) FatalErrorFmt("Cannot write log file \"%s\" for pass-1 encoding", logName);
            }
        }
    }

    const char* forcedKeyFrames = nullptr;
    MatchPerStreamOpt(o->forced_key_frames, oc, st, forcedKeyFrames);
    if (forcedKeyFrames) ost->forced_keyframes = forcedKeyFrames;
    MatchPerStreamOpt(o->force_fps, oc, st, ost->force_fps);
    // -1 stands for not given, because 0 and 1 are both real field orders.
    ost->top_field_first = -1;
    MatchPerStreamOpt(o->top_field_first, oc, st, ost->top_field_first);

    ost->avfilter = GetOutputStreamFilters(AContext, oc, ost);
    return ost;
}

// Builds on NewOutputStream and adds the audio options. Format, rate and channel count stay at
// their unset values unless given, and OpenOutputFile then offers the filter graph what the
// encoder supports.
TOutputStream* TCustomFFmpegOpt::NewAudioStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                                int ASourceIndex) {
    TFileOptionsContext* o = &AContext;
    AVFormatContext* oc = AFormatContext;
    TOutputStream* ost = NewOutputStream(AContext, oc, AVMEDIA_TYPE_AUDIO, ASourceIndex);
    AVStream* st = ost->st;
    AVCodecContext* audio_enc = ost->enc_ctx;

    MatchStreamFilters(AContext, oc, ost);

    if (ost->stream_copy) {
        CheckStreamcopyFilters(AContext, oc, ost, AVMEDIA_TYPE_AUDIO);
        return ost;
    }

    int channels = 0;
    MatchPerStreamOpt(o->audio_channels, oc, st, channels);
    if (channels > 0) {
        // Only the count is known yet; the layout is settled with the filters.
        lib::av_channel_layout_uninit(&audio_enc->ch_layout);
        // OpenOutputFile later turns the bare count into the default layout for it, for example 6
        // channels into 5.1.
        audio_enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        audio_enc->ch_layout.nb_channels = channels;
    }

    const char* sampleFmt = nullptr;
    MatchPerStreamOpt(o->sample_fmts, oc, st, sampleFmt);
    if (sampleFmt) {
        audio_enc->sample_fmt = lib::av_get_sample_fmt(sampleFmt);
        if (audio_enc->sample_fmt == AV_SAMPLE_FMT_NONE) FatalErrorFmt("Invalid sample format \"%s\"", sampleFmt);
    }
    MatchPerStreamOpt(o->audio_sample_rate, oc, st, audio_enc->sample_rate);

    const char* apad = nullptr;
    MatchPerStreamOpt(o->apad, oc, st, apad);
    if (apad) ost->apad = apad;

    ost->avfilter = GetOutputStreamFilters(AContext, oc, ost);

    for (const TAudioChannelMap& map : o->audio_channel_maps) {
        // -1 in either output field of a map means any file or any stream. All other maps must
        // name exactly this one.
        if ((map.output_file_index != -1 && map.output_file_index != ost->file_index) ||
            (map.output_stream_index != -1 && map.output_stream_index != st->index))
            continue;
        bool applies;
        // -1 names no input channel, so there is no source to compare and the map applies as it
        // stands. Any other channel counts only if its file and stream are this output's own
        // source, and a stream without a single source cannot answer that.
        if (map.channel_index == -1) {
            applies = true;
        } else if (ost->source_index < 0) {
            FFLogger()->Log(this, llFatal, "Cannot determine input stream for channel mapping %d.%d", ost->file_index,
                            st->index);
            continue;
        } else {
            const TInputStream* ist = Finput_streams.at(static_cast<size_t>(ost->source_index)).get();
            applies = ist->file_index == map.file_index && ist->st->index == map.stream_index;
        }
        if (!applies) continue;
        try {
            // The order of the options becomes the order of the entries: maps for channels 1 and
            // then 0 are stored as {1, 0}. The counter below must grow together with the list.
            ost->audio_channels_map.push_back(map.channel_index);
        } catch (const std::bad_alloc&) {
            FatalError("av_reallocp_array() failed");
        }
        ++ost->audio_channels_mapped;
    }
    return ost;
}

// Subtitles get no filter graph, so no filter options are matched here. The frame size matters
// only to an encoder and is skipped for a copied stream.
TOutputStream* TCustomFFmpegOpt::NewSubtitleStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                                   int ASourceIndex) {
    TOutputStream* ost = NewOutputStream(AContext, AFormatContext, AVMEDIA_TYPE_SUBTITLE, ASourceIndex);
    MatchPerStreamOpt(AContext.copy_initial_nonkeyframes, AFormatContext, ost->st, ost->copy_initial_nonkeyframes);
    if (!ost->stream_copy) {
        const char* frameSize = nullptr;
        MatchPerStreamOpt(AContext.frame_sizes, AFormatContext, ost->st, frameSize);
        if (frameSize && lib::av_parse_video_size(&ost->enc_ctx->width, &ost->enc_ctx->height, frameSize) < 0)
            FatalErrorFmt("Invalid frame size: %s.", frameSize);
    }
    return ost;
}

TOutputStream* TCustomFFmpegOpt::NewDataStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                               int ASourceIndex) {
    TOutputStream* ost = NewOutputStream(AContext, AFormatContext, AVMEDIA_TYPE_DATA, ASourceIndex);
    // ChooseEncoder sets stream_copy for every type other than video, audio and subtitle, so this
    // check guards that rule. The same holds for unknown streams below.
    if (!ost->stream_copy) FatalError("Data stream encoding not supported yet (only streamcopy)");
    return ost;
}

TOutputStream* TCustomFFmpegOpt::NewUnknownStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                                  int ASourceIndex) {
    TOutputStream* ost = NewOutputStream(AContext, AFormatContext, AVMEDIA_TYPE_UNKNOWN, ASourceIndex);
    if (!ost->stream_copy) FatalError("Unknown stream encoding not supported yet (only streamcopy)");
    return ost;
}

// An attachment has no packets to wait for, since its content travels in the stream's extradata,
// so the stream counts as finished from the start. For attachments read from a file OpenOutputFile
// sets stream_copy back to 0.
TOutputStream* TCustomFFmpegOpt::NewAttachmentStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                                     int ASourceIndex) {
    TOutputStream* ost = NewOutputStream(AContext, AFormatContext, AVMEDIA_TYPE_ATTACHMENT, ASourceIndex);
    ost->stream_copy = 1;
    ost->finished = 1;
    return ost;
}

// Opening -------------------------------------------------------------------------------------

int TCustomFFmpegOpt::OpenOutputFile(TFileOptionsContext& AContext, const std::string& AOptions,
                                     const std::string& APresets, const std::string& AFileName) {
    // Sets up one output completely except for creating its file, which OpenOutputTargets does
    // later. The order is: options, container, streams from graphs, maps or automatic choice,
    // attachments, filter settings, file checks, and metadata last. The result is the output's
    // index or a negative value. Errors found before the record exists go through fail, later ones
    // through cleanup, which also removes the record.
    if (FileNameTooLong(AFileName)) {
        FLastErrMsg = FormatAVError(AFileName, AVERROR(ENAMETOOLONG));
        FFLogger()->Log(this, llError, FLastErrMsg);
        return AVERROR(ENAMETOOLONG);
    }
    // The encoded name is for the libraries, while AFileName stays as the user wrote it for
    // messages.
    const std::string libraryName = EncodeFileName(AFileName);
    const char* F = AFileName.c_str();
    int ret = ParseOptions(AContext, AOptions, APresets, "output file", libraryName.c_str(), OPT_OUTPUT);
    if (ret < 0) return ret;
    TFileOptionsContext* o = &AContext;
    TOptionGroup* group = o->group;

    // The outputs of complex graphs have to be known before the code below can attach them,
    // whether by label or because they have none.
    ret = InitComplexFilters();
    if (ret < 0) {
        FLastErrMsg = FormatAVError("Error initializing complex filters", ret);
        FFLogger()->Log(this, llError, FLastErrMsg);
        return ret;
    }

    auto fail = [this](const std::string& AMessage) {
        FLastErrMsg = AMessage;
        FFLogger()->Log(this, llError, FLastErrMsg);
        return -1;
    };

    if (!ApplyStopTime(*o)) return fail("-to value smaller than -ss; aborting.");

    AVFormatContext* oc = nullptr;
    // With a null format libavformat chooses the container from the file name.
    ret = lib::avformat_alloc_output_context2(&oc, nullptr, o->format.empty() ? nullptr : o->format.c_str(),
                                              libraryName.c_str());
    if (!oc) return fail(FormatAVError(AFileName, ret));

    try {
        Foutput_files.push_back(std::make_unique<TOutputFile>());
    } catch (const std::bad_alloc&) {
        // The record does not own the context yet, so it has to be freed by hand here.
        lib::avformat_free_context(oc);
        FatalError("av_mallocz() failed");
    }
    TOutputFile* of = Foutput_files.back().get();
    const int fileIndex = static_cast<int>(Foutput_files.size()) - 1;
    of->ctx = oc; // from here the record owns the context
    of->owns_ctx = true;
    // This output's streams are those from here to the end of Foutput_streams, which the loops
    // below rely on. If earlier outputs made three streams, this one starts at 3.
    of->ost_index = static_cast<int32_t>(Foutput_streams.size());
    of->recording_time = o->recording_time;
    of->start_time = o->start_time;
    of->limit_filesize = o->limit_filesize;
    of->shortest = o->shortest;
    lib::av_dict_copy(&of->opts, group->format_opts, 0);

    // Takes back the output file: its record closes the container and removes
    // the file again when this open created it and it is still empty.
    auto cleanup = [this, fileIndex](const std::string& AMessage) {
        // AMessage may refer to FLastErrMsg itself, as some calls below pass it. Assigning a
        // string to itself leaves it unchanged.
        FLastErrMsg = AMessage;
        FFLogger()->Log(this, llError, FLastErrMsg);
        if (static_cast<int>(Foutput_files.size()) > fileIndex) Foutput_files.erase(Foutput_files.begin() + fileIndex);
        return -1;
    };

    if (o->recording_time != INT64_MAX) oc->duration = o->recording_time;
    oc->interrupt_callback = FWriteCallback;
    // INT64_MAX means no time limit. FOutputDuration keeps the longest limit among the outputs.
    if (o->recording_time != INT64_MAX && o->recording_time > FOutputDuration) FOutputDuration = o->recording_time;
    if (o->bitexact) oc->flags |= AVFMT_FLAG_BITEXACT;

    // Unlabelled outputs of complex graphs come first.
    for (const std::unique_ptr<TFilterGraph>& fg : Ffiltergraphs) {
        for (const std::unique_ptr<TOutputFilter>& ofilter : fg->outputs) {
            // Takes only graph outputs that have no stream yet and carry no label; labelled ones
            // have to be mapped by name.
            if (ofilter->ost || !ofilter->out_tmp || ofilter->out_tmp->name) continue;
            // The graph already supplies this type, so the automatic choice must not add a second
            // stream of it. The same flags also make the mapping loop below skip mapped streams of
            // that type.
            switch (ofilter->type_) {
            case AVMEDIA_TYPE_VIDEO: o->video_disable = 1; break;
            case AVMEDIA_TYPE_AUDIO: o->audio_disable = 1; break;
            case AVMEDIA_TYPE_SUBTITLE: o->subtitle_disable = 1; break;
            default: break;
            }
            InitOutputFilter(ofilter.get(), AContext, oc);
        }
    }

    auto usable = [](const TInputStream* ist) { return ist->user_set_discard != AVDISCARD_ALL; };
    // The bonuses outweigh ordinary differences in size. A 1280x720 default stream scores 921,600
    // + 5,000,000 = 5,921,600 and beats a 1920x1080 one with 2,073,600, but not a 3840x2160 one
    // with 8,294,400. The event flag for new packets adds far more, so streams that have shown
    // packets come first.
    auto weights = [](const TInputStream* ist) {
        int64_t w = 0;
        if (ist->st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) w += 100000000;
        if (ist->st->disposition & AV_DISPOSITION_DEFAULT) w += 5000000;
        return w;
    };

    if (o->stream_maps.empty()) {
        if (!o->video_disable && lib::av_guess_codec(oc->oformat, nullptr, libraryName.c_str(), nullptr,
                                                     AVMEDIA_TYPE_VIDEO) != AV_CODEC_ID_NONE) {
            const bool wantsPicture = TakesPictureAsCover(oc->oformat);
            int64_t best = -1;
            int index = -1;
            for (size_t i = 0; i < Finput_streams.size(); ++i) {
                const TInputStream* ist = Finput_streams[i].get();
                if (!usable(ist) || ist->st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
                const bool picture = ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC;
                if (wantsPicture && !picture) continue;
                int64_t score =
                    static_cast<int64_t>(ist->st->codecpar->width) * ist->st->codecpar->height + weights(ist);
                // In a container that does not take covers, an attached picture gets the lowest
                // useful score. Real video is preferred, yet a lone picture is still picked.
                if (picture && !wantsPicture) score = 1;
                // The comparison is strict, so the first of several equal streams wins. Starting
                // at -1 lets even a score of 0 be chosen.
                if (score > best) {
                    best = score;
                    index = static_cast<int>(i);
                }
            }
            if (index >= 0) NewVideoStream(AContext, oc, index);
        }

        if (!o->audio_disable && lib::av_guess_codec(oc->oformat, nullptr, libraryName.c_str(), nullptr,
                                                     AVMEDIA_TYPE_AUDIO) != AV_CODEC_ID_NONE) {
            int64_t best = -1;
            int index = -1;
            for (size_t i = 0; i < Finput_streams.size(); ++i) {
                const TInputStream* ist = Finput_streams[i].get();
                if (!usable(ist) || ist->st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
                // More channels win between otherwise equal streams, but the default mark counts
                // for more: stereo with it scores 5,000,002 against 6 for plain six-channel sound.
                const int64_t score = ist->st->codecpar->ch_layout.nb_channels + weights(ist);
                if (score > best) {
                    best = score;
                    index = static_cast<int>(i);
                }
            }
            if (index >= 0) NewAudioStream(AContext, oc, index);
        }

        if (!o->subtitle_disable) {
            const char* subtitleCodec = nullptr;
            o->MatchPerTypeOpt("s", subtitleCodec);
            const AVCodec* defaultEncoder = lib::avcodec_find_encoder(oc->oformat->subtitle_codec);
            if (defaultEncoder || subtitleCodec) {
                const AVCodecDescriptor* outputDescriptor =
                    defaultEncoder ? lib::avcodec_descriptor_get(defaultEncoder->id) : nullptr;
                const int outputProps = SubtitleKind(outputDescriptor);
                for (size_t i = 0; i < Finput_streams.size(); ++i) {
                    const TInputStream* ist = Finput_streams[i].get();
                    if (!usable(ist) || ist->st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
                    const AVCodecDescriptor* inputDescriptor = lib::avcodec_descriptor_get(ist->st->codecpar->codec_id);
                    const int inputProps = SubtitleKind(inputDescriptor);
                    // Takes the first stream that fits. A subtitle codec named by the user accepts
                    // any of them. Otherwise the input and the default encoder must share a kind
                    // bit, or both be known codecs of which at least one has no kind. Kinds 1 and
                    // 2 share no bit, so such a stream is passed over.
                    if (subtitleCodec || (inputProps & outputProps) ||
                        (inputDescriptor && outputDescriptor && (!inputProps || !outputProps))) {
                        NewSubtitleStream(AContext, oc, static_cast<int>(i));
                        break;
                    }
                }
            }
        }

        if (!o->data_disable) {
            const AVCodecID dataCodec =
                lib::av_guess_codec(oc->oformat, nullptr, libraryName.c_str(), nullptr, AVMEDIA_TYPE_DATA);
            if (dataCodec != AV_CODEC_ID_NONE) {
                for (size_t i = 0; i < Finput_streams.size(); ++i) {
                    const TInputStream* ist = Finput_streams[i].get();
                    // Data can only be copied, so the input must already have the codec the
                    // container uses by default.
                    if (usable(ist) && ist->st->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
                        ist->st->codecpar->codec_id == dataCodec) {
                        NewDataStream(AContext, oc, static_cast<int>(i));
                        break;
                    }
                }
            }
        }
    } else {
        for (const TStreamMap& map : o->stream_maps) {
            if (map.disabled) continue;
            TOutputStream* ost = nullptr;
            if (!map.linklabel.empty()) {
                TOutputFilter* found = nullptr;
                for (const std::unique_ptr<TFilterGraph>& fg : Ffiltergraphs) {
                    for (const std::unique_ptr<TOutputFilter>& ofilter : fg->outputs) {
                        AVFilterInOut* pad = ofilter->out_tmp;
                        // Graph outputs without a pending pad or a label are passed over. If no
                        // name matches, the whole output is given up.
                        if (pad && pad->name && map.linklabel == pad->name) {
                            found = ofilter.get();
                            break;
                        }
                    }
                    if (found) break;
                }
                if (!found)
                    return cleanup(FormatOptionText("Output with label \"%s\" does not exist in any defined filter "
                                                    "graph, or was already used elsewhere.",
                                                    map.linklabel.c_str()));
                InitOutputFilter(found, AContext, oc);
            } else {
                const TInputFile& file = *Finput_files.at(static_cast<size_t>(map.file_index));
                // Maps count streams within a file, while Finput_streams is one list over all
                // inputs. If the file starts at 4, its stream 1 is entry 5.
                const int sourceIndex = file.ist_index + map.stream_index;
                const TInputStream* ist = Finput_streams.at(static_cast<size_t>(sourceIndex)).get();
                if (ist->user_set_discard == AVDISCARD_ALL)
                    return cleanup(FormatOptionText("Stream #%d:%d is disabled and cannot be mapped.", map.file_index,
                                                    map.stream_index));
                const AVMediaType type = ist->st->codecpar->codec_type;
                if ((o->subtitle_disable && type == AVMEDIA_TYPE_SUBTITLE) ||
                    (o->audio_disable && type == AVMEDIA_TYPE_AUDIO) ||
                    (o->video_disable && type == AVMEDIA_TYPE_VIDEO) || (o->data_disable && type == AVMEDIA_TYPE_DATA))
                    continue;
                switch (type) {
                case AVMEDIA_TYPE_VIDEO: ost = NewVideoStream(AContext, oc, sourceIndex); break;
                case AVMEDIA_TYPE_AUDIO: ost = NewAudioStream(AContext, oc, sourceIndex); break;
                case AVMEDIA_TYPE_SUBTITLE: ost = NewSubtitleStream(AContext, oc, sourceIndex); break;
                case AVMEDIA_TYPE_DATA: ost = NewDataStream(AContext, oc, sourceIndex); break;
                case AVMEDIA_TYPE_ATTACHMENT: ost = NewAttachmentStream(AContext, oc, sourceIndex); break;
                default:
                    // Copying is tried first and only for streams of unknown type. Ignoring covers
                    // every type left over, and its continue moves on to the next map. With
                    // neither option the output fails.
                    if (type == AVMEDIA_TYPE_UNKNOWN && Fcopy_unknown_streams) {
                        ost = NewUnknownStream(AContext, oc, sourceIndex);
                        break;
                    }
                    if (Fignore_unknown_streams) {
                        FFLogger()->Log(this, llWarning, "Cannot map stream #%d:%d - unsupported type.", map.file_index,
                                        map.stream_index);
                        continue;
                    }
                    return cleanup(FormatOptionText(
                        "Cannot map stream #%d:%d - unsupported type.\r\nIf you want unsupported types ignored "
                        "instead of failing, please use the -ignore_unknown option\r\nIf you want them copied, "
                        "please use -copy_unknown",
                        map.file_index, map.stream_index));
                }
                // An index below zero or past the last input keeps the sync source that
                // NewOutputStream set, which is the stream's own input.
                if (ost && map.sync_file_index >= 0 && map.sync_file_index < static_cast<int>(Finput_files.size())) {
                    const TInputFile& syncFile = *Finput_files[static_cast<size_t>(map.sync_file_index)];
                    ost->sync_ist =
                        Finput_streams.at(static_cast<size_t>(syncFile.ist_index + map.sync_stream_index)).get();
                }
            }
        }
    }

    for (const std::string& attachment : o->attachments) {
        FLastRead = lib::av_gettime_relative();
        AVIOContext* pb = nullptr;
        if (lib::avio_open2(&pb, attachment.c_str(), AVIO_FLAG_READ, &FReadCallback, nullptr) < 0)
            return cleanup(FormatOptionText("Could not open attachment file %s.", attachment.c_str()));
        // Closes the attachment on every way out of this loop body, including the cleanup returns
        // and an exception from NewAttachmentStream.
        struct TCloser {
            AVIOContext*& Pb;
            ~TCloser() { lib::avio_closep(&Pb); }
        } closer{pb};
        const int64_t size = lib::avio_size(pb);
        if (size <= 0) return cleanup(FormatOptionText("Could not get size of the attachment %s.", attachment.c_str()));
        uint8_t* data = nullptr;
        // The size is tested first, so the sum with the padding still fits an int and nothing is
        // allocated for an oversized file. The limit is INT_MAX - 64 = 2,147,483,583 bytes.
        if (size > INT_MAX - AttachmentPadding ||
            !(data = static_cast<uint8_t*>(lib::av_malloc(static_cast<size_t>(size) + AttachmentPadding))))
            return cleanup(FormatOptionText("Attachment %s too large.", attachment.c_str()));
        FLastRead = lib::av_gettime_relative();
        lib::avio_read(pb, data, static_cast<int>(size));
        std::memset(data + size, 0, AttachmentPadding);

        TOutputStream* ost = NewAttachmentStream(AContext, oc, -1);
        ost->stream_copy = 0;
        ost->attachment_filename = attachment;
        // The stream's parameters now own the buffer and free it with the container, so it must
        // not be freed here.
        ost->st->codecpar->extradata = data;
        ost->st->codecpar->extradata_size = static_cast<int>(size);
        // Only the last part of the path is stored: "/fonts/a.ttf" becomes "a.ttf". A backslash is
        // looked for only when there is no slash.
        const char* p = std::strrchr(attachment.c_str(), '/');
        if (!p) p = std::strrchr(attachment.c_str(), '\\');
        lib::av_dict_set(&ost->st->metadata, "filename", p ? p + 1 : attachment.c_str(), AV_DICT_DONT_OVERWRITE);
    }

    // Copied streams and attachments have no encoder to be opened, so codec options would not
    // reach their context. The "flags" option is therefore set by hand.
    for (size_t i = static_cast<size_t>(of->ost_index); i < Foutput_streams.size(); ++i) {
        TOutputStream* ost = Foutput_streams[i].get();
        if (!ost->stream_copy && ost->st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
        const AVDictionaryEntry* e = lib::av_dict_get(group->codec_opts, "flags", nullptr, AV_DICT_IGNORE_SUFFIX);
        if (!e) continue;
        // A key may carry a stream specifier. For "flags:v" the text after the first six
        // characters is "v", and the option is skipped when that does not match this stream. A
        // plain "flags" applies without a test.
        if (std::strcmp(e->key, "flags") != 0 && lib::avformat_match_stream_specifier(oc, ost->st, e->key + 6) == 0)
            continue;
        if (lib::av_opt_set(ost->enc_ctx, "flags", e->value, 0) < 0) return cleanup("failed to set flags");
    }

    // Formats flagged AVFMT_NOSTREAMS may be written without any stream.
    if (oc->nb_streams == 0 && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
        lib::av_dump_format(oc, fileIndex, libraryName.c_str(), 1);
        return cleanup(FormatOptionText("Output file #%d does not contain any stream", fileIndex));
    }

    {
        // Runs after all streams exist, since an option meant for a later stream would otherwise
        // look unused.
        std::vector<const AVDictionary*> taken;
        for (size_t i = static_cast<size_t>(of->ost_index); i < Foutput_streams.size(); ++i)
            taken.push_back(Foutput_streams[i]->encoder_opts);
        TDictionaryPtr unused(UnusedCodecOptions(group->codec_opts, taken));
        const std::string unusedError = CheckUnusedCodecOptions(unused.get(), true, fileIndex, F);
        if (!unusedError.empty()) return cleanup(unusedError);
    }

    for (size_t i = static_cast<size_t>(of->ost_index); i < Foutput_streams.size(); ++i) {
        TOutputStream* ost = Foutput_streams[i].get();
        if (ost->encoding_needed && ost->source_index >= 0) {
            TInputStream* ist = Finput_streams.at(static_cast<size_t>(ost->source_index)).get();
            // The bit is added and not assigned, because the input may already be decoded for
            // another purpose.
            ist->decoding_needed |= DECODING_FOR_OST;
            const AVMediaType type = ost->st->codecpar->codec_type;
            if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && InitSimpleFilterGraph(ist, ost) < 0)
                return cleanup(FormatOptionText("Error initializing a simple filtergraph between streams %d:%d->%d:%d",
                                                ist->file_index, ost->source_index, fileIndex, ost->index));
        }
        // A stream without a filter, for example a copied one, has nothing to limit. For the
        // others the code below tells the graph what it may deliver: the value the user fixed or,
        // failing that, the encoder's list.
        TOutputFilter* f = ost->filter;
        if (!f) continue;
        const AVCodec* enc = ost->enc;
        AVCodecContext* ctx = ost->enc_ctx;
        switch (ost->st->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            f->width = ctx->width;
            f->height = ctx->height;
            if (ctx->pix_fmt != AV_PIX_FMT_NONE) {
                f->format = ctx->pix_fmt;
            } else if (enc && enc->pix_fmts) {
                for (const AVPixelFormat* p = enc->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
                    f->formats.push_back(*p);
                // The lists keep the end marks that libav arrays use: -1 for pixel and sample
                // formats, 0 for sample rates and an empty layout for channel layouts. Code that
                // walks them relies on these marks.
                f->formats.push_back(-1);
            }
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (ctx->sample_fmt != AV_SAMPLE_FMT_NONE) {
                f->format = ctx->sample_fmt;
            } else if (enc && enc->sample_fmts) {
                for (const AVSampleFormat* p = enc->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
                    f->formats.push_back(*p);
                f->formats.push_back(-1);
            }
            if (ctx->sample_rate) {
                f->sample_rate = ctx->sample_rate;
            } else if (enc && enc->supported_samplerates) {
                for (const int* p = enc->supported_samplerates; *p; ++p)
                    f->sample_rates.push_back(*p);
                f->sample_rates.push_back(0);
            }
            if (ctx->ch_layout.nb_channels) {
                // The old layout may own memory, so it is released before being overwritten.
                lib::av_channel_layout_uninit(&f->channel_layout);
                lib::av_channel_layout_default(&f->channel_layout, ctx->ch_layout.nb_channels);
            } else if (enc && enc->ch_layouts) {
                for (const AVChannelLayout* p = enc->ch_layouts; p->nb_channels; ++p) {
                    // av_channel_layout_copy clears its destination first, so that has to start
                    // out zeroed. A plain struct copy would share a custom channel map with the
                    // encoder's table.
                    AVChannelLayout copy{};
                    lib::av_channel_layout_copy(&copy, p);
                    f->channel_layouts.push_back(copy);
                }
                f->channel_layouts.push_back(AVChannelLayout{});
            }
            break;
        default: break;
        }
    }

    // Formats that write numbered files need a pattern in the name, such as "img%03d.png".
    if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !lib::av_filename_number_test(oc->url))
        return cleanup(FormatAVError(DecodeFileName(oc->url), AVERROR(EINVAL)));

    if (!(oc->oformat->flags & AVFMT_NOSTREAMS) && !Finput_stream_potentially_available)
        return cleanup("No input streams but output needs an input stream");

    // Kept apart from oc->url, which OpenOutputTargets replaces with the temporary file's name.
    of->url = libraryName;
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        const std::string path = LocalPath(libraryName.c_str());
        struct stat outputStat {};
        // A name without a local path counts as not existing and skips the file checks below; the
        // open itself then has to show whether it works.
        const bool existed = !path.empty() && ::stat(path.c_str(), &outputStat) == 0;
        if (existed) {
            // Writing over an input would destroy it while it is read.
            for (size_t i = 0; i < Finput_files.size(); ++i) {
                const AVFormatContext* ic = Finput_files[i]->ctx;
                // Inputs whose format does its own I/O, such as capture devices, have no file to
                // compare.
                if (!ic || !ic->iformat || (ic->iformat->flags & AVFMT_NOFILE)) continue;
                const std::string inputPath = LocalPath(ic->url);
                if (!inputPath.empty() && SameLocalFile(inputPath, outputStat))
                    return cleanup(FormatOptionText("Output %s same as Input #%d - ignored.", F, static_cast<int>(i)));
            }
            if (Fno_file_overwrite) return cleanup(FormatOptionText("File '%s' already exists. Exiting.", F));
        }
        // A folder that takes no new file fails the task now, while it is
        // set up, rather than when its turn comes.
        if (!path.empty()) {
            // What is written in place (a device, a pipe) must take writing
            // itself; anything else needs a folder that takes a new file.
            const std::string target = existed ? ReplaceableTarget(path) : path;
            std::string checked = target;
            int mode = W_OK;
            // Creating and renaming a file needs write and search permission on the folder, not on
            // the file. For "out.mp4" the parent is empty and "." is checked. An empty target
            // means writing in place, so the path itself must be writable.
            if (!target.empty()) {
                checked = std::filesystem::path(target).parent_path().string();
                if (checked.empty()) checked = ".";
                mode |= X_OK;
            } else {
                checked = path;
            }
            if (::access(checked.c_str(), mode) != 0) return cleanup(FormatAVError(AFileName, AVERROR(errno)));
        }
        // Hands the result to OpenOutputTargets, which uses path_existed to tell a file that was
        // there now from one that comes later.
        of->open_pending = true;
        of->local_path = path;
        of->path_existed = existed;
    }

    if (o->mux_preload != 0.0f)
        lib::av_dict_set_int(&of->opts, "preload", static_cast<int64_t>(double(o->mux_preload) * AV_TIME_BASE), 0);
    // Both delays are given in seconds and stored in microseconds, so 0.5 becomes 500,000.
    oc->max_delay = static_cast<int>(double(o->mux_max_delay) * AV_TIME_BASE);

    for (const TSpecifierOpt<std::string>& entry : o->metadata_map) {
        char* rest = nullptr;
        // The value is an input index with an optional specifier after one separator: "0:s:1"
        // gives index 0 and "s:1", and "0" alone gives an empty specifier. A negative index passes
        // a null input on to CopyMetadata.
        const int inputIndex = static_cast<int>(std::strtol(entry.value.c_str(), &rest, 0));
        if (inputIndex >= static_cast<int>(Finput_files.size()))
            return cleanup(FormatOptionText("Invalid input file index %d while processing metadata maps", inputIndex));
        const char* inSpecifier = *rest ? rest + 1 : rest;
        AVFormatContext* input = inputIndex >= 0 ? Finput_files[static_cast<size_t>(inputIndex)]->ctx : nullptr;
        if (CopyMetadata(entry.specifier.c_str(), inSpecifier, oc, input, AContext) < 0) return cleanup(FLastErrMsg);
    }

    if (o->chapters_input_file >= static_cast<int>(Finput_files.size())) {
        // INT_MAX stands for no choice by the user. The first input with chapters is then taken,
        // or -1, which copies none. Any other index past the last input is an error.
        if (o->chapters_input_file == INT_MAX) {
            o->chapters_input_file = -1;
            for (size_t i = 0; i < Finput_files.size(); ++i) {
                if (Finput_files[i]->ctx->nb_chapters) {
                    o->chapters_input_file = static_cast<int>(i);
                    break;
                }
            }
        } else {
            return cleanup(FormatOptionText("Invalid input file index %d in chapter mapping.", o->chapters_input_file));
        }
    }
    if (o->chapters_input_file >= 0)
        CopyChapters(*Finput_files[static_cast<size_t>(o->chapters_input_file)], *of, !o->metadata_chapters_manual);

    if (!o->metadata_global_manual && !Finput_files.empty()) {
        // Global tags come from the first input only and do not replace existing ones. Setting a
        // null value deletes a key: the old duration is wrong for a shortened output, and the old
        // creation time does not describe the new file.
        lib::av_dict_copy(&oc->metadata, Finput_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
        if (o->recording_time != INT64_MAX) lib::av_dict_set(&oc->metadata, "duration", nullptr, 0);
        lib::av_dict_set(&oc->metadata, "creation_time", nullptr, 0);
    }
    if (!o->metadata_streams_manual) {
        for (size_t i = static_cast<size_t>(of->ost_index); i < Foutput_streams.size(); ++i) {
            TOutputStream* ost = Foutput_streams[i].get();
            if (ost->source_index < 0) continue;
            const TInputStream* ist = Finput_streams.at(static_cast<size_t>(ost->source_index)).get();
            lib::av_dict_copy(&ost->st->metadata, ist->st->metadata, AV_DICT_DONT_OVERWRITE);
            // The tag names what encoded the source, so it stays true for a copied stream and is
            // dropped for one encoded anew.
            if (!ost->stream_copy) lib::av_dict_set(&ost->st->metadata, "encoder", nullptr, 0);
        }
    }

    for (size_t i = 0; i < o->program.size(); ++i) {
        // The text is read twice, because the program must be created under its final number
        // before streams can be added to it. "title=News:program_num=5:st=0:st=1" gives 5 in the
        // first pass; the second sets the title and adds streams 0 and 1. Without a number the
        // programs count from 1.
        const std::string& value = o->program[i].value;
        int programNum = static_cast<int>(i) + 1;
        // First pass: the program number.
        const char* p = value.c_str();
        // Malformed text only ends this pass early; the second pass meets it again and reports it.
        while (*p) {
            char* token = lib::av_get_token(&p, ":");
            if (!token) break;
            char* equals = std::strchr(token, '=');
            if (!equals) {
                lib::av_free(token);
                break;
            }
            *equals = 0;
            if (std::strcmp(token, "program_num") == 0)
                programNum = static_cast<int>(std::strtol(equals + 1, nullptr, 0));
            lib::av_free(token);
            if (*p) ++p;
        }
        AVProgram* program = lib::av_new_program(oc, programNum);
        if (!program) return cleanup("av_new_program() failed");
        p = value.c_str();
        while (*p) {
            char* token = lib::av_get_token(&p, ":");
            if (!token || !*token) {
                lib::av_free(token);
                return cleanup("program string is empty.");
            }
            // Copied into a string so that the token can be freed before any of the returns below.
            std::string tokenText = token;
            lib::av_free(token);
            if (*p) ++p;
            const size_t equals = tokenText.find('=');
            if (equals == std::string::npos) return cleanup("program string is empty.");
            const std::string key = tokenText.substr(0, equals);
            const std::string val = tokenText.substr(equals + 1);
            // The number was used in the first pass, but its key still has to be accepted here, or
            // it would end up as an unknown key.
            if (key == "title") {
                lib::av_dict_set(&program->metadata, "title", val.c_str(), 0);
            } else if (key == "program_num") {
            } else if (key == "st") {
                lib::av_program_add_stream_index(oc, programNum,
                                                 static_cast<unsigned>(std::strtol(val.c_str(), nullptr, 0)));
            } else {
                return cleanup(FormatOptionText("Unknown program key %s.", key.c_str()));
            }
        }
    }

    for (const TSpecifierOpt<std::string>& entry : o->metadata) {
        const std::string& value = entry.value;
        // The text is split at the first equals sign, so "comment=a=b" sets comment to "a=b". An
        // empty value becomes null, which deletes the key. This step comes after the copies from
        // the inputs, so the user's tags win.
        const size_t equals = value.find('=');
        if (equals == std::string::npos)
            return cleanup(FormatOptionText("No \"=\" character in metadata string %s.", value.c_str()));
        const std::string key = value.substr(0, equals);
        const std::string val = value.substr(equals + 1);
        const char* setValue = val.empty() ? nullptr : val.c_str();
        char type = 0;
        int index = 0;
        const char* streamSpecifier = nullptr;
        if (ParseMetaType(entry.specifier.c_str(), type, index, streamSpecifier) < 0) return cleanup(FLastErrMsg);
        if (type == 's') {
            for (unsigned j = 0; j < oc->nb_streams; ++j) {
                // Stream j of the container and record ost_index + j belong together, because
                // NewOutputStream adds both at once and this output's records are the last in the
                // list.
                TOutputStream* ost = Foutput_streams.at(static_cast<size_t>(of->ost_index) + j).get();
                const int match = lib::avformat_match_stream_specifier(oc, oc->streams[j], streamSpecifier);
                if (match < 0) return cleanup(FormatAVError("check_stream_specifier", match));
                if (!match) continue;
                // A rotation is not written as a tag but kept as an override on the stream record.
                // It counts only if the whole value is a number: "90" sets 90, while "90x" or an
                // empty value changes nothing.
                if (key == "rotate") {
                    char* tail = nullptr;
                    const double theta = lib::av_strtod(val.c_str(), &tail);
                    if (tail != val.c_str() && !*tail) {
                        ost->rotate_overridden = 1;
                        ost->rotate_override_value = theta;
                    }
                } else {
                    lib::av_dict_set(&oc->streams[j]->metadata, key.c_str(), setValue, 0);
                }
            }
        } else {
            // The parse above leaves only 'g', 'c' and 'p' here.
            std::string error;
            AVDictionary** target = MetadataOf(type, oc, index, "in metadata specifier.", error);
            // The error text has to be checked before target is used, since it is how MetadataOf
            // reports a failure.
            if (!error.empty()) return cleanup(error);
            lib::av_dict_set(target, key.c_str(), setValue, 0);
        }
    }

    return fileIndex;
}

} // namespace engine
