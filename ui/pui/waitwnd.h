// A modal window shown while a piece of work runs on a worker thread: it
// displays one client control of the caller's (typically a loading
// indicator) and closes itself when the work is done.
#pragma once

#include <functional>
#include <memory>

#include "ui/pui/form.h"

namespace pui {

// The work, run on the worker with the window's client control; it must not
// touch the tree (it may post to windows, SynchronizeCall for one).
using TUiWaitMethod = std::function<void(TUiControl* ClientCtrl)>;
using TUiWaitProcedure = TUiWaitMethod;

class TUiWiatWnd : public TUiForm {
public:
    TUiControl* ClientCtrl() const { return FClientCtrl; }
    // The previous control leaves the window unfreed; the new one (owned
    // from now on) fills it and gives the window its size.
    void SetClientCtrl(TUiControl* Value);
    // Runs proc on a worker and the modal loop until it has returned (or
    // raised: the failure is written to the debugger output). Makes the
    // window first when there is none.
    // Returns only once the work is over: a close request meanwhile (the
    // desktop's close, Alt+F4) is refused and calls OnCancelRequest, which
    // may ask the work to stop; so does the program's end (a quit), which
    // alone takes the window down before the work ends. The result is the
    // work's, mrOk.
    int WaitFor(const TUiWaitMethod& proc);

    std::function<void(TUiWiatWnd* Sender)> OnCancelRequest;

protected:
    struct TWaitState;
    void DoCreate() override;
    void PrivateMessage(TMessage& Message) override;

    TUiControl* FClientCtrl = nullptr;
    std::shared_ptr<TWaitState> FWait;
};

} // namespace pui
