// Fakes of the desktop services for UI tests: they record every call and
// answer what the test scripted (Cancel when nothing is scripted).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/desktop/dialogs.h"
#include "platform/desktop/opener.h"
#include "platform/desktop/screen_capture.h"
#include "platform/graphics/bitmap32.h"

namespace test_support {

// Stands in for the desktop's dialogs, shell opener and screen capture, so that UI code can run
// without a user. Each fake registers itself on construction and clears the registration with null
// on destruction, so it has to outlive the code that uses it. Dialog answers are queued before the
// code under test runs, and each dialog takes the oldest one, whatever its kind. The opener and
// the capture have no queue: their public fields set the answer for all later calls. Requests are
// recorded before the answer is chosen, so cancelled and failed ones can be checked too.
class TFakeDesktopDialogs : public plat::IDesktopDialogs {
public:
    struct TCall {
        std::string Kind; // "open", "save", "folder", "color", "prompt"
        plat::TFileDialogOptions Options;
        plat::TColor InitialColor = 0;
        std::string Title, Label; // folder, prompt
    };
    // One answer for one dialog. Only the fields that the dialog's kind reads matter, and they
    // reach the caller only when Result is Ok.
    struct TScript {
        plat::TDialogResult Result = plat::TDialogResult::Cancelled;
        std::vector<std::string> Files; // open, save, folder (first)
        int FilterIndex = 1;
        plat::TColor Color = 0;
        std::string Text;
    };

    TFakeDesktopDialogs() { plat::SetDesktopDialogs(this); }
    ~TFakeDesktopDialogs() override { plat::SetDesktopDialogs(nullptr); }
    TFakeDesktopDialogs(const TFakeDesktopDialogs&) = delete;
    TFakeDesktopDialogs& operator=(const TFakeDesktopDialogs&) = delete;

    // Answers are used in the order queued: after a folder script and then a color script, a color
    // dialog shown first would take the folder script.
    void Answer(TScript Script) { FScripts.push_back(std::move(Script)); }
    const std::vector<TCall>& Calls() const { return FCalls; }

    plat::TDialogResult OpenFiles(const plat::TFileDialogOptions& O, plat::TFileDialogAnswer& A) override {
        return FileCall("open", O, A);
    }
    plat::TDialogResult SaveFile(const plat::TFileDialogOptions& O, plat::TFileDialogAnswer& A) override {
        return FileCall("save", O, A);
    }
    plat::TDialogResult SelectFolder(const plat::TDesktopParent& P, const std::string& Title,
                                     const std::string& InitialDir, std::string& Folder) override {
        plat::TFileDialogOptions o;
        o.Parent = P;
        o.Title = Title;
        o.InitialDir = InitialDir;
        TScript s = Next({"folder", o, 0, Title, {}});
        // Ok with no Files still returns Ok but leaves the caller's Folder as it was.
        if (s.Result == plat::TDialogResult::Ok && !s.Files.empty()) Folder = s.Files.front();
        return s.Result;
    }
    plat::TDialogResult ChooseColor(const plat::TDesktopParent& P, plat::TColor Initial,
                                    plat::TColor& Result) override {
        plat::TFileDialogOptions o;
        o.Parent = P;
        TScript s = Next({"color", o, Initial, {}, {}});
        if (s.Result == plat::TDialogResult::Ok) Result = s.Color;
        return s.Result;
    }
    plat::TDialogResult PromptMasked(const plat::TDesktopParent& P, const std::string& Title,
                                     const std::string& Label, std::string& Text) override {
        plat::TFileDialogOptions o;
        o.Parent = P;
        TScript s = Next({"prompt", o, 0, Title, Label});
        if (s.Result == plat::TDialogResult::Ok) Text = s.Text;
        return s.Result;
    }

private:
    std::vector<TCall> FCalls;
    std::deque<TScript> FScripts;

    TScript Next(TCall Call) {
        FCalls.push_back(std::move(Call));
        // An empty queue gives a default script, whose Result is Cancelled, so an unexpected
        // dialog ends at once instead of blocking the test.
        if (FScripts.empty()) return {};
        TScript s = std::move(FScripts.front());
        FScripts.pop_front();
        return s;
    }
    plat::TDialogResult FileCall(const char* Kind, const plat::TFileDialogOptions& O, plat::TFileDialogAnswer& A) {
        TScript s = Next({Kind, O, 0, O.Title, {}});
        // On any other result the caller's answer is left untouched, as after a real cancel.
        if (s.Result == plat::TDialogResult::Ok) {
            A.Files = s.Files;
            A.FilterIndex = s.FilterIndex;
        }
        return s.Result;
    }
};

class TFakeShellOpener : public plat::IShellOpener {
public:
    TFakeShellOpener() { plat::SetShellOpener(this); }
    ~TFakeShellOpener() override { plat::SetShellOpener(nullptr); }
    TFakeShellOpener(const TFakeShellOpener&) = delete;
    TFakeShellOpener& operator=(const TFakeShellOpener&) = delete;

    bool Result = true;
    std::vector<std::string> Opened, Shown;

    bool OpenUrl(const std::string& Url) override {
        Opened.push_back(Url);
        return Result;
    }
    // The callback is unnamed and never called; the return value is the only sign of success or
    // failure.
    bool ShowInFolder(const std::string& Path, std::function<void()>) override {
        Shown.push_back(Path);
        return Result;
    }
};

// Answers every capture with a bitmap of one colour, or fails.
class TFakeScreenCapture : public plat::IScreenCapture {
public:
    TFakeScreenCapture() { plat::SetScreenCapture(this); }
    ~TFakeScreenCapture() override { plat::SetScreenCapture(nullptr); }
    TFakeScreenCapture(const TFakeScreenCapture&) = delete;
    TFakeScreenCapture& operator=(const TFakeScreenCapture&) = delete;

    bool Result = true;
    plat::TColor32 Color = 0xFF000000;
    std::vector<plat::TRect> Requests;

    bool Capture(const plat::TRect& Rect, plat::TBitmap32& Bitmap) override {
        Requests.push_back(Rect);
        // Emptied first, so a failed capture cannot leave an earlier picture in the caller's
        // bitmap.
        Bitmap.SetSize(0, 0);
        // An empty rectangle fails even when Result is true, but it is already in Requests.
        if (!Result || Rect.IsEmpty()) return false;
        Bitmap.SetSize(Rect.Width(), Rect.Height());
        for (int y = 0; y < Rect.Height(); ++y)
            for (int x = 0; x < Rect.Width(); ++x)
                Bitmap.ScanLine(y)[x] = Color;
        return true;
    }
};

} // namespace test_support
