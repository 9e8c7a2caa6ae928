#include "app/services/newsletter.h"

#include <algorithm>

#include "app/util/utils.h"
#include "platform/desktop/web_view.h"

namespace app {

bool Tfrmupdate::ShowNewsletter(const std::string& Title, const std::string& NewsURL, int, int FormWidth,
                                int FormHeight, plat::TColor, plat::HWND AOwner) {
    // The address comes from the news service: nothing but a web page opens here.
    if (!IsWebAddress(NewsURL)) {
        DebugOut("refused a news item that is not a web address");
        return false;
    }
    plat::TWebViewOptions o;
    o.Parent = plat::TDesktopParent{AOwner};
    o.Title = Title;
    o.ClientWidth = kDesignWidth;
    o.ClientHeight = kDesignHeight;
    if (FormWidth != 0 && FormHeight != 0) {
        // The server sets the size: it never grows past the work area.
        plat::TMonitorInfo info;
        plat::TRect work{0, 0, 1024, 768};
        if (plat::GetMonitorInfo(plat::MonitorFromWindow(AOwner), info)) work = info.WorkArea;
        o.ClientWidth = std::clamp(FormWidth, 100, std::max(100, work.Width()));
        o.ClientHeight = std::clamp(FormHeight, 100, std::max(100, work.Height()));
    }
    std::unique_ptr<plat::IWebView> view = plat::WebViewFactory().CreateWebView(o);
    if (!view) return false;
    plat::IWebView* v = view.get();
    v->OnRequest = [](const plat::TWebRequest& R) {
        if (R.Kind == plat::TWebRequestKind::NewWindow) {
            OpenNetworkUrl(R.Url);
            return false;
        }
        // Frames may start blank; any other page must come from the web, never from local files.
        return IsWebAddress(R.Url) || R.Url == "about:blank";
    };
    v->OnClose = [v] { v->Stop(); };
    v->Navigate(NewsURL);
    v->ShowModal();
    v->Stop();
    return true;
}

} // namespace app
