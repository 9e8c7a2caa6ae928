// A fake of the web view for UI tests: it records what the program asks of
// it and plays what a page or the user does (a request, a load, a command
// link, the close button) when the test says so. Link plat_desktop_web.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/web_view.h"

namespace test_support {

class TFakeWebViews;

class TFakeWebView : public plat::IWebView {
public:
    TFakeWebView(TFakeWebViews& Owner, const plat::TWebViewOptions& AOptions)
        : Options(AOptions), Title(AOptions.Title), Width(AOptions.ClientWidth), Height(AOptions.ClientHeight),
          FOwner(Owner) {}
    ~TFakeWebView() override;
    TFakeWebView(const TFakeWebView&) = delete;
    TFakeWebView& operator=(const TFakeWebView&) = delete;

    // What the program asked.
    plat::TWebViewOptions Options;
    std::string Title;
    int Width = 0, Height = 0;
    bool Shown = false, Modal = false;
    int StopCalls = 0, CloseCalls = 0;
    std::vector<std::string> Navigations, Scripts, Commands, Origins;
    // Answers to RunScript in turn; {true, "undefined"} when none is left.
    std::deque<std::pair<bool, std::string>> ScriptAnswers;
    // Runs inside ShowModal; the window closes after it unless it is closed already.
    std::function<void(TFakeWebView&)> WhileModal;

    void SetTitle(const std::string& T) override { Title = T; }
    void SetClientSize(int W, int H) override {
        Width = W;
        Height = H;
    }
    void Show() override {
        Shown = FVisible = true;
        Modal = false;
    }
    plat::TDialogResult ShowModal() override {
        Shown = FVisible = Modal = true;
        if (WhileModal) WhileModal(*this);
        FVisible = false;
        return plat::TDialogResult::Ok;
    }
    void Close() override {
        ++CloseCalls;
        FVisible = false;
    }
    bool Visible() const override { return FVisible; }
    void Navigate(const std::string& U) override { Navigations.push_back(U); }
    void Stop() override { ++StopCalls; }
    std::string Url() const override { return FUrl; }
    void RunScript(const std::string& Script, TScriptDone Done) override {
        Scripts.push_back(Script);
        std::pair<bool, std::string> answer{true, "undefined"};
        if (!ScriptAnswers.empty()) {
            answer = ScriptAnswers.front();
            ScriptAnswers.pop_front();
        }
        if (Done) Done(answer.first, answer.second);
    }
    void SetScriptCommands(const std::vector<std::string>& C, const std::vector<std::string>& O) override {
        Commands = C;
        Origins = O;
    }

    // What the page or the user does.
    // A request as WebKit makes it: true when OnRequest lets it through.
    bool Request(const std::string& U, plat::TWebRequestKind Kind = plat::TWebRequestKind::Navigation) {
        if (!OnRequest) return Kind == plat::TWebRequestKind::Navigation;
        return OnRequest({Kind, U});
    }
    // A whole load of U: the request, then (when allowed) the new page and its end.
    bool Load(const std::string& U) {
        if (!Request(U)) return false;
        FUrl = U;
        if (OnNavigated) OnNavigated(U);
        if (OnLoadFinished) OnLoadFinished(U);
        return true;
    }
    // A click on a link whose href is Command: it reaches the program only
    // under the bridge's rule (registered, current page on an allowed origin).
    bool ClickCommand(const std::string& Command) {
        if (!plat::WebCommandAllowed(Command, FUrl, Commands, Origins)) return false;
        if (OnScriptCommand) OnScriptCommand(Command);
        return true;
    }
    void UserClose() {
        FVisible = false;
        if (OnClose) OnClose();
    }

private:
    TFakeWebViews& FOwner;
    bool FVisible = false;
    std::string FUrl;
};

// Installs itself as the web view factory for its lifetime.
class TFakeWebViews : public plat::IWebViewFactory {
public:
    TFakeWebViews() { plat::SetWebViewFactory(this); }
    ~TFakeWebViews() override { plat::SetWebViewFactory(nullptr); }
    TFakeWebViews(const TFakeWebViews&) = delete;
    TFakeWebViews& operator=(const TFakeWebViews&) = delete;

    bool Available = true; // false: CreateWebView gives null, as without a display
    int Created = 0;
    std::function<void(TFakeWebView&)> OnCreated;

    std::unique_ptr<plat::IWebView> CreateWebView(const plat::TWebViewOptions& Options) override {
        if (!Available) return nullptr;
        auto view = std::make_unique<TFakeWebView>(*this, Options);
        ++Created;
        FLive.push_back(view.get());
        if (OnCreated) OnCreated(*view);
        return view;
    }
    // The views not destroyed yet, oldest first.
    const std::vector<TFakeWebView*>& Live() const { return FLive; }
    void Forget(TFakeWebView* View) { FLive.erase(std::remove(FLive.begin(), FLive.end(), View), FLive.end()); }

private:
    std::vector<TFakeWebView*> FLive;
};

inline TFakeWebView::~TFakeWebView() {
    FOwner.Forget(this);
}

} // namespace test_support
