// The editor's watermark page: the list of watermarks, adding pictures and
// texts, their opacity and times, and placing them with the frame.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "app/data_module.h"
#include "app/frm_editor.h"
#include "app/language.h"
#include "app/util/utils.h"
#include "jobs/utils.h"
#include "platform/desktop/dialogs.h"
#include "platform/graphics/image_file.h"
#include "platform/graphics/text.h"
#include "platform/rtl/sysutils.h"
#include "platform/svg/svg_file_render.h"
#include "ui/pui/bitmap32.h"
#include "ui/pui/drawer.h"
#include "ui/pui/waitwnd.h"

namespace app {

using namespace pui;

// Used by AskPicture, and only to narrow what the dialog lists. The extension decides nothing
// later on: LoadWaterPicture and LoadWaterSource go by PictureKindOfFile.
const char* const kWaterPictureFilter = "Picture Files|*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;*.SVG;";

namespace {

// Guards TempFiles. PictureToTempFile also runs on the wait window's worker when an SVG is
// rendered, so the list can be reached from more than one thread. As a function static the mutex
// exists from its first use on, whichever caller comes first.
std::mutex& TempLock() {
    static std::mutex lock;
    return lock;
}
// The paths PictureToTempFile has made and DeleteTextWatermarkFiles will unlink. Hold TempLock
// while touching it; the accessor itself does not lock.
std::vector<std::string>& TempFiles() {
    static std::vector<std::string> files;
    return files;
}

// The wait window's client while an SVG picture renders: what is rendered
// and a Cancel.
class TWaterWaitCtrl : public TUiContainer {
public:
    TUiLabel* lblhint = nullptr;
    // Left empty by DoCreate; LoadWaterSource fills in the bare file name before the window is
    // shown.
    TUiLabel* lblname = nullptr;
    // Has no handler of its own: LoadWaterSource attaches one that raises the shared Cancel flag,
    // which the render polls.
    TUiButton* btnCancel = nullptr;

protected:
    void DoCreate() override {
        TUiContainer::DoCreate();
        SetName("WaterWait");
        SetBound(0, 0, 420, 120);
        lblhint = NewChild<TUiLabel>();
        lblhint->SetBound(30, 20, 360, 20);
        lblhint->SetCaption(ReadLangText("Message", "waterrendering", "Rendering the picture..."));
        lblname = NewChild<TUiLabel>();
        lblname->SetBound(30, 46, 360, 20);
        btnCancel = NewChild<TUiButton>();
        btnCancel->SetName("btnCancel");
        btnCancel->SetBound(290, 82, 100, 24);
        btnCancel->SetCaption(ReadLangText("GUI", "ButtonCancel", "Cancel"));
        btnCancel->Background()->SetResindex("button");
    }
};

// Puts a one-pixel rule on a new layer of AOwner. Lines docked with ulTop or ulBottom are given a
// width of 0, while the free-standing one (ulNone) passes its real width.
void AddLine(TUiGraphicCtrol* AOwner, int X, int Y, int AWidth, TUiCtrlAlign AAlign) {
    auto* line = AOwner->NewLayer()->NewDrawer<TUiLineDrawer>(X, Y, AWidth, 1, AAlign, TUiCtrlAlignSet{ulLeft, ulTop});
    line->Lineindex = "line";
}

} // namespace

// ---------------------------------------------------------------------------
// Pictures and text pictures

bool LoadWaterPicture(const std::string& AFileName, plat::TBitmap32& ABitmap, std::string* AError) {
    std::string error;
    try {
        // The signature picks the reader; a name that says otherwise is refused.
        if (plat::PictureKindOfFile(AFileName) == plat::TPictureKind::Svg) {
            // The user's SVG is rendered where a library abort cannot end the program.
            if (plat::RenderSvgFile(AFileName, ABitmap, error)) return true;
        } else {
            plat::LoadPictureFromFile(ABitmap, AFileName);
            if (!ABitmap.Empty()) return true;
            error = "The picture is empty";
        }
    } catch (const std::exception& E) {
        error = E.what();
    }
    DebugOut("watermark %s: %s", AFileName.c_str(), error.c_str());
    if (AError) *AError = error;
    return false;
}

// Turns a text into a picture file, so that a text mark can go the same way as a picture mark. The
// bitmap is sized to the text's measured extent, and the result is empty when the file could not
// be written.
std::string RenderTextToTempFile(const std::string& AText, const plat::TFont& AFont) {
    plat::TBitmap32 bmp;
    bmp.Font().Assign(AFont);
    const plat::TSize size = bmp.TextExtent(AText);
    // An empty text may measure 0 by 0; the bitmap is kept at least one pixel each way so that
    // there is something to save.
    bmp.SetSize(std::max(1, size.cx), std::max(1, size.cy));
    // White with an alpha of zero: whatever the glyphs do not cover stays transparent over the
    // video.
    bmp.Clear(0x00FFFFFF);
    DrawTextAlpha(bmp, &AFont, bmp.BoundsRect(), AText, plat::DT_SINGLELINE | plat::DT_NOPREFIX);
    return PictureToTempFile(bmp);
}

// Serialises the bitmap in memory first, then writes it to a fresh temp file and returns that
// path, or an empty string on failure. The file stays on disk until DeleteTextWatermarkFiles,
// since marks refer to it by name only.
std::string PictureToTempFile(const plat::TBitmap32& ABitmap) {
    std::ostringstream bytes;
    plat::SaveBmp32(ABitmap, bytes);
    const std::string data = bytes.str();

    std::string name;
    const int fd = MakeTempFile("wic", ".bmp", name);
    if (fd < 0) return {};
    size_t done = 0;
    // write may accept only part of the data, so the loop goes on from where it stopped; an error
    // or a zero count ends it with done short of the size.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    std::lock_guard guard(TempLock());
    // Recorded before the check for a short write, so that a half-written file is deleted with the
    // others even though its name is never returned.
    TempFiles().push_back(name);
    if (done < data.size()) return {};
    return name;
}

// Marks that still name one of these files lose their picture, so call it only when no watermark
// needs them any more. Clearing the list makes a second call harmless.
void DeleteTextWatermarkFiles() {
    std::lock_guard guard(TempLock());
    for (const std::string& f : TempFiles())
        ::unlink(f.c_str());
    TempFiles().clear();
}

// ---------------------------------------------------------------------------
// Building

void TFrmEditor::TListBoxItem::DoCreate() {
    TUiCustomListBoxItem::DoCreate();
    SetHeight(24);
    ChildMargins().Left = 10;
    ChildMargins().Right = 10;
    FBtn = NewChild<TUiButton>();
    FBtn->SetWidth(24);
    FBtn->Background()->SetResindex("btnRemove");
    FBtn->SetAlign(ulRight);
    FLabel = NewChild<TUiLabel>();
    FLabel->SetAlign(ulClient);
}

// Creates the page hidden, in two parts: a header with the add buttons, and a body with the list
// above the settings panel pnlWaterA. That panel stays hidden until WaterSelected finds a mark to
// show in it.
void TFrmEditor::BuildWaterPage() {
    pageWarter = pnlRight->NewChild<TUiContainer>();
    pageWarter->SetName("pageWarter");
    pageWarter->SetAlign(ulClient);
    pageWarter->SetVisible(false);

    auto* header = pageWarter->NewChild<TUiContainer>();
    header->SetHeight(65);
    header->SetAlign(ulTop);
    AddLine(header, 0, 0, 0, ulBottom);
    auto newButton = [](TUiContainer* AParent, const std::string& AName, const std::string& ACaption, int X, int Y) {
        auto* b = AParent->NewChild<TUiButton>();
        b->SetName(AName);
        b->SetAutoSize(false);
        b->SetCaption(ACaption);
        b->Background()->SetResindex("button");
        b->SetBound(X, Y, 100, 24);
        return b;
    };
    newButton(header, "btnAddPic", "Add pic", 15, 20)->OnClick = [this](plat::TObject*) { AddPicClick(); };
    newButton(header, "btnAddText", "Text", 198, 20)->OnClick = [this](plat::TObject*) { AddTextClick(); };

    auto* body = pageWarter->NewChild<TUiContainer>();
    body->SetAlign(ulClient);
    pnlWaterA = body->NewChild<TUiContainer>();
    pnlWaterA->SetName("pnlWaterA");
    pnlWaterA->SetHeight(197);
    pnlWaterA->SetAlign(ulBottom);
    pnlWaterA->SetVisible(false);
    AddLine(pnlWaterA, 0, 0, 0, ulTop);
    lst1 = body->NewChild<TUiListBoxOf<TListBoxItem>>();
    lst1->SetName("lst1");
    lst1->SetAlign(ulClient);
    lst1->OnSelected = [this](plat::TObject*) { WaterSelected(); };

    auto* change = newButton(pnlWaterA, "btnChangWater", "Change", 218, 10);
    change->SetWidth(80);
    change->OnClick = [this](plat::TObject*) { ChangeWaterClick(); };
    auto label = [this](const std::string& AName, const std::string& ACaption, int Y) {
        auto* l = pnlWaterA->NewChild<TUiLabel>();
        l->SetName(AName);
        l->SetCaption(ACaption);
        l->SetBound(14, Y, 90, 20);
    };
    label("lblTransparency", "Transparency", 65);
    tbTrancy = NewTrackBar(pnlWaterA, 14);
    tbTrancy->SetBound(114, 67, 186, 14);
    tbTrancy->SetMin(0);
    tbTrancy->SetMax(255);
    // Attached after the range is set, so that setting up the bar cannot run TrancyMoved.
    tbTrancy->OnPostionChange = [this](plat::TObject*) { TrancyMoved(); };
    AddLine(pnlWaterA, 14, 103, 285, ulNone);
    label("lblEntry", "Entry", 127);
    label("lblLeave", "Leave", 162);
    // Iterates over the addresses of the two members, so one body both creates and stores each
    // picker. The address also tells them apart: fxdtmpckr1 goes beside "Entry" at 127, the other
    // beside "Leave" at 162.
    for (auto* picker : {&fxdtmpckr1, &KivDateTimePicker1}) {
        *picker = pnlWaterA->NewChild<TUiDateTimePicker>();
        (*picker)->SetBound(114, picker == &fxdtmpckr1 ? 127 : 162, 130, 24);
        (*picker)->Picker().Kind = dtkTime;
        (*picker)->Picker().DateMode = dmUpDown;
        (*picker)->SetFormat("HH:mm:ss");
    }
    fxdtmpckr1->Picker().OnChange = [this](plat::TObject*) { EntryChanged(); };
    KivDateTimePicker1->Picker().OnChange = [this](plat::TObject*) { LeaveChanged(); };
}

// ---------------------------------------------------------------------------
// Rows

jobs::TVF_Watermark* TFrmEditor::SelectedWater() const {
    auto* row = lst1 ? lst1->Selected() : nullptr;
    return row ? row->Water() : nullptr;
}

// The row keeps a plain pointer to the mark in its tag and does not own it; FFilter's list does.
// Selecting the row can lead straight into WaterSelected, which reads the mark's opacity, times
// and place, so fill these in before calling.
TFrmEditor::TListBoxItem* TFrmEditor::AddWaterRow(jobs::TVF_Watermark* AWater, bool ASelect) {
    auto* row = TUiControl::Create<TListBoxItem>();
    row->SetTag(reinterpret_cast<intptr_t>(AWater));
    row->FLabel->SetCaption(AWater->str);
    row->FBtn->OnClick = [this, row](plat::TObject*) { RemoveWater(row); };
    lst1->AddItem(row);
    row->SetSelected(ASelect);
    return row;
}

void TFrmEditor::ShowOpenError(const std::string& AFileName, const std::string& AReason) {
    ShowThemedMessage(mtCustom,
                      ReadLangText("Message", "openerr", "Cannt open file:") + AFileName +
                          (AReason.empty() ? std::string() : "\n" + AReason),
                      {mbOK}, GetWnd());
}

// Finds out which file the mark shall use and how large its picture is. A raster picture is
// decoded once to check it and get its size, and is then used under its own name; an SVG is
// rendered to a temp bitmap and that path is returned. False with an empty Error means the user
// cancelled, so callers show no message for it.
bool TFrmEditor::LoadWaterSource(const std::string& AFileName, TWaterSource& ASource) {
    ASource = TWaterSource{};
    bool svg = false;
    try {
        svg = plat::PictureKindOfFile(AFileName) == plat::TPictureKind::Svg;
    } catch (const std::exception& E) {
        ASource.Error = E.what();
        return false;
    }
    if (!svg) {
        plat::TBitmap32 bmp;
        if (!LoadWaterPicture(AFileName, bmp, &ASource.Error)) return false;
        ASource.File = AFileName;
        ASource.Width = bmp.Width();
        ASource.Height = bmp.Height();
        return true;
    }
    // The player and the conversions read the watermark through FFmpeg, whose
    // SVG decoder is the same library: they get the rendered pixels instead.
    // Started here, on the UI thread, which outlives the render; waited for
    // on a worker behind the wait window, so a document that takes long never
    // freezes the editor.
    std::shared_ptr<plat::TSvgFileRender> render = plat::TSvgFileRender::Start(AFileName, ASource.Error);
    if (!render) return false;
    // What the UI thread and the worker share. Cancel is atomic because it is set while the render
    // runs; Ok and Result are plain, as the worker fills them and the UI thread reads them only
    // after WaitFor. The lambdas hold it by shared_ptr, so it lives as long as any of them.
    struct TShared {
        std::atomic<bool> Cancel{false};
        bool Ok = false;
        TWaterSource Result;
    };
    auto shared = std::make_shared<TShared>();
    TUiPtr<TUiWiatWnd> wait(TUiControl::Create<TUiWiatWnd>());
    auto* ctrl = TUiControl::Create<TWaterWaitCtrl>();
    ctrl->lblname->SetCaption(std::filesystem::path(AFileName).filename().string());
    ctrl->btnCancel->OnClick = [shared](plat::TObject*) { shared->Cancel = true; };
    wait->SetClientCtrl(ctrl);
    wait->OnCancelRequest = [shared](TUiWiatWnd*) { shared->Cancel = true; };
    wait->CreateWnd(GetWnd(), plat::poOwnerFormCenter);
    // Copied here on the UI thread, so the worker does not read the form's field.
    const int timeout = WaterRenderTimeoutMs;
    wait->WaitFor([render, shared, timeout](TUiControl*) {
        plat::TBitmap32 bmp;
        TWaterSource& r = shared->Result;
        if (!render->Finish(bmp, r.Error, timeout, &shared->Cancel)) {
            // Cancelling is the user's own choice and not an error to report; the emptied text is
            // how the callers recognise it.
            if (r.Error == plat::kSvgRenderCancelled) r.Error.clear();
            return;
        }
        r.Width = bmp.Width();
        r.Height = bmp.Height();
        r.File = PictureToTempFile(bmp);
        if (r.File.empty()) {
            r.Error = "The rendered picture cannot be written to the temp folder";
            return;
        }
        // Set last, after the pixels are safely in their file, so every early return above leaves
        // it false.
        shared->Ok = true;
    });
    ASource = shared->Result;
    return shared->Ok;
}

// Adds a mark for the file, selects its row and returns it; the pointer is owned by FFilter's
// list. On failure nothing is added and null comes back, after a message unless the user
// cancelled. A new mark sits at 10, 10 in the picture's full size, with alpha 255 and from time 0;
// an e_pts of -1 stands for no leave time set.
jobs::TVF_Watermark* TFrmEditor::AddWaterFile(const std::string& AFileName, const std::string& ACaption) {
    TWaterSource source;
    if (!LoadWaterSource(AFileName, source)) {
        if (!source.Error.empty()) ShowOpenError(AFileName, source.Error);
        return nullptr;
    }
    auto water = std::make_unique<jobs::TVF_Watermark>();
    water->filename = source.File;
    water->x = 10;
    water->y = 10;
    water->w = source.Width;
    water->h = source.Height;
    water->s_pts = 0;
    water->a = 255;
    water->e_pts = -1;
    water->str = ACaption;
    // Taken before the move, which leaves water empty.
    jobs::TVF_Watermark* raw = water.get();
    FFilter->watermark().push_back(std::move(water));
    AddWaterRow(raw, true);
    RebuildPreview();
    return raw;
}

// Returns the first chosen file, or an empty string when the dialog was cancelled or failed.
std::string TFrmEditor::AskPicture() {
    plat::TFileDialogOptions o;
    o.Parent = plat::TDesktopParent{GetWnd()};
    o.Filter = kWaterPictureFilter;
    plat::TFileDialogAnswer a;
    if (plat::DesktopDialogs().OpenFiles(o, a) != plat::TDialogResult::Ok || a.Files.empty()) return {};
    return a.Files.front();
}

// TextInputDialog is a replaceable slot that InstallInputTextDialog fills. While it is empty this
// acts like a cancelled dialog.
bool TFrmEditor::InputText(plat::TFont& AFont, std::string& AText) {
    const TTextInputRun& run = TextInputDialog();
    return run && run(AFont, AText);
}

void TFrmEditor::AddPicClick() {
    const std::string file = AskPicture();
    if (file.empty()) return;
    AddWaterFile(file, std::filesystem::path(file).filename().string());
}

// Offers the resources' default font at size 28, renders the typed text to a file and adds that as
// a picture mark. Only afterwards is it flagged as text and given the font, which lets
// ChangeWaterClick and WaterBoxSized render it anew.
void TFrmEditor::AddTextClick() {
    auto font = std::make_unique<plat::TFont>();
    TUiResources* res = Resource() ? Resource() : UiDefaultResources();
    if (res) font->Assign(res->DefaultFont());
    font->SetSize(28);
    std::string text;
    if (!InputText(*font, text)) return;
    const std::string file = RenderTextToTempFile(text, *font);
    if (file.empty()) return;
    if (jobs::TVF_Watermark* water = AddWaterFile(file, text)) {
        water->isText = true;
        water->Font = std::move(font);
    }
}

// Replaces what a mark shows while its place, size, opacity and times stay. For a text the dialog
// edits the mark's own font directly, which is sound because a cancelled dialog leaves the font
// alone.
void TFrmEditor::ChangeWaterClick() {
    jobs::TVF_Watermark* water = SelectedWater();
    if (!water) return;
    if (water->isText) {
        if (!water->Font) water->Font = std::make_unique<plat::TFont>();
        std::string text = water->str;
        if (!InputText(*water->Font, text)) return;
        water->str = text;
        const std::string file = RenderTextToTempFile(text, *water->Font);
        // If rendering fails the mark keeps its previous picture.
        if (!file.empty()) water->filename = file;
        RebuildPreview();
    } else {
        const std::string file = AskPicture();
        if (file.empty()) return;
        // An SVG goes as its rendered pixels here too; its size stays the mark's.
        bool svg = false;
        try {
            svg = plat::PictureKindOfFile(file) == plat::TPictureKind::Svg;
        } catch (const std::exception&) {
        }
        if (svg) {
            TWaterSource source;
            if (!LoadWaterSource(file, source)) {
                if (!source.Error.empty()) ShowOpenError(file, source.Error);
                return;
            }
            water->filename = source.File;
        } else {
            water->filename = file;
        }
        RebuildPreview();
    }
}

// Takes the mark out of FFilter's list and frees it before the preview is rebuilt, so the new
// preview no longer includes it. Then the row goes, and the first remaining row becomes the
// selected one.
void TFrmEditor::RemoveWater(TListBoxItem* ARow) {
    jobs::TVF_Watermark* water = ARow->Water();
    std::unique_ptr<jobs::TVF_Watermark> owned;
    auto& list = FFilter->watermark();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == water) {
            owned = std::move(*it);
            list.erase(it);
            break;
        }
    if (waterBox) {
        // The box's tag points at a mark. It is cleared before that mark is freed, so that a late
        // box event finds zero and returns.
        waterBox->SetTag(0);
        waterBox->Hide();
    }
    owned.reset();
    RebuildPreview();
    lst1->RemoveChild(ARow, true);
    if (lst1->Count() > 0) lst1->GetItem(0)->SetSelected(true);
}

