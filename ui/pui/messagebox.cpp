/*
 * Runs a modal message box and returns the result of the button that ended it. DoCreate builds the
 * lasting parts once: the title, an icon beside the message, and the button strip. MsgDlg then
 * fills in the texts, replaces the buttons, creates the window and blocks in ShowModal. A button
 * carries its modal result in its Tag, and its click hands that to the form, while Escape sets the
 * result without a click. FitText runs when the box is attached and enlarges it for long messages.
 */
#include "ui/pui/messagebox.h"

#include <algorithm>
#include <cmath>

#include "ui/pui/drawer.h"

namespace pui {

using namespace plat;

// Indexed by TMsgDlgType, so the order must follow that enum; the empty last entry belongs to
// mtCustom.
std::array<std::string, 5> MsgDlgCaptions = {"Warning", "Error", "Information", "Confirm", ""};
std::array<std::string, 12> MsgDlgButtonCaptions = {"Yes",    "No",  "OK",      "Cancel",   "Abort", "Retry",
                                                    "Ignore", "All", "NoToAll", "YesToAll", "Help",  "Close"};
// Runs parallel to MsgDlgButtonCaptions, both indexed by TMsgDlgBtn. The 0 stands at mbHelp, and
// MsgDlg passes over it when it looks for a fallback default button.
const std::array<int, 12> MsgDlgModalResults = {mrYes,    mrNo,  mrOk,      mrCancel,   mrAbort, mrRetry,
                                                mrIgnore, mrAll, mrNoToAll, mrYesToAll, 0,       mrClose};

namespace {

// Our own pictures, drawn to the sizes the box expects.
const char* const kWarningSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="41" height="41" viewBox="0 0 41 41">)svg"
    R"svg(<path d="M17.4 5.2 Q20.5 0 23.6 5.2 L39.3 33.6 Q42 38.5 36.4 38.5 L4.6 38.5 Q-1 38.5 1.7 33.6 Z" )svg"
    R"svg(fill="rgb(250,156,34)"/>)svg"
    R"svg(<rect x="18.5" y="12" width="4" height="15" rx="2" fill="#fff"/>)svg"
    R"svg(<circle cx="20.5" cy="32" r="2.4" fill="#fff"/></svg>)svg";
const char* const kErrorSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">)svg"
    R"svg(<circle cx="20" cy="20" r="20" fill="rgb(220,68,67)"/>)svg"
    R"svg(<path d="M13 13 L27 27 M27 13 L13 27" stroke="#fff" stroke-width="4" stroke-linecap="round"/></svg>)svg";
const char* const kInformationSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">)svg"
    R"svg(<circle cx="16" cy="16" r="16" fill="rgb(69,155,229)"/>)svg"
    R"svg(<circle cx="16" cy="9" r="2.2" fill="#fff"/>)svg"
    R"svg(<rect x="14.2" y="13" width="3.6" height="12" rx="1.5" fill="#fff"/></svg>)svg";
const char* const kConfirmationSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">)svg"
    R"svg(<circle cx="20" cy="20" r="20" fill="rgb(90,188,39)"/>)svg"
    R"svg(<path d="M14.5 15.5 Q14.5 9.5 20 9.5 Q25.5 9.5 25.5 15 Q25.5 18.5 22 20.3 Q20 21.4 20 24" fill="none" )svg"
    R"svg(stroke="#fff" stroke-width="3.6" stroke-linecap="round"/>)svg"
    R"svg(<circle cx="20" cy="30" r="2.3" fill="#fff"/></svg>)svg";

} // namespace

// ---- TUiMsgBox::TMsgBoxIcon ------------------------------------------------------

TUiMsgBox::TMsgBoxIcon::TMsgBoxIcon() {
    // mtCustom gets no entry, so Draw finds nothing for it and leaves the icon area blank.
    for (auto [type, text] : {std::pair{mtWarning, kWarningSvg},
                              {mtError, kErrorSvg},
                              {mtInformation, kInformationSvg},
                              {mtConfirmation, kConfirmationSvg}}) {
        auto svg = std::make_unique<TBveSvg>();
        svg->LoadFromXml(text);
        FLogos[type] = std::move(svg);
    }
}

