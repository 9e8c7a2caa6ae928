// The feedback dialog: a skinned Kiv form with a star rating, an e-mail
// field and three free texts. Submit checks the input and posts it from a
// worker while the form shows that it is sending; the user is thanked only
// when the service took it, else told why not with the answers kept.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/designed_layout.h"
#include "platform/net/http.h"
#include "platform/rtl/threads.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/types.h"
#include "ui/pui/messagebox.h"

namespace kiv {
class TKivButton;
class TKivColorManager;
class TKivEdit;
class TKivDDClientFrame;
class TKivDDForm;
class TKivLabel;
class TKivPanel;
class TKivRater;
class TKivSkinManager;
} // namespace kiv

namespace app {

// Posts its fields to its address; OnBegin and OnFinish run on the UI thread,
// OnFinish with the answer read back. It frees itself after OnFinish.
class TFeedbackThread : public plat::TThread {
public:
    TFeedbackThread(const std::string& URL, const std::vector<std::string>& PostData,
                    const plat::THttpOptions& AOptions);
    plat::TNotifyEvent OnBegin;
    plat::TNotifyEvent OnFinish;
    // The service's answer (or why none came), set before OnFinish.
    const plat::THttpResult& Answer() const { return fAnswer; }

protected:
    void Execute() override;

private:
    std::string fUrl;
    std::vector<std::string> fPostData;
    plat::THttpOptions fOptions;
    plat::THttpResult fAnswer;
};

using TFeedbackEdit = kiv::TKivEdit;

class TFrmFeedback : public plat::TForm {
public:
    // ASkinFile: the "feedback" skin (data/feedback.kkn); a missing one leaves
    // the built-in pictures.
    TFrmFeedback(plat::TComponent* AOwner, const std::string& ASkinFile);
    ~TFrmFeedback() override;

    std::string pname;
    std::string uid;
    int pid = 0;
    std::string ver;

    kiv::TKivSkinManager* kvsknmngr1 = nullptr;
    kiv::TKivColorManager* kvclrmngr1 = nullptr;
    kiv::TKivDDForm* kvdfrm1 = nullptr;
    kiv::TKivDDClientFrame* ddcf1 = nullptr;
    kiv::TKivPanel* pnl = nullptr;
    kiv::TKivLabel* lblfeedback = nullptr;
    kiv::TKivRater* fr1 = nullptr;
    kiv::TKivLabel* lblemail = nullptr;
    TFeedbackEdit* edtemail = nullptr;
    kiv::TKivLabel* lblgood = nullptr;
    TFeedbackEdit* edt1 = nullptr;
    kiv::TKivLabel* lblbad = nullptr;
    TFeedbackEdit* edt2 = nullptr;
    kiv::TKivLabel* lblwant = nullptr;
    TFeedbackEdit* edt3 = nullptr;
    kiv::TKivButton* btncancel = nullptr;
    kiv::TKivButton* btnsubmit = nullptr;

    // Before the form is shown: caption, texts in the language, the rating line.
    void FormShow();
    // Shows the form modally (FormShow first).
    int ShowFeedback();
    void btnsubmitClick();
    // Lays the form out at AFactor times its 96-dpi size, fonts included.
    void ScaleTo(double AFactor);

    // The rating as the service takes it: 1..5, no rating counts as 5.
    static int RateScore(kiv::TKivStarRate ARate);
    // The fields Submit sends, in order; empty with AError set when the input is refused.
    std::vector<std::string> PostFields(std::string& AError) const;
    static std::string FeedbackUrl();
    // Empty when the service took the post (a 2xx answer); else why not, for the user.
    static std::string NotSentReason(const plat::THttpResult& AAnswer);
    // While a post is on its way: the fields are locked and Submit says so.
    bool Sending() const { return FSending; }

    // The post waits no longer than the install report does.
    plat::THttpOptions HttpOptions;
    // Called instead of a message box (tests): the refusals, the failure and the thanks.
    std::function<void(pui::TMsgDlgType, const std::string&)> OnMessage;

private:
    void Localize();
    void SizeFonts();
    void Tell(pui::TMsgDlgType AType, const std::string& AText);
    void SetSending(bool AValue);
    void PostFinished(const plat::THttpResult& AAnswer);

    TDesignedLayout FLayout;
    bool FSending = false;
    std::string FSubmitCaption;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace app