void TFrmEditor::WaterSelected() {
    auto* row = lst1->Selected();
    jobs::TVF_Watermark* water = row ? row->Water() : nullptr;
    if (!water) {
        pnlWaterA->SetVisible(false);
        if (waterBox) waterBox->Hide();
        return;
    }
    // The bar shows transparency and the mark stores opacity, so the two run opposite ways: a new
    // mark's alpha of 255 becomes position 1. TrancyMoved converts back with the same 256.
    tbTrancy->SetPosition(256 - water->a);
    fxdtmpckr1->Picker().SetDateTime(jobs::AvTimeToDateTime(static_cast<uint64_t>(water->s_pts)));
    // A mark with no leave time, e_pts of -1, shows the video's Duration here.
    KivDateTimePicker1->Picker().SetDateTime(
        jobs::AvTimeToDateTime(static_cast<uint64_t>(water->e_pts == -1 ? Duration : water->e_pts)));
    fxdtmpckr1->RePaint();
    KivDateTimePicker1->RePaint();
    pnlWaterA->SetVisible(true);
    ShowWaterBox(water);
}

void TFrmEditor::TrancyMoved() {
    jobs::TVF_Watermark* water = SelectedWater();
    if (!water) return;
    water->a = 256 - tbTrancy->Position();
    RebuildPreview();
}