void TUiMsgBox::TMsgBoxIcon::Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus, TUiDpi) {
    auto it = FLogos.find(DlgType);
    if (it != FLogos.end()) p.DrawSvg(*it->second, CanvasRect);
}

// ---- TUiMsgBox --------------------------------------------------------------------

void TUiMsgBox::DoCreate() {
    TUiForm::DoCreate();
    FBtnImage = "button";
    FBtnWidth = 98;
    FSizeable = false;
    FWidth = 300;
    FHeight = 180;
    // Fitting waits for the attach because measuring text needs a canvas; FitText gives up without
    // one.
    OnAttach = [this](TObject*) { FitText(); };
    TUiFormTitle* t = FCaptionCtrl;
    t->SetHeight(30);
    t->Title()->Margins().Left = 5;
    t->Logo()->SetVisible(false);
    t->BtnMin()->SetVisible(false);
    t->BtnMax()->SetVisible(false);

    auto* client = NewChild<TUiPanel>();
    client->SetAlign(ulClient);
    TUiDrawLayer* layer = client->NewLayer();
    layer->Margins.Left = 16;
    layer->Margins.Right = 16;
    // The icon and the gap after it take 50 of the box's 300 units and the margins 32, which
    // leaves up to 218 for the message.
    FIcon = layer->NewDrawer<TMsgBoxIcon>(0, 0, 40, 0, ulLeft, {ulLeft, ulTop});
    layer->NewDrawer<TUiEmptyDrawer>(0, 0, 10, 0, ulLeft, {ulLeft, ulTop});
    FMsg = layer->NewDrawer<TUiStringDrawer>(0, 0, 0, 0, ulClient, {ulLeft, ulTop});
    FMsg->SetVertAlignment(ulCenter);
    FMsg->SetWordbreak(true);

    pnlBottom = NewChild<TUiPanel>();
    pnlBottom->SetAlign(ulBottom);
    pnlBottom->SetHeight(40);
    pnlBottom->ChildMargins() = TUiMargins{0, 6, 8, 8};
    pnlBottom->SetChildInterval(10);
    auto* line = pnlBottom->NewLayer()->NewDrawer<TUiLineDrawer>(0, 0, 0, 1, ulTop, {ulLeft, ulTop});
    line->LineColor().Color = 0xC7C7C7;
    line->Lineindex = "line";
}

