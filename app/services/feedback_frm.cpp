/*
 * Builds a modal dialog from Kiv controls in code, checks its input and posts it from a worker
 * thread. ShowFeedback runs FormShow and then the modal loop; a click on Submit goes through
 * PostFields and SetSending into a TFeedbackThread, whose answer returns on the UI thread to
 * PostFinished. FSending ties these steps together: it refuses a second post and holds
 * ShowFeedback back until the answer is in. FAlive, shared with the thread's callback, tells
 * whether the form still exists. Positions are given at 96 dpi and scaled as a whole by ScaleTo.
 */
#include "app/services/feedback_frm.h"

#include "app/data_module.h"
#include "app/dialog_form.h"
#include "app/language.h"
#include "app/services/install_st.h"
#include "app/services/service_urls.h"
#include "app/util/utils.h"
#include "platform/rtl/ini_file.h"
#include "platform/rtl/sysutils.h"
#include "platform/window/window.h"
#include "ui/KivUI/button.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/custom_edit.h"
#include "ui/KivUI/dd_form.h"
#include "ui/KivUI/edit.h"
#include "ui/KivUI/form_dpi.h"
#include "ui/KivUI/label.h"
#include "ui/KivUI/panel.h"
#include "ui/KivUI/rater.h"
#include "ui/KivUI/skin_file.h"
#include "ui/KivUI/skin_manager.h"