// Accepts a time only from 0 up to, but not including, Duration: in a one-minute video 00:00:59 is
// taken and 00:01:00 is not. A refused time leaves s_pts as it was and rebuilds nothing.
void TFrmEditor::EntryChanged() {
    jobs::TVF_Watermark* water = SelectedWater();
    if (!water) return;
    const int64_t t = jobs::DateTimeToAvTime(fxdtmpckr1->Picker().Time());
    if (Duration < 0 || t < 0 || t >= Duration) return;
    water->s_pts = t;
    RebuildPreview();
}

void TFrmEditor::LeaveChanged() {
    jobs::TVF_Watermark* water = SelectedWater();
    if (!water) return;
    water->e_pts = jobs::DateTimeToAvTime(KivDateTimePicker1->Picker().Time());
    RebuildPreview();
}

// ---------------------------------------------------------------------------
// Placement

// Marks are laid over the picture after the job's turns and flips, and the
// preview shows that picture: a quarter turn swaps its sides. Flips keep them.
bool TFrmEditor::PictureTurnedSideways() const {
    // Only the parity of the summed turns counts: 1 and 2 make 3, which is sideways, while 1 and 1
    // make 2, which is not. Comparing with 0 rather than 1 also holds for a negative odd sum,
    // whose remainder in C++ is -1.
    return FFilter && (FFilter->transpose() + FFilter->intranspose()) % 2 != 0;
}