int TUiMsgBox::MsgDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, TMsgDlgBtn FocusedBtn,
                      HWND parent) {
    FCaptionCtrl->SetCaption(MsgDlgCaptions.at(DlgType));
    FMsg->SetText(Msg);
    FIcon->DlgType = DlgType;
    // The buttons of an earlier call are freed here, so the two pointers to them are cleared along
    // with them.
    pnlBottom->RemoveAll(true);
    FDefaultBtn = FCancelBtn = nullptr;
    // Enter's button: the focused one asked for, else the box's usual one;
    // Escape's: the one that declines.
    const auto firstOf = [&Buttons](std::initializer_list<TMsgDlgBtn> AOrder) {
        for (TMsgDlgBtn b : AOrder)
            if (Buttons.Contains(b)) return static_cast<int>(b);
        return -1;
    };
    // With Yes and No and a FocusedBtn of mbOK, which is not in the set, the default becomes Yes.
    // Abort with Ignore matches nothing in the usual order, so the loop below takes Abort, the
    // first button with a nonzero result. Help alone leaves -1 and no default.
    int defaultBtn = Buttons.Contains(FocusedBtn) ? static_cast<int>(FocusedBtn) : firstOf({mbOK, mbYes, mbRetry});
    for (int i = mbYes; defaultBtn < 0 && i <= mbClose; ++i)
        if (Buttons.Contains(static_cast<TMsgDlgBtn>(i)) && MsgDlgModalResults.at(i) != 0) defaultBtn = i;
    // A lone OK serves both Enter and Escape. Abort with Retry gives -1, so FCancelBtn stays null
    // and Escape returns mrCancel.
    const int cancelBtn = firstOf({mbCancel, mbNo, mbOK});
    int sum = 0;
    // Goes backwards because the buttons are aligned right and the first one created takes the
    // right edge: Cancel, No, Yes are created in that order and read Yes, No, Cancel.
    for (int i = mbClose; i >= mbYes; --i) {
        const auto b = static_cast<TMsgDlgBtn>(i);
        if (!Buttons.Contains(b)) continue;
        auto* btn = pnlBottom->NewChild<TUiButton>();
        btn->SetAutoSize(false); // every button takes BtnWidth
        btn->SetCaption(MsgDlgButtonCaptions.at(i));
        btn->SetTag(MsgDlgModalResults.at(i));
        btn->SetAlign(ulRight);
        if (!FBtnImage.empty()) btn->Background()->SetResindex(FBtnImage);
        if (!FBtnFont.empty()) btn->Text()->SetFontIndex(FBtnFont);
        btn->OnClick = [this](TObject* Sender) {
            if (TForm* f = Form()) f->SetModalResult(static_cast<int>(static_cast<TUiControl*>(Sender)->Tag()));
        };
        btn->SetWidth(FBtnWidth);
        sum += btn->Width() + pnlBottom->ChildInterval();
        if (i == defaultBtn) {
            FDefaultBtn = btn;
            btn->SetFocus();
        }
        if (i == cancelBtn) FCancelBtn = btn;
    }
    // Three buttons of 98 with gaps of 10 sum to 324, so a box of 300 widens to 354; two need 246
    // and leave it as it is.
    if (Width() < sum + 30) SetWidth(sum + 30);
    if (!parent && Screen)
        if (TCustomForm* active = Screen->ActiveForm(); active && active->HandleAllocated()) parent = active->Handle();
    CreateWnd(parent, poDefault);
    return ShowModal();
}

void TUiMsgBox::FitText() {
    TUiCanvas* canvas = Canvas();
    if (!canvas || FMsg->Text().empty()) return;
    const TUiFont* font = nullptr;
    if (TUiResources* store = UiDefaultResources(); store && !FMsg->FontIndex().empty())
        font = store->GetFont(FMsg->FontIndex(), usNormal);
    // The font from the resource store wins; the message's own font is used when there is no
    // store, no font index or no such entry.
    if (!font) font = FMsg->Font().GetFont(usNormal);
    // Measured in device pixels; the box's geometry is in 96-dpi units.
    const double f = Dfactor();
    const TSize one = canvas->GetTextSize(FMsg->Text(), font, true);
    // Text that would fill less than three lines at the present width keeps the box as it is: at
    // scale 1 and a width of 218, anything under 654 pixels. The height test also guards the
    // division below.
    if (FMsg->Width() > one.cx / f / 3 || one.cy <= 0) return;
    // With n lines the block is cx/n wide and n*cy high; setting width to 1.618 times height gives
    // n as the root of cx*0.618/cy. A text of 2000 by 16 pixels gives 8.79, so 9 lines of about
    // 222 pixels.
    const int lines = std::max(1, UiRound(std::sqrt(one.cx * 0.618 / one.cy)));
    // Never larger than the work area of the box's monitor: a longer text
    // takes the widest lines there is room for, and what is still too tall
    // ends in an ellipsis.
    const TRect wa = UiWorkAreaOfWindow(GetWnd());
    // The around values are what the box adds to the message, in 96-dpi units; the frame values
    // are what the window adds to the box, in device pixels. That is why the limits below subtract
    // the frame before dividing by f and the surroundings after it.
    const int aroundW = Width() - FMsg->Width(), aroundH = Height() - FMsg->Height();
    const int frameW = GetOuterWidth() - UiRound(Width() * f), frameH = GetOuterHeight() - UiRound(Height() * f);
    const int maxW = std::max(FMsg->Width(), static_cast<int>((wa.Width() - frameW) / f) - aroundW);
    const int maxH = std::max(FMsg->Height(), static_cast<int>((wa.Height() - frameH) / f) - aroundH);
    const int widest = static_cast<int>(maxW * f);
    const int wrap = std::min(UiRound(static_cast<double>(one.cx) / lines), widest);
    TRect r = canvas->CalcTextRect(FMsg->Text(), font, wrap, true);
    if (r.Height() / f > maxH) r = canvas->CalcTextRect(FMsg->Text(), font, widest, true);
    // Rounded up, since a width cut short by a fraction could push the last word onto another
    // line: 301 pixels at 1.25 are 240.8 and become 241.
    const int w = std::min(maxW, static_cast<int>(std::ceil(r.Width() / f)));
    const int h = std::min(maxH, static_cast<int>(std::ceil(r.Height() / f)));
    auto alive = AliveToken();
    const int oldW = Width(), oldH = Height();
    if (w > FMsg->Width()) SetWidth(Width() + w - FMsg->Width());
    if (*alive && h > FMsg->Height()) SetHeight(Height() + h - FMsg->Height());
    // Grown, the box is centred again, wholly on its monitor.
    if (*alive && (Width() != oldW || Height() != oldH)) PlaceWindow(FParentWnd, poDefault);
}

