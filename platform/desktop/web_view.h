// The embedded web view: a WebKitGTK page in its own top-level window framed
// by the desktop, transient for one of our windows, shown modally (our
// windows refuse input and keep painting) or not.
//
// The page talks back only through the script bridge: the caller registers
// commands (the exact href of a link, such as "javascript:screenshot;") and
// the origins allowed to send them. On those origins a script injected at
// document start, in a script world of its own that page scripts cannot
// reach, catches clicks on such links, cancels them and posts the command;
// the program acts on a command only while the view's current page is on an
// allowed origin. WebKit runs a "javascript:" link itself and never asks the
// navigation policy about it, so the policy hook alone cannot see them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace plat {

enum class TWebRequestKind {
    Navigation, // a page or frame is about to load Url
    NewWindow,  // the page asks for a new window showing Url
};

struct TWebRequest {
    TWebRequestKind Kind = TWebRequestKind::Navigation;
    std::string Url;
};

struct TWebViewOptions {
    TDesktopParent Parent;
    std::string Title;
    int ClientWidth = 640;
    int ClientHeight = 480;
};

class IWebView {
public:
    virtual ~IWebView() = default;

    virtual void SetTitle(const std::string& Title) = 0;
    virtual void SetClientSize(int Width, int Height) = 0;
    // Shows the window and returns at once.
    virtual void Show() = 0;
    // Shows the window and serves the loop until it closes (the user's close
    // or Close); Cancelled when the loop ended otherwise (the program quits).
    virtual TDialogResult ShowModal() = 0;
    // Hides the window; a modal run returns. OnClose does not fire.
    virtual void Close() = 0;
    virtual bool Visible() const = 0;

    // Loads Url (through OnRequest like any navigation).
    virtual void Navigate(const std::string& Url) = 0;
    virtual void Stop() = 0;
    // The page's address ("" before the first load).
    virtual std::string Url() const = 0;

    // Runs Script in the current page. Done, when given, gets true and the
    // value as JavaScript's String() gives it, or false (script error, no
    // page); it never runs after the view is gone.
    using TScriptDone = std::function<void(bool Ok, const std::string& Value)>;
    virtual void RunScript(const std::string& Script, TScriptDone Done = {}) = 0;

    // The script bridge; it applies from the next page loaded. Origins are
    // "scheme://host[:port]" (an address's path is ignored).
    virtual void SetScriptCommands(const std::vector<std::string>& Commands,
                                   const std::vector<std::string>& Origins) = 0;

    // Every navigation and new-window request; false cancels it. Unset:
    // navigations load, new windows open nothing. An allowed new window loads
    // in this view (there is no second one). Navigate may be called from
    // inside (it runs after the decision).
    std::function<bool(const TWebRequest&)> OnRequest;
    // The page at Url replaced the previous one (its first data arrived).
    std::function<void(const std::string& Url)> OnNavigated;
    // The page at Url finished loading, or failed to.
    std::function<void(const std::string& Url)> OnLoadFinished;
    // A registered command from a page on an allowed origin; it arrives
    // from the loop, not inside WebKit, so it may run modal windows.
    std::function<void(const std::string& Command)> OnScriptCommand;
    // The user closed the window (it is hidden, not destroyed).
    std::function<void()> OnClose;
};

class IWebViewFactory {
public:
    virtual ~IWebViewFactory() = default;
    // Null without a display or when GTK or WebKit fails: callers act as on Cancel.
    virtual std::unique_ptr<IWebView> CreateWebView(const TWebViewOptions& Options) = 0;
};

// The WebKitGTK views.
class TWebKitViewFactory : public IWebViewFactory {
public:
    std::unique_ptr<IWebView> CreateWebView(const TWebViewOptions& Options) override;
};

IWebViewFactory& WebViewFactory();
// Not owned; nullptr brings back the WebKitGTK views.
void SetWebViewFactory(IWebViewFactory* Factory);

// "scheme://host[:port]" of an address, as a page's location.origin gives it
// (lower case, the scheme's default port left out); "" when it has none.
std::string WebOriginOf(const std::string& Url);

// The bridge's rule: Command is registered and PageUrl's origin is allowed.
bool WebCommandAllowed(const std::string& Command, const std::string& PageUrl,
                       const std::vector<std::string>& Commands, const std::vector<std::string>& Origins);

} // namespace plat