// The part of pnlVideo the picture covers, in device pixels. The stream's aspect ratio is that of
// the unturned video, so a quarter turn inverts it: 16:9, about 1.78, becomes about 0.56. With no
// known ratio, 0 is passed on beside the player's frame size.
plat::TRect TFrmEditor::VideoRect() const {
    const TSize area = pnlVideo->DeviceSize();
    double ratio = 0;
    if (media::TFFDecoder* reader = fplyr2 ? fplyr2->Decoder() : nullptr)
        ratio = reader->FirstVideoStreamInfo().DisplayAspectRatio;
    if (ratio > 0 && PictureTurnedSideways()) ratio = 1 / ratio;
    // The player's frames come out of the preview's filters, turned already.
    return WaterVideoRect(ratio, fplyr2 ? fplyr2->FrameWidth() : 0, fplyr2 ? fplyr2->FrameHeight() : 0, area.cx,
                          area.cy);
}

// Pairs the on-screen rectangle with the video's size in pixels, the two scales between which
// marks and the box are converted. A 1920 by 1080 stream turned sideways counts as 1080 by 1920.
// When the stream gives no size, the player's frame size stands in, unswapped because those frames
// are turned already.
TWaterMapping TFrmEditor::Mapping() const {
    TWaterMapping m;
    m.R = VideoRect();
    if (media::TFFDecoder* reader = fplyr2 ? fplyr2->Decoder() : nullptr) {
        const media::TVideoStreamInfo info = reader->FirstVideoStreamInfo();
        m.Vw = info.Width;
        m.Vh = info.Height;
        if (PictureTurnedSideways()) std::swap(m.Vw, m.Vh);
    }
    if (m.Vw <= 0 || m.Vh <= 0) {
        m.Vw = fplyr2 ? fplyr2->FrameWidth() : 0;
        m.Vh = fplyr2 ? fplyr2->FrameHeight() : 0;
    }
    return m;
}

