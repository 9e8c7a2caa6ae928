/*
 * Builds and updates the rows of a job list and grabs the pictures they show. CreateItem leaves
 * its arguments in static fields, the constructor takes them into the row, and DoCreate builds the
 * child controls from them. A convert row also hooks its job's events; the handlers carry no data,
 * so they read the job's current values and set the controls from those. Button clicks other than
 * play leave the row as operation numbers. ReleaseTask cuts the events before a job parts from its
 * row. The picture helpers work on a file and bitmaps alone and touch no row.
 */
#include "app/conver_list_item.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/conver_list.h"
#include "app/data_module.h"
#include "app/language.h"
#include "jobs/format_opt.h"
#include "jobs/utils.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/canvas.h"
#include "platform/window/window.h"

namespace app {

using namespace pui;
using jobs::TFileConverTask;
using jobs::TTaskInputFile;

namespace {

// The thumbnail panel's picture, at 96 dpi.
constexpr int kThumbWidth = 120;
constexpr int kThumbHeight = 76;

std::string UpperAscii(std::string S) {
    for (char& c : S)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return S;
}

// The extension with its dot, as the last dot of the base name gives it.
std::string ExtOf(const std::string& AName) {
    const size_t slash = AName.find_last_of('/');
    const size_t dot = AName.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/clip" has no extension, while
    // "/a.b/clip.tar.gz" gives ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return AName.substr(dot);
}

std::string BaseNameOf(const std::string& AName) {
    const size_t slash = AName.find_last_of('/');
    return slash == std::string::npos ? AName : AName.substr(slash + 1);
}

int64_t SizeOnDisk(const std::string& AName) {
    std::error_code ec;
    // The error_code overload does not throw, so a file that is missing or can't be read gives -1
    // and the row is still built.
    const auto n = std::filesystem::file_size(AName, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

std::string SizeText(const plat::TSize& S) {
    return std::to_string(S.cx) + "*" + std::to_string(S.cy);
}

// A label of the info lines: auto-sized, an icon before its text.
TUiLabel* InfoLabel(TUiContainer* AParent, const std::string& AIcon) {
    auto* l = AParent->NewChild<TUiLabel>();
    l->SetAlign(ulLeft);
    l->SetAutoSize(true);
    l->Icon()->SetResindex(AIcon);
    l->SetIcon_Layout(ulLeft);
    l->SetTextMargin(6);
    return l;
}

// The arrow label before a target text.
TUiLabel* TargetLabel(TUiContainer* AParent) {
    TUiLabel* l = InfoLabel(AParent, "icoTo");
    l->Text()->SetFontIndex("lblTo");
    l->SetVisible(false);
    return l;
}

// The total the bar and the time left go by. The engine's is the input
// container's length, which for some files (MP3 without a Xing header, raw
// AAC) the libraries only guess from the first packets; the probe measured
// those, and the job's length is then the better one.
int64_t ProgressTotal(const TFileConverTask& ATask, int64_t AEngineTotal) {
    // One measured input is enough to switch to the job's own length, however many inputs there
    // are. A job length of 0 falls back to the engine's total.
    for (const auto& input : ATask.Inputs())
        if (input->file_info.DurationKind == media::dkMeasured) {
            const uint64_t measured = ATask.getOutaduration();
            return measured > 0 ? static_cast<int64_t>(measured) : AEngineTotal;
        }
    // Passed on untouched, -1 included, which ProgressPercent takes as the sign to divide by the
    // output duration.
    return AEngineTotal;
}

} // namespace

std::string InputResolutionText(const TTaskInputFile& AFile) {
    if (AFile.VideoStreamIndex >= 0)
        return std::to_string(AFile.video_info.Width) + "*" + std::to_string(AFile.video_info.Height);
    // Video decides first, so a bit rate is shown only for files without a picture; with neither
    // stream there is nothing to tell.
    if (AFile.AudioStreamIndex < 0) return "unknow";
    // A stream that tells no rate (Opus, some Ogg files): the file's, which is
    // all sound.
    const int64_t rate = AFile.audio_info.BitRate > 0 ? AFile.audio_info.BitRate : AFile.file_info.BitRate;
    if (rate <= 0) return "unknow";
    // Cut, not rounded: a rate of 128900 shows as "128kbps".
    return std::to_string(static_cast<int64_t>(std::trunc(rate / 1000.0))) + "kbps";
}

int ProgressPercent(int64_t ACur, int64_t ATot, uint64_t AOutDuration, int ALastValue) {
    // Without a positive divisor there is no share to show: the bar keeps its value.
    double divisor = ATot == -1 ? static_cast<double>(AOutDuration) : static_cast<double>(ATot);
    // Written as a negated test so that a NaN is caught along with zero and negative divisors.
    // ATot of -1 with an output duration of 0 ends here.
    if (!(divisor > 0)) return std::clamp(ALastValue, 0, 100);
    const double percent = static_cast<double>(ACur) / divisor * 100;
    if (!std::isfinite(percent)) return std::clamp(ALastValue, 0, 100);
    // Clamped before rounding, so a position past the total can't overflow the integer: 130 of 120
    // gives 100, 30 of 120 gives 25.
    return static_cast<int>(std::clamp<int64_t>(plat::Round(std::clamp(percent, 0.0, 100.0)), 0, 100));
}

uint64_t TimeLeft(uint32_t AElapsedMs, int64_t ACur, int64_t ATot) {
    // Assumes the rest runs at the average pace so far; the factor 1000 turns milliseconds into
    // microseconds. With 10000 ms spent on 25 of 100, 10000 / 25 * 75 * 1000 = 30000000, which is
    // 30 seconds.
    const double left =
        static_cast<double>(AElapsedMs) / static_cast<double>(ACur) * static_cast<double>(ATot - ACur) * 1000.0;
    // A position at or past the total gives zero or less, and no time left is reported instead of
    // a negative value wrapping in the unsigned result.
    if (!(left > 0)) return 0;
    return static_cast<uint64_t>(plat::Round(left));
}

// The cut to 32 bits makes the count wrap about every 49.7 days, so its values are only good for
// unsigned differences, not for comparing which is later.
std::function<uint32_t()> TConverListItem::GetTickCount = [] { return static_cast<uint32_t>(plat::GetTickCount()); };

// TUiListItem ----------------------------------------------------------------------------------------------

TUiListItem::TUiListItem()
    : FTask(std::move(FPendingTask)), FTaskFile(FPendingFile), FGrabThumb(FPendingGrab), FThumb(FPendingThumb) {
    // Back to the defaults, so that a row made without CreateItem doesn't pick up the last row's
    // file or picture. FPendingTask needs no reset, since moving from a unique_ptr leaves it null.
    FPendingFile = nullptr;
    FPendingGrab = true;
    FPendingThumb = nullptr;
}

TUiListItem::~TUiListItem() = default;

// The three handlers hold a bare pointer to this row, so they are cleared before the job goes to
// its new owner. Afterwards FTask is null and the row's task methods return at once; a second call
// gives null.
std::unique_ptr<TFileConverTask> TUiListItem::ReleaseTask() {
    if (FTask) {
        FTask->SetOnStateChange(nullptr);
        FTask->SetOnProgress(nullptr);
        FTask->SetOnError(nullptr);
    }
    return std::move(FTask);
}

std::string TUiListItem::ShownName() const {
    if (FTaskFile) return FTaskFile->Filename;
    if (FTask && !FTask->Inputs().empty()) return FTask->OutFilename();
    return "";
}

void TUiListItem::DoCreate() {
    TUiCustomListBoxItem::DoCreate();
    // The child bounds below are offsets within this 1000 by 90 design size: the title starts at
    // 140, after the margin of 10, the picture's 120 and a gap of 10, and the right-anchored close
    // button ends at 996.
    SetBound(0, 0, 1000, 90);
    FChildMargins.Left = 10;
    FChildMargins.Top = 7;
    FChildMargins.Bottom = 7;
    const std::string name = ShownName();

    pnlThumb = NewChild<TUiContainer>();
    pnlThumb->SetAlign(ulLeft);
    pnlThumb->SetWidth(120);
    Thumbnail =
        pnlThumb->NewLayer()->NewDrawer<TUiBitmap32Drawer>(0, 0, kThumbWidth, kThumbHeight, ulClient, {ulLeft, ulTop});
    // A caller that turned grabbing off gets its own picture or none. Otherwise the input file is
    // read here, and a row that has only a job keeps an empty picture.
    if (!FGrabThumb) {
        if (FThumb) plat::BitmapToBitmap32(*FThumb, Thumbnail->Bitmap());
    } else if (FTaskFile) {
        if (auto picture = GrabRowThumbnail(*FTaskFile, 1.0f)) plat::BitmapToBitmap32(*picture, Thumbnail->Bitmap());
    }
    // The caller's bitmap is only borrowed and may go once the row is made, so the pointer is not
    // kept.
    FThumb = nullptr;
    pnlThumb->OnEnter = [this](plat::TObject*) {
        if (!(FTask && FTask->State() == jobs::TsConverting)) btnplay->SetVisible(true);
    };
    // Moving onto the button can itself count as leaving the panel; hiding it then would take it
    // from under the pointer.
    pnlThumb->OnLeave = [this](plat::TObject*) {
        if (!btnplay->IsMouseOver()) btnplay->SetVisible(false);
    };

    btnplay = pnlThumb->NewChild<TUiButton>();
    btnplay->SetName("btnPlay");
    btnplay->SetAlign(ulCenter);
    btnplay->SetBound(0, 0, 44, 44);
    btnplay->SetVisible(false);
    btnplay->SetShowHint(true);
    btnplay->Background()->SetResindex("btnPlay");
    btnplay->OnClick = [this](plat::TObject*) { PlayClick(); };

    edtitle = NewChild<TUiLabel>();
    edtitle->SetBound(140, 10, 730, 20);
    edtitle->SetAutoSize(true);
    edtitle->SetCaption(BaseNameOf(name));

    pnlTmp1 = NewChild<TUiContainer>();
    pnlTmp1->SetBound(140, 35, 280, 20);
    pnlTmp1->SetChildInterval(5);
    lblsize = InfoLabel(pnlTmp1, "icoSize");
    // A row without an input file shows a job's output, whose size is asked from the disk.
    lblsize->SetCaption(jobs::FormatByteSize(FTaskFile ? FTaskFile->FileSize : SizeOnDisk(name)));
    lblsizeto = TargetLabel(pnlTmp1);
    lblfmt = InfoLabel(pnlTmp1, "icoFmt");
    lblfmt->OutMargins().Left = 6;
    lblfmt->SetCaption(UpperAscii(ExtOf(name)));
    lblfmtto = TargetLabel(pnlTmp1);

    pnlTmp2 = NewChild<TUiContainer>();
    pnlTmp2->SetBound(140, 55, 280, 20);
    pnlTmp2->SetChildInterval(5);
    lblr = InfoLabel(pnlTmp2, "icoScreen");
    // The probed input comes first; without it the job's output is described, by picture size when
    // it has a width, else by bit rate.
    if (FTaskFile) {
        lblr->SetCaption(InputResolutionText(*FTaskFile));
    } else if (FTask) {
        const plat::TSize size = FTask->getOutVideSize();
        const int kbps = FTask->getOutAudioBitrate();
        lblr->SetCaption(size.cx != 0 ? SizeText(size) : kbps != 0 ? std::to_string(kbps) + "kbps" : "unknow");
    } else {
        lblr->SetCaption("unknow");
    }
    lblrto = TargetLabel(pnlTmp2);

    btnClose = NewChild<TUiButton>();
    btnClose->SetName("btnclose");
    btnClose->SetBound(980, 10, 16, 16);
    btnClose->SetAnchors({ulTop, ulRight});
    btnClose->SetVisible(false);
    btnClose->SetShowHint(true);
    btnClose->Background()->SetResindex("btnRemove");
    btnClose->OnClick = [this](plat::TObject*) { DoItemOprate(0); };
}

// Frees the job if the row still has it. After an earlier ReleaseTask there is nothing left to
// free, and the job lives on with its new owner.
void TUiListItem::DoDestroy() {
    TUiCustomListBoxItem::DoDestroy();
    // The job's events must not reach a row that has gone.
    ReleaseTask().reset();
}

void TUiListItem::Localize() {
    CtrlLocalize(this, "Translation", "FrmMain");
}

void TUiListItem::SetMouseStatus(TUiStatus Value) {
    TUiCustomListBoxItem::SetMouseStatus(Value);
    // The button is null until DoCreate makes it, and a status change may come before that.
    if (btnClose) btnClose->SetVisible(Value != usNormal);
}

void TUiListItem::DoItemOprate(int AOprate) {
    if (FOnItemOprate) FOnItemOprate(this, AOprate);
}

// Works only for a row with an input file. An unset hook and a hook that returns false end in the
// same message.
void TUiListItem::PlayClick() {
    if (!FTaskFile) return;
    const auto& play = JobPageHooks().PlayFile;
    if (!play || !play(FTaskFile->Filename))
        ShowThemedMessage(mtError, ReadLangText("Messages", "openfileerr", "Open file error"), {mbOK});
}

// TConverListItem ------------------------------------------------------------------------------------------

void TConverListItem::DoCreate() {
    // The base part comes first because the code below uses what it makes: SetTargFormat fills its
    // target labels and TaskStateChanged enables its play button.
    TUiListItem::DoCreate();
    if (FTask) {
        FTask->SetOnStateChange([this](plat::TObject*) { TaskStateChanged(); });
        FTask->SetOnProgress([this](plat::TObject*) { TaskProgress(); });
        FTask->SetOnError([this](plat::TObject*) { TaskError(); });
    }

    pnlprogress = NewChild<TUiContainer>();
    pnlprogress->SetBound(430, 30, 200, 38);
    pnlprogress->SetAnchors({ulLeft, ulTop, ulRight});
    g1 = pnlprogress->NewChild<TUiProgress>();
    g1->SetAlign(ulTop);
    g1->SetHeight(14);
    g1->SetPosition(0);
    g1->SetShowPercent(true);
    lblEta = pnlprogress->NewChild<TUiLabel>();
    lblEta->SetName("lblEta");
    lblEta->SetAlign(ulClient);
    lblEta->SetCaption("ETA:");

    lblError = NewChild<TUiLabel>();
    // Overlaps the progress panel, which covers 30 to 68 while this line starts at 60.
    // TaskStateChanged therefore hides the panel in the states that show an error and empties this
    // line when converting starts.
    lblError->SetBound(430, 60, 400, 20);
    lblError->SetAnchors({ulLeft, ulTop, ulRight});
    lblError->SetVisible(false);
    // A reason cut short shows whole as the line's hint.
    lblError->SetAutoHint(true);
    // Its own font, not the store's label font, so that the orange shows.
    lblError->Text()->SetFontIndex("");
    lblError->Text()->Font().AddNew({usAll})->Color = static_cast<plat::TColor>(0x0005A3FD);

    auto* bar = NewChild<TUiContainer>();
    bar->SetBound(774, 30, 220, 32);
    bar->SetAnchors({ulTop, ulRight});
    bar->SetChildInterval(2);
    auto iconButton = [bar](const std::string& AName, const std::string& AIcon) {
        auto* b = bar->NewChild<TUiButton>();
        b->SetName(AName);
        b->SetAlign(ulLeft);
        b->SetWidth(46);
        b->OutMargins().Top = 3;
        b->OutMargins().Bottom = 3;
        b->Icon()->SetResindex(AIcon);
        b->SetIcon_Layout(ulCenter);
        b->SetShowHint(true);
        return b;
    };
    btneffect = iconButton("btnEffect", "icoEffect");
    btneffect->OnClick = [this](plat::TObject*) { DoItemOprate(1); };
    BtnFormat = iconButton("BtnFormat", "icoFormat");
    BtnFormat->OnClick = [this](plat::TObject*) { DoItemOprate(2); };
    BtnDo = bar->NewChild<TUiButton>();
    BtnDo->SetName("btnDo");
    BtnDo->SetCaption("Do it");
    BtnDo->SetAlign(ulLeft);
    BtnDo->SetWidth(112);
    BtnDo->OutMargins().Left = 10;
    BtnDo->SetIcon_Layout(ulCenter);
    BtnDo->OnClick = [this](plat::TObject*) { DoItemOprate(3); };

    // Last, since both write to controls made above. Calling TaskStateChanged directly also brings
    // the row in step with a job that had left its first state before the events were hooked.
    SetTargFormat();
    TaskStateChanged();
}

void TConverListItem::SetTargFormat() {
    // The check for inputs also guards the front() below, which must not be called on an empty
    // list.
    if (!FTask || FTask->Inputs().empty()) return;
    const jobs::TCustomFmt& fmt = FTask->FormatOpt();
    std::string ext = fmt.Ext;
    // A format that names no extension shows that of the first input.
    if (ext.empty()) ext = ExtOf(FTask->Inputs().front()->Filename);
    lblfmtto->SetCaption(UpperAscii(ext));
    lblfmtto->SetVisible(true);

    std::string second;
    // No picture size where the output has no picture.
    if (jobs::IsAudioExt(fmt.Ext) || !jobs::OutputHasVideo(*FTask)) {
        const int kbps = FTask->getOutAudioBitrate();
        second = kbps != 0 ? std::to_string(kbps) + "kbps" : "128kbps";
    } else {
        second = fmt.VideoFmt.Resolution;
        // A resolution set in the format is shown as it stands; only without one is the size
        // worked out by the job.
        if (second.empty()) second = SizeText(FTask->getOutVideSize());
    }
    lblrto->SetCaption(second);
    lblrto->SetVisible(true);

    lblsizeto->SetCaption(jobs::FormatByteSize(FTask->getOutSize()));
    lblsizeto->SetVisible(true);
}

void TConverListItem::ShowEditTurns() {
    if (!FTask || !FTaskFile || !Thumbnail) return;
    // The remainder of a negative number is negative in C++, so 4 is added and the remainder taken
    // again: 1 - 2 = -1 becomes 3, and three turns clockwise equal one turn back.
    const int turns = ((FTask->avFilter().transpose() - FTask->avFilter().intranspose()) % 4 + 4) % 4;
    if (turns == FThumbTurns) return;
    FThumbTurns = turns;
    // At the size the row first had it drawn.
    const int width = Thumbnail->Bitmap().Width();
    // Gives back the window factor of the first grab: a bitmap 180 wide gives 180 / 120 = 1.5. An
    // empty bitmap falls back to 1.
    const float factor = width > 0 ? static_cast<float>(width) / kThumbWidth : 1.0f;
    if (auto picture = GrabRowThumbnail(*FTaskFile, factor, turns)) {
        plat::BitmapToBitmap32(*picture, Thumbnail->Bitmap());
        RePaint();
    }
}

// Sets the controls from the job's present state, so it can be called at any time and repeated.
// Effects, format and play are open only while the job is neither waiting nor converting.
void TConverListItem::TaskStateChanged() {
    if (!FTask) return;
    BeginUpdate();
    switch (FTask->State()) {
    case jobs::TsWait:
        BtnDo->SetCaption(ReadLangText("GUI", "ButtonCancel", "Cancel"));
        pnlprogress->SetVisible(false);
        BtnFormat->SetEnabled(false);
        btneffect->SetEnabled(false);
        btnplay->SetEnabled(false);
        lblError->SetCaption("");
        break;
    case jobs::TsOpen:
    case jobs::TsCancel:
    case jobs::TsError:
        // Read again each time because waiting and converting replace the caption with the cancel
        // text.
        BtnDo->SetCaption(ReadLangText("Translation", "FrmMain.BtnDo.Caption", "Do it"));
        pnlprogress->SetVisible(false);
        BtnFormat->SetEnabled(true);
        btneffect->SetEnabled(true);
        btnplay->SetEnabled(true);
        TaskError();
        break;
    case jobs::TsConverting:
        BtnDo->SetCaption(ReadLangText("GUI", "ButtonCancel", "Cancel"));
        g1->SetPosition(0);
        pnlprogress->SetVisible(true);
        BtnFormat->SetEnabled(false);
        btneffect->SetEnabled(false);
        btnplay->SetEnabled(false);
        lblError->SetCaption("");
        // The zero point for TaskProgress; each entry into converting starts the estimate anew, so
        // time spent waiting doesn't count.
        FStartTime = GetTickCount();
        break;
    case jobs::TsFinished: break;
    }
    EndUpdate();
}

void TConverListItem::TaskProgress() {
    if (!FTask) return;
    const int64_t cur = FTask->ProgressInfo().CurrentDuration;
    const int64_t tot = ProgressTotal(*FTask, FTask->ProgressInfo().TotalDuration);
    // The bar's own position goes in as the last value, so it stands still while no total is
    // known.
    g1->SetPosition(ProgressPercent(cur, tot, FTask->getOutaduration(), g1->Position()));
    // TimeLeft divides by the position, so it needs one above zero; until then the label keeps its
    // text.
    if (tot > 0 && cur > 0) {
        // Unsigned 32-bit difference: a wrap of the counter still gives the elapsed time.
        const uint32_t elapsed = GetTickCount() - FStartTime;
        lblEta->SetCaption("ETA: " + jobs::DurationToStr(TimeLeft(elapsed, cur, tot)));
    }
}

void TConverListItem::TaskError() {
    if (!FTask) return;
    const std::string& err = FTask->ErrorStr();
    lblError->SetVisible(!err.empty());
    if (!err.empty()) lblError->SetCaption(ReadLangText("Message", "TaskErr", "Error:") + err);
}

namespace {

// APicture centred in a black box of ASize: a picture scaled within the
// row's box keeps its shape between bars.
std::unique_ptr<plat::TBitmap> InRowBox(const plat::TBitmap& APicture, const TRect& ASize) {
    const int bytes = APicture.BitsPerPixel() / 8;
    // Copied as it is when the fill below can't serve: under 3 bytes a pixel, already the box's
    // size, or larger than the box either way, where the offsets would turn negative.
    if (bytes < 3 || (APicture.Width() == ASize.Width() && APicture.Height() == ASize.Height()) ||
        APicture.Width() > ASize.Width() || APicture.Height() > ASize.Height())
        return std::make_unique<plat::TBitmap>(APicture);
    auto box = std::make_unique<plat::TBitmap>();
    box->SetPixelFormat(APicture.PixelFormat());
    box->SetAlphaFormat(APicture.AlphaFormat());
    box->SetSize(ASize.Width(), ASize.Height());
    // A picture of 120 by 68 in a box of 120 by 76 gets left 0 and top 4, so rows 0 to 3 and 72 to
    // 75 stay black.
    const int left = (ASize.Width() - APicture.Width()) / 2, top = (ASize.Height() - APicture.Height()) / 2;
    for (int y = 0; y < box->Height(); ++y) {
        uint8_t* row = box->ScanLine(y);
        std::memset(row, 0, static_cast<size_t>(box->Width()) * bytes);
        // Opaque where the picture has an alpha channel.
        if (bytes == 4)
            for (int x = 0; x < box->Width(); ++x)
                row[x * 4 + 3] = 0xFF;
        if (y >= top && y < top + APicture.Height())
            std::memcpy(row + left * bytes, APicture.ScanLine(y - top), static_cast<size_t>(APicture.Width()) * bytes);
    }
    return box;
}

// The row's picture from AGrab(bitmap, second), in the box ASize: a flat
// picture is tried once more half-way into the file, and when that is flat
// too it is kept.
template <typename TGrab>
std::unique_ptr<plat::TBitmap> RowThumbnail(const TTaskInputFile& AFile, const TRect& ASize, TGrab AGrab) {
    plat::TBitmap picture;
    if (!AGrab(picture, 0)) {
        // Half the duration in whole seconds, from microseconds: 90000000 gives 45. Below two
        // seconds it is 0, and a second try would only grab the same frame.
        const int middle = static_cast<int>(AFile.file_info.Duration / 2000000);
        if (middle > 0) {
            plat::TBitmap again;
            // The second picture wins even when flat, but an empty one doesn't replace what the
            // first try gave.
            if (AGrab(again, middle) || !again.Empty()) picture = std::move(again);
        }
    }
    if (picture.Empty()) return nullptr;
    return InRowBox(picture, ASize);
}

TRect RowThumbnailSize(float AFactor) {
    return UiScaleRect(TRect{0, 0, kThumbWidth, kThumbHeight}, AFactor);
}

} // namespace

std::unique_ptr<plat::TBitmap> GrabRowThumbnail(const TTaskInputFile& AFile, float AFactor, int AEditTurns) {
    const TRect size = RowThumbnailSize(AFactor);
    return RowThumbnail(AFile, size, [&](plat::TBitmap& B, int ASecond) {
        return AFile.GrabThumbnail(B, ASecond, size.Width(), size.Height(), AEditTurns);
    });
}

std::unique_ptr<plat::TBitmap> LoadRowFile(TTaskInputFile& AInput, const std::string& AFileName, float AFactor,
                                           std::function<bool()> AStopped) {
    const TRect size = RowThumbnailSize(AFactor);
    media::TFFDecoder reader;
    // Set before LoadFile, as the reading it can stop happens during the probe.
    reader.SetStopRequested(std::move(AStopped));
    AInput.LoadFile(reader, AFileName);
    // AInput is filled by now, so null here means a file without a picture and not a failed probe,
    // which throws.
    if (AInput.VideoStreamIndex < 0) return nullptr;
    // Only the probe tells how the picture stands.
    reader.SetVideoFilters(jobs::ThumbnailFilter(AInput, size.Width(), size.Height()));
    return RowThumbnail(AInput, size,
                        [&](plat::TBitmap& B, int ASecond) { return AInput.GrabThumbnail(reader, B, ASecond); });
}

} // namespace app