std::vector<TUiButton*> TUiMsgBox::Buttons() const {
    std::vector<TUiButton*> r;
    // The children are in creation order, which is right to left, so inserting at the front
    // restores the reading order. Hidden and disabled buttons are left out, and Tab therefore
    // skips them.
    for (TUiControl* c : pnlBottom->Childs())
        if (auto* b = dynamic_cast<TUiButton*>(c); b && b->Visible() && b->Enabled()) r.insert(r.begin(), b);
    return r;
}

void TUiMsgBox::KeyDown(TKeyCode& Key, uint16_t KeyData, TShiftState Shift) {
    if (Key == VK_TAB && !Shift.Contains(ssCtrl) && !Shift.Contains(ssAlt)) {
        const std::vector<TUiButton*> row = Buttons();
        if (row.empty()) return;
        const auto at = std::find(row.begin(), row.end(), FocusedCtrl());
        const int n = static_cast<int>(row.size());
        int next;
        if (at == row.end()) {
            // The focus comes into the row at the default button.
            const auto start = std::find(row.begin(), row.end(), FDefaultBtn);
            next = start == row.end() ? 0 : static_cast<int>(start - row.begin());
        } else {
            // Going back adds n - 1 instead of subtracting 1, which keeps the remainder from
            // turning negative: of three buttons, Shift+Tab on index 0 gives 2 % 3 = 2, and Tab on
            // index 2 gives 0.
            next = (static_cast<int>(at - row.begin()) + (Shift.Contains(ssShift) ? n - 1 : 1)) % n;
        }
        SetFocus(row[static_cast<size_t>(next)]);
        // A zeroed key counts as handled, as in the VCL.
        Key = 0;
        return;
    }
    if (Key == VK_ESCAPE) {
        Key = 0;
        if (TForm* f = Form())
            f->SetModalResult(FCancelBtn ? static_cast<int>(FCancelBtn->Tag()) : static_cast<int>(mrCancel));
        return;
    }
    TUiForm::KeyDown(Key, KeyData, Shift);
}

void TUiMsgBox::KeyPress(char16_t& Key, uint16_t KeyData, TShiftState Shift) {
    // Tab and Escape were answered as keys; their characters go nowhere.
    if (Key == 9 || Key == 27) return;
    if (Key == 13) {
        const std::vector<TUiButton*> row = Buttons();
        // When a button of the row has the focus, Enter goes on to the base handling. Otherwise
        // the default button is pressed, provided it is still visible and enabled, and the
        // character stops here either way.
        if (std::find(row.begin(), row.end(), FocusedCtrl()) == row.end()) {
            if (FDefaultBtn && std::find(row.begin(), row.end(), FDefaultBtn) != row.end()) FDefaultBtn->DoClick(0, 0);
            return;
        }
    }
    TUiForm::KeyPress(Key, KeyData, Shift);
}

} // namespace pui