// Creates the box on first use and lays it over the mark. The mapping's flag is true for positions
// and false for widths and heights.
void TFrmEditor::ShowWaterBox(jobs::TVF_Watermark* AWater) {
    if (!waterBox) {
        waterBox.reset(TfrmRangeBox::CreateP(pnlVideo));
        pnlVideo->SetRangeBox(waterBox.get());
        waterBox->OnposChange = [this](plat::TObject*) { WaterBoxPosChange(); };
        waterBox->OnMouseUp = [this](plat::TObject*) { PanelMouseUp(); };
        waterBox->OnSized = [this](plat::TObject*) { WaterBoxSized(); };
    }
    // Without a tag WaterBoxPosChange does nothing. Were the mark attached while the bounds are
    // set, the rounded screen values could be written back and shift it slightly each time it is
    // selected; it is attached again at the end.
    waterBox->SetTag(0);
    waterBox->Show();
    const TWaterMapping m = Mapping();
    waterBox->SetBounds(m.ToAreaX(AWater->x, true), m.ToAreaY(AWater->y, true), m.ToAreaX(AWater->w, false),
                        m.ToAreaY(AWater->h, false));
    waterBox->SetAspectratio(AWater->h != 0 ? static_cast<float>(AWater->w) / AWater->h : 0.0f);
    waterBox->SetTag(reinterpret_cast<intptr_t>(AWater));
}

