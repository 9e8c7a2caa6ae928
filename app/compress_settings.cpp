/*
 * Works out a job's starting compression, shows it in a dialog and writes the choice back into the
 * job's format. CompressStart reads the job without changing it, and ApplyCompression does the
 * writing both for the OK button and for jobs that take the defaults. In the dialog,
 * setFileConverTask loads the controls; the slider then drives the size and bit rate texts, while
 * the width and height fields update each other through the aspect ratio. Nothing reaches the job
 * before OkClick.
 */
#include "app/compress_settings.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/data_module.h"
#include "app/dialog_form.h"
#include "app/language.h"
#include "jobs/utils.h"
#include "platform/vcl/forms.h"
#include "ui/pui/drawer.h"

namespace app {

using namespace pui;

// A row's index is its identity in the dialog: it is the combo box position and the Container
// value, while the job itself keeps only the extension. The count of 22 also stands in the
// header's declaration and must change with the rows.
const TCompressContainer kCompressContainers[22] = {
    {"MP4", ".mp4"},   {"AVI", ".avi"},  {"FLv", ".flv"},  {"MOV", ".mov"},   {"WMV", ".wmv"},   {"RMVB", ".rmvb"},
    {"MKV", ".mkv"},   {"WebM", ".webm"}, {"DVD", ".dvd"},  {"MPEG", ".mpeg"}, {"SWF", ".swf"},   {"M4V", ".m4v"},
    {"OGV", ".ogv"},   {"M2TS", ".m2ts"}, {"M4A", ".m4a"},  {"MP3", ".mp3"},   {"OGG", ".ogg"},   {"WAV", ".wav"},
    {"AAC", ".aac"},   {"AC3", ".ac3"},  {"WMA8", ".wma"}, {"WMA9", ".wma"},
};

namespace {

// Halves to even, as the rest of the program rounds.
int64_t RoundEven(double AValue) {
    // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int64_t>(std::nearbyint(AValue));
}

std::string Lower(std::string s) {
    // Only ASCII letters change, so the result does not depend on the locale; the table's
    // extensions are lower case to match.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string KbpsText(int64_t ABits) {
    return std::to_string(jobs::BitsToKbps(ABits)) + "kbps";
}

// A whole number, or false.
bool WholeNumber(const std::string& AText, int64_t& AValue) {
    // Nine digits at most, so 999999999 is the largest value and the conversion below cannot
    // overflow. Empty text, signs and spaces are refused, and AValue is then left alone.
    if (AText.empty() || AText.size() > 9) return false;
    for (char c : AText)
        if (c < '0' || c > '9') return false;
    AValue = std::stoll(AText);
    return true;
}

TUiLabel* NewLabel(TUiContainer* AParent, const std::string& AName, const std::string& ACaption, int L, int T) {
    auto* lbl = AParent->NewChild<TUiLabel>();
    lbl->SetName(AName);
    lbl->SetBound(L, T, 80, 20);
    lbl->SetCaption(ACaption);
    return lbl;
}

TUiEdit* NewEdit(TUiContainer* AParent, int L, int T) {
    auto* e = AParent->NewChild<TUiEdit>();
    e->SetBound(L, T, 100, 24);
    e->Background()->SetResindex("edit");
    e->Margins().Left = 4;
    return e;
}

} // namespace

TCompressStart CompressStart(const jobs::TFileConverTask& AJob) {
    TCompressStart start;
    // Without an input the defaults stand: zero rates, no picture and no container.
    if (AJob.Inputs().empty()) return start;
    const jobs::TTaskInputFile& first = *AJob.Inputs().front();
    const jobs::TCustomFmt& fmt = AJob.FormatOpt();
    // A negative rate counts as unknown and becomes 0, which makes both ends of the range 0 too.
    start.Rate = std::max<int64_t>(0, first.file_info.BitRate);
    start.MinRate = RoundEven(start.Rate * 0.3);
    start.MaxRate = start.Rate;
    // A format rate of 0 means none was chosen yet. For an input of 1000000 bits per second the
    // range is 300000 to 1000000 and the start 700000; a rate chosen earlier is taken as it is,
    // without being fitted to the range.
    start.BitRate = fmt.BitRate != 0 ? fmt.BitRate : RoundEven(start.Rate * 0.7);
    start.HasPicture = first.VideoStreamIndex >= 0;
    // The format's resolution text (0 by 0 when it is none), else the input's size.
    if (start.HasPicture) start.Size = AJob.getOutVideSize();
    const std::string ext = Lower(AJob.getOutFormat());
    for (int i = 0; i < static_cast<int>(std::size(kCompressContainers)); ++i)
        if (ext == kCompressContainers[i].Ext) {
            start.Container = i;
            break;
        }
    return start;
}

void ApplyCompression(jobs::TCustomFmt& AFmt, int64_t ABitRate, const std::string& AResolution, int AContainer) {
    AFmt.BitRate = ABitRate;
    if (!AResolution.empty()) AFmt.VideoFmt.Resolution = AResolution;
    // The range check lets -1, for no row, pass through without touching the extension.
    if (AContainer >= 0 && AContainer < static_cast<int>(std::size(kCompressContainers)))
        AFmt.Ext = kCompressContainers[AContainer].Ext;
}

void ApplyCompressDefaults(jobs::TFileConverTask& AJob) {
    const TCompressStart start = CompressStart(AJob);
    // No resolution text: the input's own size, which is what the dialog
    // shows, without a scaling that an edit's quarter turn would distort.
    ApplyCompression(AJob.FormatOpt(), start.BitRate, std::string(), start.Container);
}

void TfrmCompressSettings::DoCreate() {
    TUiForm::DoCreate();
    SetUpDialogForm(this, "TFrmCompSet", 470, 300);

    auto* client = NewChild<TUiContainer>();
    client->SetAlign(ulClient);
    NewLabel(client, "lblSize", "File size", 20, 30);
    edtSize = NewEdit(client, 110, 30);
    edtSize->OnlyRead = true;

    tbSize = client->NewChild<TUiTrackBar>();
    tbSize->SetBound(230, 35, 200, 14);
    TUiButton* thumb = tbSize->Bar();
    thumb->SetWidth(14);
    thumb->Background()->Clear();
    auto* dot = thumb->Background()->NewDrawer<TUiCircleDrawer>(TUiStatusSet{usAll}, TUiDpiSet{udAll});
    dot->FillColor().Color = 0x00486AFF;
    dot->LineColor().Color = plat::clNone;
    tbSize->Progress()->SetTop(5);
    tbSize->Progress()->SetHeight(4);
    // SliderChanged also writes to edtBitrate, which is created further down, so nothing may move
    // the slider before then.
    tbSize->OnPostionChange = [this](plat::TObject*) { SliderChanged(); };

    NewLabel(client, "lblForamt", "Foramt", 20, 80);
    cbbFormat = client->NewChild<TUiComboBox>();
    cbbFormat->SetBound(110, 80, 100, 24);
    cbbFormat->Background()->SetResindex("edit");
    cbbFormat->Edit()->OnlyRead = true;
    cbbFormat->ChildMargins().Left = 4;
    cbbFormat->ItemMargins = TUiMargins{5, 5, 5, 5};
    cbbFormat->ItemResindex = "deviceListboxitem";
    // Items are added in table order, which is what lets Itemindex serve directly as the table's
    // row.
    for (intptr_t i = 0; i < static_cast<intptr_t>(std::size(kCompressContainers)); ++i)
        cbbFormat->AddItem(kCompressContainers[i].Caption, reinterpret_cast<void*>(i));

    NewLabel(client, "lblResolution", "Resolution", 20, 130);
    edtX = NewEdit(client, 110, 130);
    edtY = NewEdit(client, 220, 130);
    edtX->OnChange = [this](plat::TObject*) { WidthChanged(); };
    edtY->OnChange = [this](plat::TObject*) { HeightChanged(); };
    ckLock = client->NewChild<TUiCheckBox>();
    ckLock->SetName("ckLockAspect");
    ckLock->SetBound(330, 130, 120, 20);
    ckLock->SetCaption("Lock aspect ratio");
    ckLock->SetChecked(true);

    NewLabel(client, "lblBitrate", "Bitrate", 20, 170);
    edtBitrate = NewEdit(client, 110, 170);

    auto* bottom = NewChild<TUiPanel>();
    bottom->SetAlign(ulBottom);
    bottom->SetHeight(48);
    bottom->Background()->SetResindex("dialogBottom");
    btnOk = bottom->NewChild<TUiButton>();
    btnOk->SetAutoSize(false);
    // Placed from the form's width, so the form has to be sized first; 20 units stay free to the
    // right of the button.
    btnOk->SetBound(Width() - 120, 12, 100, 24);
    btnOk->Background()->SetResindex("button");
    btnOk->SetCaption(ReadLangText("GUI", "ButtonOk", "Ok"));
    btnOk->OnClick = [this](plat::TObject*) { OkClick(); };
}

void TfrmCompressSettings::DoDestroy() {
    TUiForm::DoDestroy();
}

void TfrmCompressSettings::setFileConverTask(jobs::TFileConverTask* ATask) {
    ftask = ATask;
    // With no job or no input the controls keep their state, but ftask is already set, so OkClick
    // would still write to a job without inputs.
    if (!ftask || ftask->Inputs().empty()) return;
    const TCompressStart start = CompressStart(*ftask);
    // Needed before SliderChanged runs, because the size text is this duration times the rate.
    FSeconds = jobs::AvTimeToSeconds(ftask->getOutaduration());
    tbSize->SetMin(static_cast<int>(start.MinRate));
    tbSize->SetMax(static_cast<int>(start.MaxRate));
    tbSize->SetPosition(static_cast<int>(start.BitRate));
    // The size and rate of the position shown.
    SliderChanged();

    FHasPicture = start.HasPicture;
    const plat::TSize size = start.Size;
    // 1920 by 1080 gives about 1.778. A height of 0 gives 0, which the two change handlers read as
    // no ratio to keep.
    DisplayAspectRatio = size.cy != 0 ? static_cast<float>(size.cx) / static_cast<float>(size.cy) : 0.0f;
    // Filled while the lock is detached: the picture's own size is not re-derived.
    auto onX = std::move(edtX->OnChange);
    // Both handlers must be put back after the texts are set, or later typing would no longer keep
    // the ratio.
    auto onY = std::move(edtY->OnChange);
    edtX->SetText(FHasPicture ? std::to_string(size.cx) : std::string());
    edtY->SetText(FHasPicture ? std::to_string(size.cy) : std::string());
    edtX->OnChange = std::move(onX);
    edtY->OnChange = std::move(onY);
    // Sound alone has no size to change.
    edtX->OnlyRead = !FHasPicture;
    edtY->OnlyRead = !FHasPicture;
    ckLock->SetEnabled(FHasPicture);

    cbbFormat->SetItemindex(start.Container);
}

void TfrmCompressSettings::SliderChanged() {
    // Seconds times bits per second: 60 s at 700000 gives 42000000 bits, which BitsToSizeStr turns
    // into text.
    edtSize->SetText(jobs::BitsToSizeStr(FSeconds * tbSize->Position()));
    edtBitrate->SetText(KbpsText(tbSize->Position()));
}

void TfrmCompressSettings::WidthChanged() {
    int64_t width = 0;
    // Half-typed or empty text is ignored, so the height keeps its last value until the width is a
    // whole number again.
    if (!WholeNumber(edtX->Text(), width) || !ckLock->Checked() || DisplayAspectRatio <= 0) return;
    // With its handler detached, the new height cannot recompute the width being typed. At 16:9 a
    // width of 1000 gives a height of 562, and deriving back from that would turn the 1000 into
    // 999.
    auto saved = std::move(edtY->OnChange);
    edtY->SetText(std::to_string(RoundEven(width / static_cast<double>(DisplayAspectRatio))));
    edtY->OnChange = std::move(saved);
}

void TfrmCompressSettings::HeightChanged() {
    int64_t height = 0;
    if (!WholeNumber(edtY->Text(), height) || !ckLock->Checked() || DisplayAspectRatio <= 0) return;
    auto saved = std::move(edtX->OnChange);
    // The reverse of WidthChanged: at 16:9 a height of 720 gives a width of 1280. The width's
    // handler is detached for the same reason.
    edtX->SetText(std::to_string(RoundEven(static_cast<double>(DisplayAspectRatio) * height)));
    edtX->OnChange = std::move(saved);
}

void TfrmCompressSettings::OkClick() {
    // The resolution is written as width*height, such as "1280*720". Sound alone passes an empty
    // text, which ApplyCompression takes as keeping the format's own.
    if (ftask)
        ApplyCompression(ftask->FormatOpt(), tbSize->Position(),
                         FHasPicture ? edtX->Text() + "*" + edtY->Text() : std::string(), cbbFormat->Itemindex());
    CloseWith(this, plat::mrOk);
}

bool ShowCompressDialog(jobs::TFileConverTask& AJob) {
    TUiPtr<TfrmCompressSettings> dialog(TUiControl::Create<TfrmCompressSettings>());
    dialog->CreateWnd(MainFormWnd(), plat::poDefault);
    // Fills controls that DoCreate makes, so it can only follow the form's creation. The dialog
    // keeps a plain pointer to AJob, which the modal call below keeps valid.
    dialog->setFileConverTask(&AJob);
    LocalizeUiForm(dialog.get(), "Translation", "TFrmCompSet");
    // Closing in another way than OK leaves AJob as it was, since only OkClick writes to it.
    return dialog->ShowModal() == plat::mrOk;
}

} // namespace app