namespace app {

using namespace kiv;

namespace {

constexpr plat::TColor kTextColor = 6710886;
constexpr plat::TColor kFace = 0xCF7022;
constexpr plat::TColor kFaceOver = 0xEE7A1A;
constexpr plat::TColor kNoBorder = 0x1FFFFFFF;
constexpr plat::TColor kEditLine = 0xCDCDCC;
constexpr plat::TColor kEditFocus = 0xEBB687;
// The 96-dpi value, kept as a constant because ScaleTo derives the scaled height from it each
// time; scaling the current height instead would add up over several changes of monitor.
constexpr int kCaptionFontHeight = -11;
// Longest address a mail system takes; the answers get room for a paragraph or two.
constexpr int kMaxEmailLength = 254;
constexpr int kMaxAnswerLength = 2000;

// AOwner-style creation: Owner puts the control into the Components list that Localize and
// SizeFonts walk, while Parent decides where it is drawn. The rectangle takes edges, not sizes:
// 28, 56, 120, 20 becomes left 28, top 56, right 148, bottom 76.
template <typename T>
T* Place(plat::TComponent* Owner, plat::TWinControl* Parent, const char* Name, int L, int T_, int W, int H) {
    auto* c = new T(Owner);
    c->SetName(Name);
    c->SetBoundsRect({L, T_, L + W, T_ + H});
    c->SetParent(Parent);
    return c;
}

// The edit holds UTF-16, the check and the post take UTF-8. Text of blanks only comes out empty,
// so PostFields treats it as not filled in.
std::string Trimmed(const TFeedbackEdit* AEdit) {
    return plat::Trim(EditUtf16To8(AEdit->Text16()));
}

// The texts the language translates: the buttons' and the labels' captions.
const char* CaptionKeyEnding(plat::TComponent* C) {
    // The two endings differ in case and go into the language key as they stand. A null result is
    // the sign for Localize and SizeFonts to pass a component over.
    if (dynamic_cast<TKivButton*>(C)) return ".Caption";
    if (dynamic_cast<TKivLabel*>(C)) return ".caption";
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// The post

TFeedbackThread::TFeedbackThread(const std::string& URL, const std::vector<std::string>& PostData,
                                 const plat::THttpOptions& AOptions)
    : fUrl(URL), fPostData(PostData), fOptions(AOptions) {
    // The object goes away by itself after Execute, so its pointer must not be used once OnFinish
    // has returned.
    SetFreeOnTerminate(true);
}

// Each exception of the post becomes an answer with an Error text, so OnFinish is reached after a
// failure too. Without that the form would stay locked and ShowFeedback would wait on.
void TFeedbackThread::Execute() {
    if (OnBegin) Synchronize([this] { OnBegin(this); });
    try {
        fAnswer = HttpPostFormAnswer(fUrl, fPostData, fOptions);
    } catch (const std::exception& e) {
        fAnswer = {};
        fAnswer.Error = e.what();
    } catch (...) {
        fAnswer = {};
        fAnswer.Error = "the post could not be made";
    }
    // Synchronize holds the worker until the handler has returned, so the UI thread reads fAnswer
    // while nothing else writes it.
    if (OnFinish) Synchronize([this] { OnFinish(this); });
}

// ---------------------------------------------------------------------------
// The form

TFrmFeedback::TFrmFeedback(plat::TComponent* AOwner, const std::string& ASkinFile) : TForm(AOwner) {
    // This name is part of the language keys, as in "FrmFeedback.lblemail.caption". Renaming the
    // form or a control cuts it off from its translation.
    SetName("FrmFeedback");
    SetBorderStyle(plat::bsNone);
    SetColor(plat::clWhite);
    SetClientWidth(359);
    SetClientHeight(530);
    SetPosition(plat::poOwnerFormCenter);
    HttpOptions = DefaultHttpOptions();
    const plat::THttpOptions report = TSetupPostThread::Options();
    // Just the two time-outs are taken over; the report's user agent and content type stay out of
    // this post.
    HttpOptions.ConnectTimeoutMs = report.ConnectTimeoutMs;
    HttpOptions.ResponseTimeoutMs = report.ResponseTimeoutMs;

    // The managers first, so the controls below find them on their form.
    kvsknmngr1 = new TKivSkinManager(this);
    // A skin that does not load is logged and the dialog is built all the same.
    try {
        kvsknmngr1->LoadSkinFile(ASkinFile);
    } catch (const std::exception& e) {
        DebugOut("feedback skin %s not loaded: %s", ASkinFile.c_str(), e.what());
    }
    kvclrmngr1 = new TKivColorManager(this);
    kvclrmngr1->Font()->Caption()->SetNormal(kTextColor);
    kvclrmngr1->Font()->Caption()->SetActive(kTextColor);
    for (auto* set : {static_cast<TKivBaseColor*>(kvclrmngr1->Font()->Common())}) {
        set->SetNormal(kTextColor);
        set->SetOver(kTextColor);
        set->SetDown(kTextColor);
        set->SetDisable(plat::clGrayText);
    }
    auto* btnFont = kvclrmngr1->Font()->Btn();
    btnFont->SetNormal(kTextColor);
    btnFont->SetOver(kTextColor);
    btnFont->SetDown(kTextColor);
    btnFont->SetSelect(kTextColor);
    btnFont->SetDisable(plat::clGrayText);

    kvdfrm1 = new TKivDDForm(this);
    kvdfrm1->SetSkinManager(kvsknmngr1);
    kvdfrm1->SetColorManaer(kvclrmngr1);
    kvdfrm1->SetCanMove(true);
    kvdfrm1->SetSizeable(false);
    kvdfrm1->ShadowSet().SetShadowWidth(8);
    kvdfrm1->ShadowSet().SetColor(plat::clSilver);
    kvdfrm1->SetFormBtns({WbiClose});
    kvdfrm1->CaptionSet().Font().SetName("Tahoma");
    kvdfrm1->CaptionSet().Font().SetHeight(kCaptionFontHeight);
    kvdfrm1->CaptionSet().Font().SetColor(plat::clCaptionText);
    // The slot is set only when the skin has a picture of that name; otherwise it keeps what it
    // had.
    if (const int logo = kvsknmngr1->GetSkinIndexByName("logo"); logo >= 0)
        kvdfrm1->SkinSet().Set(TKivFormSkinSet::Logo, logo);
    if (const int close = kvsknmngr1->GetSkinIndexByName("close"); close >= 0)
        kvdfrm1->SkinSet().Set(TKivFormSkinSet::BtnClose, close);

    // Leaves 38 at the top and 8 on the other sides: 8 + 343 + 8 = 359 and 38 + 484 + 8 = 530, the
    // client size set above. A change of one needs the other.
    ddcf1 = Place<TKivDDClientFrame>(this, this, "ddcf1", 8, 38, 343, 484);
    ddcf1->SetColor(plat::clWhite);
    kvdfrm1->SetWorkFrame(ddcf1);
    pnl = new TKivPanel(this);
    pnl->SetName("pnl");
    pnl->SetParent(ddcf1);
    pnl->SetAlign(plat::alClient);
    pnl->SetColor(plat::clWhite);

    // The rows keep a grid: a field starts 31 below its label, and the four edit rows follow each
    // other at 80 (82, 162, 242, 322).
    auto label = [this](const char* Name, int Top, const char* Text) {
        auto* l = Place<TKivLabel>(this, pnl, Name, 28, Top, 287, 25);
        // The English text is also the fallback, since Localize hands the current caption to
        // ReadLangText as the default.
        l->SetCaption(Text);
        return l;
    };
    auto edit = [this](const char* Name, int Top, int MaxLength) {
        auto* e = Place<TFeedbackEdit>(this, pnl, Name, 28, Top, 287, 30);
        e->SetMaxLength(MaxLength);
        e->SetRoundValue(7);
        e->Font().SetName("Tahoma");
        e->Font().SetHeight(-11);
        e->Font().SetColor(plat::clBlack);
        // A thin frame, as the program's other edits have, so the white field shows on the white page.
        e->OnBorderSelect = [e](plat::TObject*, plat::TColor& C) { C = e->Focused() ? kEditFocus : kEditLine; };
        return e;
    };
    lblfeedback = label("lblfeedback", 25, "How do you rate %s?");
    fr1 = Place<TKivRater>(this, pnl, "fr1", 28, 56, 120, 20);
    fr1->SetCanEdit(true);
    fr1->SetHalfStar(false);
    fr1->SetRate(fsrNone);
    lblemail = label("lblemail", 82, "Email:");
    edtemail = edit("edtemail", 113, kMaxEmailLength);
    lblgood = label("lblgood", 162, "Which feature do you like best?");
    edt1 = edit("edt1", 193, kMaxAnswerLength);
    lblbad = label("lblbad", 242, "Which feature do you dislike the most?");
    edt2 = edit("edt2", 273, kMaxAnswerLength);
    lblwant = label("lblwant", 322, "What new feature do you want most?");
    edt3 = edit("edt3", 353, kMaxAnswerLength);

    btncancel = Place<TKivButton>(this, pnl, "btncancel", 28, 424, 130, 30);
    btncancel->SetCaption("Not interested");
    btncancel->SetRoundValue(7);
    // Closing does not stop a post on its way; ShowFeedback waits for it after the modal loop.
    btncancel->OnClick = [this](plat::TObject*) { Close(); };
    btncancel->OnColorSelect = [](plat::TObject*, plat::TColor& C) { C = plat::clWhite; };
    // C is changed only for the states named here; in any other state it keeps the colour it came
    // in with.
    btncancel->OnBorderSelect = [this](plat::TObject*, plat::TColor& C) {
        const TKivUIBtnStatus s = btncancel->BtnStatus();
        if (s == bsOver) C = kFaceOver;
        if (s == bsNormal || s == bsDown) C = kFace;
    };
    btncancel->OnFontSelect = [](plat::TObject*, plat::TFont* F) { F->SetColor(kFace); };

    btnsubmit = Place<TKivButton>(this, pnl, "btnsubmit", 185, 424, 130, 30);
    btnsubmit->SetCaption("Submit");
    btnsubmit->SetRoundValue(7);
    btnsubmit->OnClick = [this](plat::TObject*) { btnsubmitClick(); };
    btnsubmit->OnColorSelect = [this](plat::TObject*, plat::TColor& C) {
        const TKivUIBtnStatus s = btnsubmit->BtnStatus();
        if (s == bsOver) C = kFaceOver;
        // Disabled only while sending: its "Sending…" stays as readable as "Submit".
        if (s == bsNormal || s == bsDown || s == bsDisable) C = kFace;
    };
    btnsubmit->OnBorderSelect = [](plat::TObject*, plat::TColor& C) { C = kNoBorder; };
    btnsubmit->OnFontSelect = [](plat::TObject*, plat::TFont* F) { F->SetColor(plat::clWhite); };

    // Built in code: every component gets its Loaded, as from a form file.
    BeginLoading();
    EndLoading();
    // Built at 96 dpi; the decorator knows its monitor's factor once loaded.
    FLayout.Remember(this, pnl);
    // Remember has to come before this call, or bounds already scaled would be taken for the
    // design.
    ScaleTo(kvdfrm1->Dfactor());
    kvdfrm1->OnDpiChange = [this](plat::TObject*) { ScaleTo(kvdfrm1->Dfactor()); };
}

// A worker's callback holds its own share of the flag, so it can learn that the form is gone
// without touching the form. This counts on the form being destroyed on the UI thread, where the
// callback runs too.
TFrmFeedback::~TFrmFeedback() {
    *FAlive = false;
}

// Half stars round up: one and a half gives 2, three and a half gives 4. What is not listed, so
// ratings above four as well as none, falls to the default.
int TFrmFeedback::RateScore(TKivStarRate ARate) {
    switch (ARate) {
    case FsrHalf:
    case FsrOne: return 1;
    case FsrOneHalf:
    case FsrTwo: return 2;
    case FsrTwoHalf:
    case FsrThree: return 3;
    case FsrThreeHalf:
    case FsrFour: return 4;
    default: return 5; // no rating counts as the best
    }
}

std::string TFrmFeedback::FeedbackUrl() {
    return ServiceBaseUrl(TPalloService::psFeedback) + "/index.php?to=add";
}

std::string TFrmFeedback::NotSentReason(const plat::THttpResult& AAnswer) {
    return HttpFailureReason(AAnswer);
}

// Gives buttons and labels the language's font and their translated captions. It overwrites the
// caption of lblfeedback, so FormShow must put the product name in afterwards.
void TFrmFeedback::Localize() {
    plat::TFont& f = Font();
    f.SetCharset(LangDefaultCharset());
    f.SetName(LangDefaultFontName());
    for (int i = 0; i < ComponentCount(); ++i) {
        plat::TComponent* c = Components(i);
        const char* ending = CaptionKeyEnding(c);
        if (!ending) continue;
        // Only buttons and labels get past the test above, and both are controls, so the static
        // cast holds.
        auto* ctrl = static_cast<plat::TControl*>(c);
        ctrl->Font().SetName(f.Name());
        ctrl->Font().SetCharset(f.Charset());
        ctrl->SetCaption(ReadLangText("feedback", Name() + "." + c->Name() + ending, ctrl->Caption()));
    }
    SizeFonts();
}

// A control's Tag is an offset in points from the language's font size, added before scaling: size
// 8 with Tag 2 at factor 1.5 gives (8 + 2) * 1.5 = 15.
void TFrmFeedback::SizeFonts() {
    // A factor below 1 counts as 1, so scaling does not shrink the language's sizes.
    const double k = kvdfrm1->Dfactor() > 1 ? kvdfrm1->Dfactor() : 1.0;
    auto scaled = [k](int Points) { return static_cast<int>(plat::Round(Points * k)); };
    Font().SetSize(scaled(LangDefaultFontSize()));
    for (int i = 0; i < ComponentCount(); ++i) {
        plat::TComponent* c = Components(i);
        if (!CaptionKeyEnding(c)) continue;
        static_cast<plat::TControl*>(c)->Font().SetSize(scaled(LangDefaultFontSize() + static_cast<int>(c->Tag())));
    }
}

// AFactor has to be the decorator's own factor, because SizeFonts reads kvdfrm1->Dfactor() and not
// this argument. Both callers in the constructor pass it.
void TFrmFeedback::ScaleTo(double AFactor) {
    FLayout.ScaleTo(AFactor);
    kvdfrm1->CaptionSet().Font().SetHeight(kiv::DpiScaleValue(kCaptionFontHeight, AFactor));
    // The captions' sizes are the language's, not the design's.
    SizeFonts();
}

// The owner must have set pname by now, as it goes into both captions and the rating line.
void TFrmFeedback::FormShow() {
    kvdfrm1->SetCaption(pname);
    SetCaption(pname); // the window's title for the desktop
    Localize();
    // The text is the language's, so only its "%s" is replaced.
    std::string text = lblfeedback->Caption();
    // On a later show the caption may already hold the name, when the language has no text for it.
    // No "%s" is found then and the line stays as it is.
    if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, pname);
    lblfeedback->SetCaption(text);
}

// FormShow runs on each call, so a form that is kept and shown again takes up a language changed
// in between.
int TFrmFeedback::ShowFeedback() {
    FormShow();
    const int result = ShowModal();
    // Left while the post is on its way: the program may end next, which
    // would cut it off unseen. Its answer is awaited (within the post's
    // time-outs) and a failure told.
    if (FSending) plat::RunModal(Handle(), [this] { return !FSending; });
    return result;
}

// An empty address passes, a malformed one is refused before the texts are looked at. One filled
// text is enough, and a rating alone is not; with only edt2 filled, "good=" and "want=" are still
// sent, with empty values.
std::vector<std::string> TFrmFeedback::PostFields(std::string& AError) const {
    // Cleared first because btnsubmitClick tells a refusal by this text and not by the empty
    // vector.
    AError.clear();
    const std::string email = Trimmed(edtemail);
    if (!email.empty() && !IsValidEmail(email)) {
        AError = ReadLangText("feedback", "InvalidEmail", "Please enter correct email address.");
        return {};
    }
    const std::string good = Trimmed(edt1), bad = Trimmed(edt2), want = Trimmed(edt3);
    if (good.empty() && bad.empty() && want.empty()) {
        AError = ReadLangText("feedback", "emptyinput", "Please input some thing for submit.");
        return {};
    }
    // The address is checked but not sent.
    return {"pid=" + std::to_string(pid),
            "uid=" + uid,
            "rate=" + std::to_string(RateScore(fr1->Rate())),
            "version=" + ver,
            "good=" + good,
            "bad=" + bad,
            "want=" + want};
}

void TFrmFeedback::Tell(pui::TMsgDlgType AType, const std::string& AText) {
    if (OnMessage)
        OnMessage(AType, AText);
    else
        // Over the main window once the form is gone.
        ShowThemedMessage(AType, AText, pui::TMsgDlgButtons{pui::mbOK},
                          (Visible() || !MainFormWnd()) ? Handle() : MainFormWnd());
}

void TFrmFeedback::SetSending(bool AValue) {
    // This also protects FSubmitCaption: a second SetSending(true) would otherwise save the
    // sending text as the caption to restore.
    if (AValue == FSending) return;
    FSending = AValue;
    // "Not interested" and the close button still let the user leave.
    for (plat::TControl* c : std::initializer_list<plat::TControl*>{fr1, edtemail, edt1, edt2, edt3, btnsubmit})
        c->SetEnabled(!AValue);
    if (AValue) {
        // Taken from the button, since Localize may have replaced the English caption.
        FSubmitCaption = btnsubmit->Caption();
        btnsubmit->SetCaption(ReadLangText("feedback", "sending", "Sending\u2026"));
    } else {
        btnsubmit->SetCaption(FSubmitCaption);
    }
}

void TFrmFeedback::btnsubmitClick() {
    // The button is disabled while sending, but this method is public and can be called without
    // it.
    if (FSending) return;
    std::string error;
    const std::vector<std::string> fields = PostFields(error);
    if (!error.empty()) {
        Tell(pui::mtError, error);
        return;
    }
    auto thread = std::make_unique<TFeedbackThread>(FeedbackUrl(), fields, HttpOptions);
    // The callback takes its own copy of FAlive and tests it before it uses this, since the worker
    // can outlast the form.
    thread->OnFinish = [this, alive = FAlive](plat::TObject* Sender) {
        if (*alive) PostFinished(static_cast<TFeedbackThread*>(Sender)->Answer());
    };
    // Locked before the start, so that a post that ends and a start that fails both go through
    // PostFinished, which unlocks.
    SetSending(true);
    try {
        thread->Start();
        // Released only once Start has returned; if it throws, the unique_ptr still owns the
        // thread and deletes it.
        thread.release(); // it frees itself
    } catch (const std::exception& e) {
        // A failed start is reported like a failed post, with the exception's text as the reason.
        plat::THttpResult none;
        none.Error = e.what();
        PostFinished(none);
    }
}

void TFrmFeedback::PostFinished(const plat::THttpResult& AAnswer) {
    // Comes before any message, so the fields can be used again and the wait in ShowFeedback can
    // end.
    SetSending(false);
    // This is only logged; what the user hears depends on the reason below.
    if (AAnswer.AnswerPageFailed) DebugOut("feedback taken: %s", AAnswer.Error.c_str());
    const std::string reason = NotSentReason(AAnswer);
    // Closed while the post was on its way: the user has left the form, and
    // hears only that the answers did not arrive.
    if (!Visible()) {
        if (!reason.empty())
            Tell(pui::mtError,
                 ReadLangText("feedback", "notsentleft", "Your feedback could not be sent:") + "\n" + reason);
        return;
    }
    if (!reason.empty()) {
        Tell(pui::mtError, ReadLangText("feedback", "notsent",
                                        "Your feedback could not be sent. Your answers are kept in the form: "
                                        "try again later.") +
                               "\n" + reason);
        return;
    }
    Tell(pui::mtInformation, ReadLangText("feedback", "thanks", "Thanks for your feedback!"));
    // Closed after the thanks, so that Tell still finds the form visible and puts the box over it.
    Close();
}

} // namespace app