// The way back from ShowWaterBox: turns the box's screen bounds into video pixels and stores them
// in the mark. It does not rebuild the preview; that waits for the end of the drag or resize.
void TFrmEditor::WaterBoxPosChange() {
    auto* water = waterBox ? reinterpret_cast<jobs::TVF_Watermark*>(waterBox->Tag()) : nullptr;
    if (!water) return;
    const TWaterMapping m = Mapping();
    water->x = m.ToVideoX(waterBox->Left(), true);
    water->y = m.ToVideoY(waterBox->Top(), true);
    water->w = m.ToVideoX(waterBox->Width(), false);
    water->h = m.ToVideoY(waterBox->Height(), false);
}

// After a resize a text is rendered again at a fitting font size instead of being stretched from
// its old bitmap.
void TFrmEditor::WaterBoxSized() {
    auto* water = waterBox ? reinterpret_cast<jobs::TVF_Watermark*>(waterBox->Tag()) : nullptr;
    if (!water) return;
    if (water->isText) {
        fplyr2->SetVideoFilters("");
        if (!water->Font) water->Font = std::make_unique<plat::TFont>();
        // Size 8 is only a yardstick for measuring the text. If it is 50 wide at size 8 and the
        // mark is now 200 wide, the new size is 200 / 50 * 8 = 32. The guard on width8 keeps an
        // empty text from dividing by zero.
        water->Font->SetSize(8);
        plat::TBitmap32 measure;
        measure.Font().Assign(*water->Font);
        const int width8 = measure.TextWidth(water->str);
        if (width8 > 0) water->Font->SetSize(static_cast<int>(plat::Round(static_cast<double>(water->w) / width8 * 8)));
        const std::string file = RenderTextToTempFile(water->str, *water->Font);
        if (!file.empty()) water->filename = file;
    }
    RebuildPreview();
}

// Starts a drag only when the press falls inside the visible box, and remembers the point for
// PanelMouseMove.
void TFrmEditor::PanelMouseDown(int X, int Y) {
    if (waterBox && waterBox->Visible() && waterBox->BoundsRect().Contains(X, Y)) {
        waterBoxPt = {X, Y};
        waterBoxMove = true;
    }
}

void TFrmEditor::PanelMouseMove(plat::TShiftState Shift, int X, int Y) {
    if (!Shift.Contains(plat::ssLeft) || !waterBoxMove || !waterBox || !waterBox->Visible()) return;
    // Moves by the distance since the last event, then makes the current point the new start: from
    // 100, 50 to 108, 47 the box goes 8 right and 3 up.
    waterBox->SetBounds(waterBox->Left() + X - waterBoxPt.X, waterBox->Top() + Y - waterBoxPt.Y, waterBox->Width(),
                        waterBox->Height());
    waterBoxPt = {X, Y};
}

// Rebuilds the preview once per drag instead of at each move. A release that ends no drag does
// nothing.
void TFrmEditor::PanelMouseUp() {
    if (waterBoxMove) RebuildPreview();
    waterBoxMove = false;
}

} // namespace app
