// The feedback dialog: a skinned Kiv form with a star rating, an e-mail
// field and three free texts. Submit checks the input, posts it from a
// worker and thanks the user when the post is done, whatever its outcome.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/threads.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/types.h"

namespace kiv {
class TKivButton;
class TKivColorManager;
class TKivCustomEdit;
class TKivDDClientFrame;
class TKivDDForm;
class TKivLabel;
class TKivPanel;
class TKivRater;
class TKivSkinManager;
} // namespace kiv

namespace app {

// Posts its fields to its address; OnBegin and OnFinish run on the UI thread.
// It frees itself after OnFinish.
class TFeedbackThread : public plat::TThread {
public:
    TFeedbackThread(const std::string& URL, const std::vector<std::string>& PostData);
    plat::TNotifyEvent OnBegin;
    plat::TNotifyEvent OnFinish;

protected:
    void Execute() override;

private:
    std::string fUrl;
    std::vector<std::string> fPostData;
};

using TFeedbackEdit = kiv::TKivCustomEdit;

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

    // The rating as the service takes it: 1..5, no rating counts as 5.
    static int RateScore(kiv::TKivStarRate ARate);
    // The fields Submit sends, in order; empty with AError set when the input is refused.
    std::vector<std::string> PostFields(std::string& AError) const;
    static std::string FeedbackUrl();

    // Called with the refusal text instead of a message box (tests).
    std::function<void(const std::string&)> OnRefused;
    // Called instead of the thanks box, before the form closes (tests).
    plat::TNotifyEvent OnThanks;

private:
    void Localize();
    void Refuse(const std::string& AText);
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace app
