/*
 * Builds the editor window around a player and keeps one private edit set, FFilter, that the
 * effect page and the watermark rows share. A control's handler writes its value into FFilter and
 * calls RebuildPreview, which turns the whole set into filter text for the player. The player
 * reports back through callbacks that move the time slider, the time label and the pause button.
 * DoCreate must run before loadConverTask or Play, and both create the window before they open the
 * file, since the player draws into a handle of pnlVideo. The caller gets the edits only when the
 * hook copies FFilter back after OK.
 */
#include "app/frm_editor.h"

#include <cmath>

#include "app/config.h"
#include "app/conver_list.h"
#include "app/input_text.h"
#include "app/language.h"
#include "jobs/utils.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "ui/pui/drawer.h"

namespace app {

using namespace pui;

// The index of a name becomes the tag of its check box and then the number given to Seteff, so
// "Sharpen" is effect 2. Moving an entry changes which effect its caption selects.
const char* const EffectNames[10] = {"None",        "Halo",      "Sharpen", "2*2",    "Vague",
                                     "Black white", "Brownness", "Edge",    "Relief", "Retro"};

namespace {

// Name and icon resource of one turn or flip button; what the button does follows from its place
// in the array below.
struct TRotateButton {
    const char* Name;
    const char* Icon;
};
// The order must match the cases of RotateClick, because the array index is passed to it as the
// tag.
constexpr TRotateButton kRotateButtons[4] = {
    {"btntranspose", "icor90"}, {"btnintranspose", "icob90"}, {"btnhflip", "icohflip"}, {"btnvflip", "icovflip"}};

// A drawer for every state and DPI class.
template <typename T> T* AddAlways(TUiBackground* Bg) {
    // The raw pointer is taken before d is handed to AddDrawer. It lets the caller set up the
    // drawer and carries no ownership.
    std::unique_ptr<TUiCustomDrawer> d = std::make_unique<T>();
    T* raw = static_cast<T*>(d.get());
    Bg->AddDrawer(d, TUiStatusSet{usAll}, TUiDpiSet{udAll});
    return raw;
}

// A 1-pixel line in the colour "line" at (X, Y) of AWidth (or AHeight when vertical).
void AddLine(TUiControl* AOwner, int X, int Y, int AWidth, int AHeight, TUiCtrlAlign AAlign, bool AVertical) {
    // A control that is not a TUiGraphicCtrol has no layers to draw on here, so it gets no line
    // and no error.
    auto* g = dynamic_cast<TUiGraphicCtrol*>(AOwner);
    if (!g) return;
    auto* line = g->NewLayer()->NewDrawer<TUiLineDrawer>(X, Y, AWidth, AHeight, AAlign, TUiCtrlAlignSet{ulLeft, ulTop});
    line->Lineindex = "line";
    line->Vertical = AVertical;
}

TUiLabel* NewLabel(TUiContainer* AParent, const std::string& AName, const std::string& ACaption, int X, int Y, int W,
                   int H) {
    auto* l = AParent->NewChild<TUiLabel>();
    l->SetName(AName);
    l->SetCaption(ACaption);
    l->SetBound(X, Y, W, H);
    return l;
}

// Auto-size is off, so W and H hold whatever the length of the caption, which may be a translated
// one.
TUiButton* NewButton(TUiContainer* AParent, const std::string& AName, const std::string& ACaption, int X, int Y, int W,
                     int H) {
    auto* b = AParent->NewChild<TUiButton>();
    b->SetName(AName);
    b->SetAutoSize(false);
    b->SetCaption(ACaption);
    b->Background()->SetResindex("button");
    b->SetBound(X, Y, W, H);
    return b;
}

// The window the editor is created over: the main form if it already has a handle, else the active
// form, else null. HandleAllocated is asked first, so that looking for an owner does not itself
// touch the Handle of a form without a window.
plat::HWND OwnerWindow() {
    if (!plat::Application) return nullptr;
    if (plat::TCustomForm* main = plat::Application->MainForm(); main && main->HandleAllocated()) return main->Handle();
    if (plat::Screen)
        if (plat::TCustomForm* active = plat::Screen->ActiveForm(); active && active->HandleAllocated())
            return active->Handle();
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Placement maths

plat::TRect WaterVideoRect(double ARatio, int AFrameWidth, int AFrameHeight, int AWidth, int AHeight) {
    // The picture is fitted to the full width first, and to the full height only if that is too
    // tall. In a 640 x 480 area a ratio of 16/9 gives h = 360 and bars of 60 above and below. In
    // 800 x 400 a ratio of 1.5 gives h = 533, which is too tall, so the width becomes 600 with 100
    // free on each side.
    double ratio = ARatio;
    // Written as !(ratio > 0) so that a NaN also falls through to the frame size, which a test for
    // ratio <= 0 would let pass.
    if (!(ratio > 0)) ratio = AFrameHeight > 0 ? static_cast<double>(AFrameWidth) / AFrameHeight : 0;
    if (!(ratio > 0)) return {0, 0, AWidth, AHeight};
    const int h = static_cast<int>(plat::Round(AWidth / ratio));
    if (AHeight < h) {
        const int w = static_cast<int>(std::trunc(AHeight * ratio));
        const int left = (AWidth - w) / 2;
        return plat::Bounds(left, 0, w, AHeight);
    }
    const int top = (AHeight - h) / 2;
    return plat::Bounds(0, top, AWidth, h);
}

// Scales by R.Width() / Vw and, for a position, adds the left edge. With Vw = 1920 and R 640 wide
// starting at 80, a position of 300 becomes 100 + 80 = 180, while a width of 300 becomes 100.
// Without a known video width the value comes back unchanged.
int TWaterMapping::ToAreaX(int V, bool APosition) const {
    if (Vw <= 0) return V;
    return static_cast<int>(plat::Round(static_cast<double>(V) * R.Width() / Vw)) + (APosition ? R.Left : 0);
}

int TWaterMapping::ToAreaY(int V, bool APosition) const {
    if (Vh <= 0) return V;
    return static_cast<int>(plat::Round(static_cast<double>(V) * R.Height() / Vh)) + (APosition ? R.Top : 0);
}

// The inverse of ToAreaX: the corner comes off before the scaling, so with the same numbers 180
// becomes 100 and then 300. R.Width() is checked too because it is part of the divisor here. Both
// directions round to whole pixels, so repeated conversions of one value can drift when the
// picture is shown smaller than the video.
int TWaterMapping::ToVideoX(int A, bool APosition) const {
    if (Vw <= 0 || R.Width() <= 0) return A;
    if (APosition) A -= R.Left;
    return static_cast<int>(plat::Round(A / (static_cast<double>(R.Width()) / Vw)));
}

int TWaterMapping::ToVideoY(int A, bool APosition) const {
    if (Vh <= 0 || R.Height() <= 0) return A;
    if (APosition) A -= R.Top;
    return static_cast<int>(plat::Round(A / (static_cast<double>(R.Height()) / Vh)));
}

// Returned by reference so that an installer can assign the function. The static inside the
// function is made on the first call, which keeps it independent of the initialisation order of
// other globals.
TTextInputRun& TextInputDialog() {
    static TTextInputRun run;
    return run;
}

// ---------------------------------------------------------------------------
// Building

TUiTrackBar* TFrmEditor::NewTrackBar(TUiContainer* AParent, int AHeight) {
    // The knob is as wide as the bar is high, which makes its drawer a circle. The groove takes
    // the middle third: for a height of 14 it is 4 high, by integer division, and starts at 5. The
    // range of 0 to 300 is only a default that callers replace.
    auto* t = AParent->NewChild<TUiTrackBar>();
    t->SetHeight(AHeight);
    TUiButton* knob = t->Bar();
    knob->SetWidth(AHeight);
    knob->Background()->Clear();
    AddAlways<TUiCircleDrawer>(knob->Background())->FillColor().Color = 0x486AFF;
    TUiProgress* groove = t->Progress();
    groove->SetHeight(AHeight / 3);
    groove->SetTop(UiRound(AHeight / 3.0));
    t->SetMin(0);
    t->SetMax(300);
    t->SetPosition(0);
    return t;
}

void TFrmEditor::DoCreate() {
    TUiForm::DoCreate();
    SetName("TFrmEffectSet");
    SetHeight(584);
    SetWidth(900);
    // Laid out for this size: it grows, but never below it.
    SetMinSize(900, 584);
    SetLayeard(false);
    if (FBackground) FBackground->SetResindex("dialogbackground");
    TUiFormTitle* title = CaptionCtrl();
    if (title->BtnMin()) title->BtnMin()->SetVisible(false);
    title->SetHeight(36);
    title->Title()->Margins().Left = 10;
    title->SetCaption("Pallo Video Converter");
    title->Logo()->SetVisible(false);

    pnlTop = NewChild<TUiPanel>();
    pnlTop->SetName("pnlTop");
    pnlTop->SetHeight(40);
    pnlTop->SetAlign(ulTop);
    pnlTop->Background()->SetResindex("frmTitle");
    pnlTop->ChildMargins().Left = 10;
    pnlTop->SetChildInterval(5);
    for (const char* caption : {"Effect", "Water"}) {
        auto* b = pnlTop->NewChild<TUiButton>();
        b->SetName(std::string("btn") + caption);
        b->SetCaption(caption);
        b->SetCheckeable(true);
        b->SetGroupIndex(0);
        b->SetAlign(ulLeft);
        b->SetWidth(100);
        b->Background()->Clear();
        b->Text()->SetFontIndex("frmTitle");
        // The underline of a tab is registered for the hover and selected states only, so a tab in
        // its normal state shows just its text.
        auto* bar = b->NewLayer()->NewDrawer<TUiStatusDrawer>(10, 32, 80, 2, ulNone, TUiCtrlAlignSet{ulLeft, ulTop});
        std::unique_ptr<TUiCustomDrawer> fill = std::make_unique<TUiRectangleDrawer>();
        auto* rect = static_cast<TUiRectangleDrawer*>(fill.get());
        rect->FillIndex = "line";
        rect->LineBottom = rect->LineTop = rect->LineLeft = rect->LineRigit = false;
        bar->AddDrawer(fill, TUiStatusSet{usOver, usSelect}, TUiDpiSet{udAll});
        b->OnChecked = [this](plat::TObject*) { PageChecked(); };
        (std::string(caption) == "Effect" ? btnEffect : btnWater) = b;
    }

    pnlBottom = NewChild<TUiPanel>();
    pnlBottom->SetName("pnlBottom");
    pnlBottom->SetHeight(44);
    pnlBottom->SetAlign(ulBottom);
    pnlBottom->Background()->SetResindex("pnlBottom");
    // The positions belong to the 900-pixel width set above: Cancel ends at 882, 18 pixels from
    // the edge. The right and bottom anchors keep these distances when the window grows.
    btnOk = NewButton(pnlBottom, "btnOk", ReadLangText("GUI", "ButtonOk", "Ok"), 671, 10, 100, 24);
    btnCancel = NewButton(pnlBottom, "btnCancel", ReadLangText("GUI", "ButtonCancel", "Cancel"), 782, 10, 100, 24);
    for (TUiButton* b : {btnOk, btnCancel})
        b->SetAnchors(TUiCtrlAlignSet{ulRight, ulBottom});
    // The modal result ends ShowModal and is what loadConverTask returns; the ShowEditor hook
    // copies the edits back only for mrOk.
    btnOk->OnClick = [this](plat::TObject*) {
        if (plat::TForm* f = Form()) f->SetModalResult(plat::mrOk);
    };
    btnCancel->OnClick = [this](plat::TObject*) {
        if (plat::TForm* f = Form()) f->SetModalResult(plat::mrCancel);
    };

    auto* client = NewChild<TUiContainer>();
    client->SetAlign(ulClient);
    pnlRight = client->NewChild<TUiContainer>();
    pnlRight->SetName("pnlRight");
    pnlRight->SetWidth(320);
    pnlRight->SetAlign(ulRight);
    AddLine(pnlRight, 0, 0, 1, 0, ulLeft, true);
    BuildVideoColumn(client);
    BuildWaterPage();
    BuildEffectPage();

    // The player, its libraries as the job runners load them, the texts.
    fplyr2 = std::make_unique<media::DUDUzarud>();
    // The callbacks capture this and use controls of the form, so CloseHandler and DoDestroy clear
    // them before the player is stopped.
    fplyr2->SetOnFileOpen([this](plat::TObject*, int64_t ADuration, int, int, int&, int&) { FileOpened(ADuration); });
    fplyr2->SetOnPosition([this](plat::TObject*, int64_t APTS) { PositionChanged(APTS); });
    fplyr2->SetOnState([this](plat::TObject*, media::TPlayState AState) { StateChanged(AState); });
    FFilter = std::make_unique<jobs::TConverFilter>();
    fplyr2->LoadAVLib(Config.AppPath + "Libs");
    // Comes after the pages are built, so that their controls exist when the texts are looked up.
    LocalizeUiForm(this, "Translation", "");
}

void TFrmEditor::BuildVideoColumn(TUiContainer* AClient) {
    auto* column = AClient->NewChild<TUiContainer>();
    column->SetAlign(ulClient);
    auto* bar = column->NewChild<TUiPanel>();
    bar->SetHeight(40);
    bar->SetAlign(ulBottom);
    bar->ChildMargins() = TUiMargins{20, 10, 10, 10};
    bar->SetChildInterval(10);
    bar->Background()->SetResindex("dialogBottom");
    btnPause = bar->NewChild<TUiButton>();
    btnPause->SetName("btnPause");
    btnPause->SetAlign(ulLeft);
    btnPause->SetWidth(20);
    btnPause->SetShowHint(true);
    btnPause->SetHint(ReadLangText("Message", "pause", "pause"));
    btnPause->Background()->SetResindex("pause");
    btnPause->OnClick = [this](plat::TObject*) { PauseClick(); };
    btnStep = bar->NewChild<TUiButton>();
    btnStep->SetName("btnStep");
    btnStep->SetAlign(ulLeft);
    btnStep->SetWidth(20);
    btnStep->SetShowHint(true);
    btnStep->SetHint("Next frame");
    btnStep->Background()->SetResindex("nextframe");
    btnStep->OnClick = [this](plat::TObject*) { StepClick(); };
    lblTime = bar->NewChild<TUiLabel>();
    lblTime->SetName("");
    lblTime->SetWidth(100);
    lblTime->SetAlign(ulRight);
    lblTime->SetAutoSize(true);
    tbPlay = NewTrackBar(bar, 14);
    tbPlay->OutMargins().Top = 3;
    tbPlay->OutMargins().Bottom = 3;
    tbPlay->SetAlign(ulClient);
    // The slider has no range until FileOpened sets one from the duration.
    tbPlay->SetMax(0);
    tbPlay->OnPostionChange = [this](plat::TObject*) { PlaySeek(); };

    pnlVideo = column->NewChild<TAvPlayCtrl>();
    pnlVideo->SetName("pnlVideo");
    pnlVideo->SetAlign(ulClient);
    // Only the coordinates are passed on, so PanelMouseDown cannot tell which button was pressed.
    pnlVideo->OnPanelMouseDown = [this](plat::TObject*, plat::TMouseButton, plat::TShiftState, int X, int Y) {
        PanelMouseDown(X, Y);
    };
    pnlVideo->OnPanelMouseMove = [this](plat::TObject*, plat::TShiftState Shift, int X, int Y) {
        PanelMouseMove(Shift, X, Y);
    };
    pnlVideo->OnPanelMouseUp = [this](plat::TObject*, plat::TMouseButton, plat::TShiftState, int, int) {
        PanelMouseUp();
    };
    pnlVideo->SetVisible(true);
}

void TFrmEditor::BuildEffectPage() {
    pageEffect = pnlRight->NewChild<TUiContainer>();
    pageEffect->SetName("pageEffect");
    pageEffect->SetAlign(ulClient);
    pageEffect->SetVisible(false);
    NewLabel(pageEffect, "lblBrightness", "Brightness", 15, 21, 80, 20);
    NewLabel(pageEffect, "lblContrast", "Contrast", 15, 54, 80, 20);
    NewLabel(pageEffect, "lblSaturation", "Saturation", 15, 87, 80, 20);
    // Positions are hundredths of the filter's values: contrast runs from -2 to 2 and starts at 1,
    // brightness from -1 to 1 and starts at 0, saturation from 0 to 3 and starts at 1. The start
    // positions are the same neutral values that ResetClick restores.
    struct {
        TUiTrackBar** Bar;
        int Top, Min, Max, Start;
    } sliders[] = {
        {&trbrightness, 26, -100, 100, 0}, {&trcontrast, 59, -200, 200, 100}, {&trsaturation, 92, 0, 300, 100}};
    for (auto& s : sliders) {
        TUiTrackBar* t = NewTrackBar(pageEffect, 10);
        t->SetBound(110, s.Top, 180, 10);
        t->SetMin(s.Min);
        t->SetMax(s.Max);
        t->SetPosition(s.Start);
        // Attached after the start position is set. SliderMoved uses FFilter without a check and
        // reads all three sliders, and at this point FFilter and the later sliders do not exist
        // yet.
        t->OnPostionChange = [this](plat::TObject*) { SliderMoved(); };
        *s.Bar = t;
    }
    trbrightness->SetName("trbrightness");
    trcontrast->SetName("trcontrast");
    trsaturation->SetName("trsaturation");
    btnRestore = NewButton(pageEffect, "btnRestore", "Reset", 218, 110, 80, 24);
    btnRestore->OnClick = [this](plat::TObject*) { ResetClick(); };
    AddLine(pageEffect, 14, 156, 285, 1, ulNone, false);
    NewLabel(pageEffect, "effect", "Filter", 15, 170, 80, 20);
    for (int i = 0; i < 10; ++i) {
        auto* box = pageEffect->NewChild<TUiCheckBox>();
        box->SetName("effect" + std::to_string(i));
        // Two columns, filled row by row: box 5 is in column 1 of row 2, at 16 + 149 = 165 and 200
        // + 66 = 266.
        box->SetBound(16 + (i % 2) * 149, 200 + (i / 2) * 33, 120, 20);
        box->SetCaption(EffectNames[i]);
        box->SetTextMargin(5);
        box->SetGroupIndex(0);
        // The tag is the effect number, which EffectChecked stores and loadConverTask compares to
        // find the box to check.
        box->SetTag(i);
        box->OnChecked = [this, box](plat::TObject*) { EffectChecked(box); };
        FEffectBoxes.push_back(box);
    }
    AddLine(pageEffect, 14, 370, 285, 1, ulNone, false);
    for (int i = 0; i < 4; ++i) {
        auto* b = pageEffect->NewChild<TUiButton>();
        b->SetName(kRotateButtons[i].Name);
        b->SetAutoSize(false);
        b->SetBound(16 + i * 63, 393, 49, 49);
        b->Icon()->SetResindex(kRotateButtons[i].Icon);
        b->SetIcon_Layout(ulCenter);
        b->SetShowHint(true);
        b->SetTag(i);
        b->OnClick = [this, i](plat::TObject*) { RotateClick(i); };
    }
}

// Takes things down in order of use: first the callbacks, which reach into the controls, then
// playback, then the controls with the base call, and last the objects the handlers worked on.
// CloseHandler does part of this on closing, but a form whose file failed to open never reaches
// ShowModal and depends on the cleanup here.
void TFrmEditor::DoDestroy() {
    if (fplyr2) {
        fplyr2->SetOnFileOpen(nullptr);
        fplyr2->SetOnPosition(nullptr);
        fplyr2->SetOnPosition2(nullptr);
        fplyr2->SetOnState(nullptr);
        fplyr2->Stop(true);
    }
    // The frame lies over the video control, which goes with the form.
    if (pnlVideo) pnlVideo->SetRangeBox(nullptr);
    TUiForm::DoDestroy();
    fplyr2.reset();
    waterBox.reset();
    FFilter.reset();
}

// Both pages are set from the state of both buttons, so it does not matter which button raised the
// event. The update bracket groups the two changes.
void TFrmEditor::PageChecked() {
    BeginUpdate();
    pageEffect->SetVisible(btnEffect->Checked());
    pageWarter->SetVisible(btnWater->Checked());
    EndUpdate();
}

// ---------------------------------------------------------------------------
// Preview and effect page

void TFrmEditor::RebuildPreview() {
    // The text is compared with what the player already has, so a handler may call this after any
    // change, and an edit that leaves the text the same does not set the filters again.
    if (!fplyr2 || !FFilter) return;
    const std::string text = FFilter->buildVideoFilter("", false);
    if (text != fplyr2->VideoFilters()) fplyr2->SetVideoFilters(text);
}

// Creates the eq settings on the first move, so a job whose sliders are never touched gets none.
// All three values are written whichever slider moved; a contrast position of 150 is stored as
// 1.5.
void TFrmEditor::SliderMoved() {
    if (!FFilter->eq()) FFilter->Seteq(std::make_unique<jobs::TVF_Eq>());
    jobs::TVF_Eq* eq = FFilter->eq();
    eq->contrast = static_cast<float>(trcontrast->Position() / 100.0);
    eq->brightness = static_cast<float>(trbrightness->Position() / 100.0);
    eq->saturation = static_cast<float>(trsaturation->Position() / 100.0);
    RebuildPreview();
}

// Resets the sliders and, if there are any, the eq values, written directly as the neutral 1, 0
// and 1. It does not create eq settings, and the chosen effect, the turns and the watermarks stay
// as they are.
void TFrmEditor::ResetClick() {
    trsaturation->SetPosition(100);
    trcontrast->SetPosition(100);
    trbrightness->SetPosition(0);
    if (jobs::TVF_Eq* eq = FFilter->eq()) {
        eq->contrast = 1.0f;
        eq->brightness = 0.0f;
        eq->saturation = 1.0f;
    }
    RebuildPreview();
}

void TFrmEditor::EffectChecked(TUiCheckBox* ABox) {
    // The event can also come from a box losing its check; only the box that is now checked may
    // set the effect.
    if (!ABox->Checked()) return;
    FFilter->Seteff(static_cast<int>(ABox->Tag()));
    RebuildPreview();
}

void TFrmEditor::RotateClick(int ATag) {
    // The turns are two separate counters that cycle through 0 to 3, so a fourth click on the same
    // button returns to 0. The flips toggle. An unknown tag leaves before the preview is rebuilt.
    switch (ATag) {
    case 0: FFilter->Settranspose((FFilter->transpose() + 1) % 4); break;
    case 1: FFilter->Setintranspose((FFilter->intranspose() + 1) % 4); break;
    case 2: FFilter->Sethflip(!FFilter->hflip()); break;
    case 3: FFilter->Setvflip(!FFilter->vflip()); break;
    default: return;
    }
    RebuildPreview();
    // A turn moves the picture under the frame: the frame follows its mark.
    if (waterBox && waterBox->Visible())
        if (jobs::TVF_Watermark* water = SelectedWater()) ShowWaterBox(water);
}

void TFrmEditor::FileOpened(int64_t ADuration) {
    Duration = ADuration;
    tbPlay->SetMin(0);
    // The slider counts in steps of 1000000 duration units, cut to whole steps: 90500000 gives a
    // maximum of 90. PositionChanged and PlaySeek use the same factor.
    tbPlay->SetMax(static_cast<int>(ADuration / 1000000));
    tbPlay->SetPosition(tbPlay->Position());
    // A TDateTime holds the day in its whole part and the time in its fraction. The latest time
    // that can be picked is therefore today's midnight plus the duration; 90 minutes add 0.0625.
    const plat::TDateTime last = std::floor(plat::Now()) + jobs::AvTimeToDateTime(static_cast<uint64_t>(ADuration));
    fxdtmpckr1->Picker().MaxDate = last;
    KivDateTimePicker1->Picker().MaxDate = last;
}

void TFrmEditor::PositionChanged(int64_t APTS) {
    tbPlay->SetPosition(static_cast<int>(APTS / 1000000));
    lblTime->SetCaption(jobs::DurationToStr(static_cast<uint64_t>(APTS)) + "/" +
                        jobs::DurationToStr(static_cast<uint64_t>(Duration)));
}

void TFrmEditor::PlaySeek() {
    fplyr2->Seek(static_cast<int64_t>(tbPlay->Position()) * 1000000, 0, true);
}

// The button shows what the next click will do, so after pausing it carries the "play" picture and
// the Resume hint. StateChanged sets the same pair when the player reports a change.
void TFrmEditor::PauseClick() {
    if (fplyr2->Paused()) {
        fplyr2->Resume();
        btnPause->SetHint(ReadLangText("Message", "pause", "pause"));
        btnPause->Background()->SetResindex("pause");
    } else {
        fplyr2->Pause();
        btnPause->SetHint(ReadLangText("Message", "Resume", "Resume"));
        btnPause->Background()->SetResindex("play");
    }
    btnPause->RePaint();
}

void TFrmEditor::StepClick() {
    fplyr2->StepToNextFrame();
}

void TFrmEditor::StateChanged(media::TPlayState AState) {
    switch (AState) {
    case media::psPlay:
    case media::psResume:
        btnPause->SetHint(ReadLangText("Message", "pause", "pause"));
        btnPause->Background()->SetResindex("pause");
        break;
    case media::psPause:
    case media::psStep:
    case media::psStop:
        btnPause->SetHint(ReadLangText("Message", "Resume", "Resume"));
        btnPause->Background()->SetResindex("play");
        break;
    // At the end the start time goes back to 0 and the player is paused rather than closed. This
    // case returns early because it has not changed the button itself.
    case media::psEnd:
        fplyr2->SetStartTime(0);
        fplyr2->Pause();
        return;
    }
    btnPause->RePaint();
}

// ---------------------------------------------------------------------------
// Opening

void TFrmEditor::CreateEditorWnd() {
    // Form() is asked for only after CreateWnd, and the close handler is hooked there so that
    // playback stops when the window closes.
    CreateWnd(OwnerWindow(), plat::poDefault);
    if (plat::TForm* f = Form()) f->OnClose = [this](plat::TObject*, plat::TCloseAction&) { CloseHandler(); };
}

void TFrmEditor::CloseHandler() {
    fplyr2->SetOnVideoHook(nullptr);
    fplyr2->SetOnFileOpen(nullptr);
    fplyr2->SetOnPosition(nullptr);
    fplyr2->SetOnPosition2(nullptr);
    fplyr2->SetOnState(nullptr);
    fplyr2->Stop(true);
}

int TFrmEditor::loadConverTask(const std::string& filename, const jobs::TConverFilter& Filter, int page_index) {
    if (page_index == 0)
        btnEffect->SetChecked(true);
    else if (page_index == 1)
        btnWater->SetChecked(true);
    // From here on the edits go to the copy. The filter text is then set before Open, so the
    // player already has it when the file is opened, and the window must exist by then for
    // PlayerHandle.
    FFilter->Clone(&Filter);
    CreateEditorWnd();
    RebuildPreview();
    // The reverse of SliderMoved: a stored contrast of 1.25 puts the slider at 125. Without eq
    // settings the sliders keep their start positions.
    if (jobs::TVF_Eq* eq = FFilter->eq()) {
        trcontrast->SetPosition(static_cast<int>(plat::Round(eq->contrast * 100.0)));
        trbrightness->SetPosition(static_cast<int>(plat::Round(eq->brightness * 100.0)));
        trsaturation->SetPosition(static_cast<int>(plat::Round(eq->saturation * 100.0)));
    }
    for (TUiCheckBox* box : FEffectBoxes)
        if (box->Tag() == FFilter->eff()) {
            box->SetChecked(true);
            break;
        }
    // The rows get plain pointers to watermarks that FFilter owns, so FFilter must not drop a
    // watermark while its row still refers to it.
    for (auto& w : FFilter->watermark())
        AddWaterRow(w.get(), false);
    if (!fplyr2->Open(filename, pnlVideo->PlayerHandle(), false)) return -1;
    fplyr2->Resume();
    return ShowModal();
}

bool TFrmEditor::Play(const std::string& filename) {
    // Hiding these three panels leaves the video column. FFilter is not filled from a job here,
    // and the result tells only whether the file opened, not how the window was closed.
    pnlRight->SetVisible(false);
    pnlTop->SetVisible(false);
    pnlBottom->SetVisible(false);
    CreateEditorWnd();
    CaptionCtrl()->SetCaption(ReadLangText("Translation", "FrmEditor.Play", "Media Preview"));
    if (!fplyr2->Open(filename, pnlVideo->PlayerHandle(), false)) return false;
    ShowModal();
    return true;
}

} // namespace app

namespace app {

// The hooks capture nothing and make a new editor for each call, so no edits carry over from one
// run to the next.
void InstallEditorHooks() {
    InstallInputTextDialog();
    TJobPageHooks& hooks = JobPageHooks();
    hooks.ShowEditor = [](const std::string& FileName, const jobs::TConverFilter& Filter, int Page,
                          jobs::TConverFilter& Edited) {
        TUiPtr<TFrmEditor> editor(TUiControl::Create<TFrmEditor>());
        const int result = editor->loadConverTask(FileName, Filter, Page);
        // Must happen while the editor is still alive, as it owns FFilter. On Cancel, or -1 for a
        // file that did not open, Edited is left untouched.
        if (result == plat::mrOk) Edited.Clone(editor->FFilter.get());
        return result;
    };
    hooks.PlayFile = [](const std::string& FileName) {
        TUiPtr<TFrmEditor> editor(TUiControl::Create<TFrmEditor>());
        return editor->Play(FileName);
    };
}

} // namespace app
