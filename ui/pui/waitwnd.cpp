#include "ui/pui/waitwnd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/window/window.h"

namespace pui {

using namespace plat;

namespace {

// Posted by the worker when the work is over.
constexpr UINT WM_UI_WAITDONE = WM_UI_PRIVATE + 1;

} // namespace

// What the worker shares with the window; the worker never touches the form.
struct TUiWiatWnd::TWaitState {
    std::atomic<bool> Done{false};
    std::mutex Lock;
    std::condition_variable Ended;
};

void TUiWiatWnd::DoCreate() {
    TUiForm::DoCreate();
    FSizeable = false;
    FCaptionCtrl->SetVisible(false);
    FCaptionCtrl->BtnMin()->SetVisible(false);
    FCaptionCtrl->BtnMax()->SetVisible(false);
}

void TUiWiatWnd::SetClientCtrl(TUiControl* Value) {
    if (FClientCtrl) RemoveChild(FClientCtrl, false);
    FClientCtrl = nullptr;
    if (Value) {
        const int w = Value->Width(), h = Value->Height();
        Value->SetAlign(ulClient);
        SetWidth(w);
        SetHeight(h + (FCaptionCtrl && FCaptionCtrl->Visible() ? FCaptionCtrl->Height() : 0));
        AddChild(Value);
    }
    FClientCtrl = Value;
}

int TUiWiatWnd::WaitFor(const TUiWaitMethod& proc) {
    if (!GetWnd()) CreateWnd(nullptr, poDefault);
    HWND wnd = GetWnd();
    auto state = std::make_shared<TWaitState>();
    FWait = state;
    // Everything the worker needs is taken now.
    std::thread([state, wnd, proc, client = FClientCtrl] {
        try {
            if (proc) proc(client);
        } catch (const std::exception& e) {
            UiDebugOut("wait procedure failed: %s", {e.what()});
        } catch (...) {
            UiDebugOut("wait procedure failed");
        }
        {
            std::lock_guard<std::mutex> lock(state->Lock);
            state->Done = true;
        }
        state->Ended.notify_all();
        PostMessage(wnd, WM_UI_WAITDONE); // dropped when the window is gone
    }).detach();
    // The caller frees what the work reads once we return: the window stays
    // while the work runs, and a close becomes a cancel request.
    TForm* host = Form();
    if (host)
        host->OnCloseQuery = [this, state](TObject*, bool& CanClose) {
            CanClose = state->Done;
            if (!CanClose && OnCancelRequest) OnCancelRequest(this);
        };
    ShowModal();
    // Only the program's end ends the wait before the work: a loop that gave
    // up on its own (a headless loop idle past its limit) shows the window again.
    const auto ending = [wnd] {
        return (Application && Application->Terminated()) || Terminated() || !WindowLayerRunning() || !IsWindow(wnd);
    };
    while (!state->Done && !ending())
        ShowModal();
    if (!state->Done) {
        // The application is ending: ask the work to stop and serve its calls
        // to this thread until it has.
        if (OnCancelRequest) OnCancelRequest(this);
        std::unique_lock<std::mutex> lock(state->Lock);
        while (!state->Done) {
            lock.unlock();
            ProcessMessages();
            lock.lock();
            state->Ended.wait_for(lock, std::chrono::milliseconds(10), [&] { return state->Done.load(); });
        }
    }
    if (host && IsControlAlive(host)) host->OnCloseQuery = nullptr;
    FWait.reset();
    // The work's end is what ends the wait, and its result is the work's: a
    // loop that gave up just as the work ended said so with its own result.
    return mrOk;
}

void TUiWiatWnd::PrivateMessage(TMessage& M) {
    if (M.Msg == WM_UI_WAITDONE && FWait && FWait->Done)
        if (TForm* f = Form()) f->SetModalResult(mrOk);
}

} // namespace pui
