/*
 * Decides from the stamps and streams of neighbouring files whether they are one recording cut at
 * a byte, and serves such a run to the libraries as one seekable stream. JoinPieces compares each
 * file with the one before it through ContinuesFrom and hands the later files of a run to the
 * decoder of its first. TPieceBytes turns a position in the whole into a piece and an offset in
 * it, with one descriptor open at a time and a first failure that ends reading for good.
 * PiecesFailure reports that failure, or else what PieceCutReason finds in the later pieces.
 */
#include "media/ff_join_pieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/ff_loader.h"
#include "engine/whole_file.h"
#include "media/ff_join.h"

namespace media {

namespace lib = engine::lib;

namespace {

// The containers whose demuxers read on over a cut between any two of their
// packets, as a concatenation of their files.
bool JoinsAsBytes(const char* AFormat) {
    // The whole name has to match, so a demuxer named by a list, such as "mov,mp4,m4a", does not
    // join.
    return AFormat && (std::strcmp(AFormat, "mpegts") == 0 || std::strcmp(AFormat, "mpeg") == 0);
}

// A multiplex lets one stream run this far ahead of another, so a cut finds
// the streams' stamps this far apart.
constexpr int64_t StreamStagger = AV_TIME_BASE;

// The id alone does not do: another recording may use the same id for another codec or picture
// size. The result points into AFacts and is good while its Tracks stay as they are.
const TPieceTrack* TrackWithId(const TPieceFacts& AFacts, const TPieceTrack& ALike) {
    for (const TPieceTrack& track : AFacts.Tracks)
        if (track.Id == ALike.Id && track.Type == ALike.Type && track.Codec == ALike.Codec &&
            track.Width == ALike.Width && track.Height == ALike.Height && track.SampleRate == ALike.SampleRate &&
            track.Channels == ALike.Channels)
            return &track;
    return nullptr;
}

constexpr int IOBufferSize = 32768;

} // namespace

TPieceFacts PieceFactsOf(const AVFormatContext* AContext) {
    TPieceFacts facts;
    // Without a start and a positive duration there is no end for the next file to go on from. The
    // facts then keep their empty Format, which ContinuesFrom refuses first of all.
    if (!AContext || !AContext->iformat || !JoinsAsBytes(AContext->iformat->name) ||
        AContext->start_time == AV_NOPTS_VALUE || AContext->duration <= 0)
        return facts;
    facts.Format = AContext->iformat->name;
    facts.Start = AContext->start_time;
    facts.End = AContext->start_time + AContext->duration;
    for (unsigned i = 0; i < AContext->nb_streams; ++i) {
        const AVStream* st = AContext->streams[i];
        const AVCodecParameters* par = st->codecpar;
        // An attached picture is a video stream by its type but a single still, so it would spoil
        // both the count and the stamps.
        if ((par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) ||
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        TPieceTrack track;
        track.Type = par->codec_type;
        track.Codec = par->codec_id;
        track.Id = st->id;
        track.Width = par->width;
        track.Height = par->height;
        track.SampleRate = par->sample_rate;
        track.Channels = par->ch_layout.nb_channels;
        if (st->start_time != AV_NOPTS_VALUE) {
            track.Start = engine::ToMicroseconds(st->start_time, st->time_base);
            // A stream of unknown duration keeps End unset: it cannot be measured as the earlier
            // piece, but its Start still serves as the later one.
            if (st->duration > 0) track.End = track.Start + engine::ToMicroseconds(st->duration, st->time_base);
        }
        facts.Tracks.push_back(track);
    }
    return facts;
}

// With a video stream that ends at 11 400 000 before, one that starts at 11 440 000 continues it,
// being 40 000 away. A start at 13 000 000 is refused, and so is a file whose stamps begin again
// at the same start.
bool ContinuesFrom(const TPieceFacts& ABefore, const TPieceFacts& ANext) {
    if (ABefore.Format.empty() || ABefore.Format != ANext.Format || ANext.Start <= ABefore.Start ||
        ABefore.Tracks.size() != ANext.Tracks.size() || ANext.Tracks.empty())
        return false;
    // One pair of streams at least must have been measured: files alike in shape but without
    // stamps do not join.
    bool stamped = false;
    for (const TPieceTrack& next : ANext.Tracks) {
        // Found by its properties, not its place, so the two files may list their streams in a
        // different order.
        const TPieceTrack* before = TrackWithId(ABefore, next);
        if (!before) return false;
        // A stream without stamps in either tells nothing.
        if (before->End == AV_NOPTS_VALUE || next.Start == AV_NOPTS_VALUE) continue;
        // Cut at a byte, a stream's first packets that the libraries read in
        // the next piece lie a packet or a few pictures on from the last ones
        // they read in the piece before (the packet cut in two is read in
        // neither, a picture before the next one's parameters not at all).
        if (next.Start <= before->Start || std::abs(next.Start - before->End) > StreamStagger) return false;
        stamped = true;
    }
    return stamped;
}

int64_t PieceOverlap(const TPieceFacts& ABefore, const TPieceFacts& ANext) {
    // An end at 11 400 000 and a start at 11 200 000 give 200 000. A start at 11 440 000 gives -40
    // 000, so taking the overlap off a sum of lengths adds the gap.
    return ContinuesFrom(ABefore, ANext) ? ABefore.End - ANext.Start : 0;
}

// The byte stream ----------------------------------------------------------------

std::unique_ptr<TPieceBytes> TPieceBytes::Open(const std::string& AFirst, const std::vector<TPieceFile>& ANext,
                                               std::string& AWhy) {
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<TPieceBytes> bytes(new TPieceBytes);
    bytes->FPieces.push_back({AFirst, {}});
    bytes->FPieces.insert(bytes->FPieces.end(), ANext.begin(), ANext.end());
    for (TPieceFile& piece : bytes->FPieces) {
        // The first piece, and one added without an identity, is the file at its name now.
        if (!piece.Identity.Exists)
            piece.Identity = engine::IdentityAtName(engine::EncodeFileName(piece.Name).c_str());
        // The layout below rests on sizes known beforehand, which a pipe or a device does not
        // have.
        if (!piece.Identity.Exists || !piece.Identity.Regular) {
            AWhy = piece.Name + ": " + engine::FormatAVError(AVERROR(ENOENT));
            return nullptr;
        }
        // Sizes of 1000, 500 and 700 give the starts 0, 1000 and 1500 and an FSize of 2200.
        bytes->FStarts.push_back(bytes->FSize);
        bytes->FSize += piece.Identity.Size;
    }
    // The buffer has to come from av_malloc, as the libraries may free it and put another in its
    // place. The context keeps the object's address, which stays the same when the unique_ptr
    // moves.
    auto* buffer = static_cast<uint8_t*>(lib::av_malloc(IOBufferSize));
    if (buffer) bytes->FIO = lib::avio_alloc_context(buffer, IOBufferSize, 0, bytes.get(), Read, nullptr, Seek);
    if (!bytes->FIO) {
        lib::av_free(buffer);
        AWhy = engine::FormatAVError(AFirst, AVERROR(ENOMEM));
        return nullptr;
    }
    return bytes;
}

TPieceBytes::~TPieceBytes() {
    if (FIO) {
        // Frees the buffer the context holds now, which need not be the one it was given;
        // avio_context_free leaves it alone. A demuxer that reads through FIO has to be closed
        // before this.
        lib::av_freep(&FIO->buffer);
        lib::avio_context_free(&FIO);
    }
    if (FDescriptor >= 0) ::close(FDescriptor);
}

// Keeps the first reason, the one that stopped the reading, and gives AError back so that Read can
// return it at once.
int TPieceBytes::Fail(size_t AIndex, const std::string& AWhy, int AError) {
    if (FFailure.empty()) FFailure = FPieces[AIndex].Name + ": " + AWhy;
    return AError;
}

bool TPieceBytes::OpenPiece(size_t AIndex) {
    if (FOpenPiece == AIndex) return true;
    if (FDescriptor >= 0) ::close(FDescriptor);
    FDescriptor = -1;
    // SIZE_MAX is no piece's index, so after a failure below the next call does not take a closed
    // descriptor for an open piece.
    FOpenPiece = SIZE_MAX;
    const TPieceFile& piece = FPieces[AIndex];
    const std::string path = engine::LocalPath(engine::EncodeFileName(piece.Name).c_str());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Fail(AIndex, engine::FormatAVError(AVERROR(errno)), 0);
        return false;
    }
    // Asked of the descriptor, not the name: what is compared is then the very file that will be
    // read, even if the name has since gone to another.
    struct stat st {};
    const bool same =
        ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == piece.Identity.Device &&
        static_cast<uint64_t>(st.st_ino) == piece.Identity.Inode && st.st_size == piece.Identity.Size &&
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == piece.Identity.ModifiedNs;
    if (!same) {
        ::close(fd);
        Fail(AIndex, "the file changed while it was merged", 0);
        return false;
    }
    FDescriptor = fd;
    FOpenPiece = AIndex;
    return true;
}

int TPieceBytes::Read(void* AOpaque, uint8_t* ABuffer, int ASize) {
    auto* self = static_cast<TPieceBytes*>(AOpaque);
    // A failure lasts: a seek elsewhere does not bring the reading back, so the output cannot go
    // on past a hole.
    if (!self->FFailure.empty()) return AVERROR(EIO);
    if (self->FPosition >= self->FSize) return AVERROR_EOF;
    // The piece that holds the position; each read stays within one.
    const auto after = std::upper_bound(self->FStarts.begin(), self->FStarts.end(), self->FPosition);
    // With the starts 0, 1000 and 1500, position 1000 finds 1500 at index 2, and one less is piece
    // 1 at offset 0. An empty piece shares its start with the next and is stepped over, so left is
    // above zero here.
    const auto index = static_cast<size_t>(after - self->FStarts.begin() - 1);
    if (!self->OpenPiece(index)) return AVERROR(EIO);
    const int64_t within = self->FPosition - self->FStarts[index];
    const int64_t left = self->FPieces[index].Identity.Size - within;
    // At offset 900 of a piece of 1000 bytes a request for 32768 gets 100, and the next call goes
    // on in the next piece. pread takes its own offset, so FPosition is the one position kept.
    const ssize_t got =
        ::pread(self->FDescriptor, ABuffer, static_cast<size_t>(std::min<int64_t>(ASize, left)), within);
    if (got < 0) return self->Fail(index, engine::FormatAVError(AVERROR(errno)), AVERROR(EIO));
    // A piece that ends before the size it had is not the piece it was.
    if (got == 0) return self->Fail(index, "the file changed while it was merged", AVERROR(EIO));
    self->FPosition += got;
    return static_cast<int>(got);
}

int64_t TPieceBytes::Seek(void* AOpaque, int64_t AOffset, int AWhence) {
    auto* self = static_cast<TPieceBytes*>(AOpaque);
    int64_t to;
    // AVSEEK_FORCE is a flag that may come along with any of the modes, so it is taken off first.
    // Seeking opens nothing: the next Read finds the piece.
    switch (AWhence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return self->FSize;
    case SEEK_SET: to = AOffset; break;
    case SEEK_CUR: to = self->FPosition + AOffset; break;
    case SEEK_END: to = self->FSize + AOffset; break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    self->FPosition = to;
    return to;
}

std::string PieceCutReason(const std::string& AName, const std::string& AFormat) {
    const std::string url = engine::EncodeFileName(AName);
    const engine::TFileIdentity before = engine::IdentityAtName(url.c_str());
    const AVInputFormat* format = AFormat.empty() ? nullptr : lib::av_find_input_format(AFormat.c_str());
    AVFormatContext* context = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close. A
    // file that cannot be opened gives no reason here.
    if (lib::avformat_open_input(&context, url.c_str(), format, nullptr) < 0) return std::string();
    std::string reason;
    {
        // The inner block ends this object before the context it was made from is closed.
        const engine::TInputDescriptor own(context, before, false);
        reason = engine::CutReason(engine::ReadDeclaredExtent(context, own));
    }
    lib::avformat_close_input(&context);
    return reason;
}

// The joiner's pieces -------------------------------------------------------------

void TCustomJoiner::JoinPieces() {
    const auto count = FRead.size();
    for (size_t i = 0; i < count; ++i) {
        // Run is the number of pieces at the head of a run and 0 in a piece that another one
        // leads.
        FRead[i].Run = 1;
        FRead[i].RunLength = AV_NOPTS_VALUE;
    }
    std::vector<TPieceFile> next;
    size_t head = 0;
    // Ends the run from the head to the piece before AEnd.
    auto close = [&](size_t AEnd) {
        if (head >= count) return;
        // An empty list is handed over too, so a decoder that led a run before reads its file
        // alone again.
        FDecoders[head]->SetNextPieces(next);
        FRead[head].Run = static_cast<int>(AEnd - head);
        if (AEnd - head > 1) {
            int64_t length = 0;
            for (size_t i = head; i < AEnd; ++i) {
                // One unknown duration leaves the whole length unset instead of a sum that is too
                // short.
                if (FRead[i].Facts.Duration == AV_NOPTS_VALUE) return;
                length += FRead[i].Facts.Duration;
                // Two pieces of 10 s that overlap by 0.2 s make 19.8 s.
                if (i > head) length -= PieceOverlap(FRead[i - 1].Facts.Piece, FRead[i].Facts.Piece);
            }
            FRead[head].RunLength = length;
        }
    };
    // Goes one past the last file, where joins is false before FRead[i] is looked at, so that the
    // last run is closed as well.
    for (size_t i = 1; i <= count; ++i) {
        // Plain files of one forced format only: the pieces are read by
        // their descriptors.
        const bool joins = i < count && FRead[i].Format == FRead[i - 1].Format && FRead[i].Identity.Regular &&
                           FRead[i - 1].Identity.Regular &&
                           ContinuesFrom(FRead[i - 1].Facts.Piece, FRead[i].Facts.Piece);
        if (joins) {
            FRead[i].Run = 0;
            next.push_back({FRead[i].Name, FRead[i].Identity});
            FDecoders[i]->SetNextPieces({});
            continue;
        }
        close(i);
        next.clear();
        head = i;
    }
}

int TCustomJoiner::RunOf(int AIndex) const {
    // A piece inside a run holds 0 and counts as 1 here, as does an index out of range.
    return AIndex >= 0 && AIndex < FileCount() ? std::max(FRead[static_cast<size_t>(AIndex)].Run, 1) : 1;
}

std::string TCustomJoiner::PiecesFailure(TFFDecoder* ADecoder) {
    if (const TPieceBytes* bytes = ADecoder->PieceBytes(); bytes && !bytes->Failure().empty()) return bytes->Failure();
    // Each piece after the first is judged whole or cut as it is; the first
    // is judged with the whole run.
    const int run = RunOf(FCurrentIndex);
    // A head at index 2 with a run of 3 has the pieces 3 and 4 checked.
    for (int i = FCurrentIndex + 1; i < FCurrentIndex + run; ++i) {
        const TFileRead& piece = FRead[static_cast<size_t>(i)];
        if (const std::string cut = PieceCutReason(piece.Name, piece.Format); !cut.empty())
            return piece.Name + ": " + cut;
    }
    return std::string();
}

} // namespace media
