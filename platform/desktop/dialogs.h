// The desktop's modal dialogs: open, save and folder (GTK's native file
// chooser), colour, and a prompt whose text stays hidden. Each is transient
// for one of our windows, runs while our windows refuse input and keep
// painting, and returns when closed.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/graphics/color.h"

namespace plat {

struct TFileDialogOptions {
    TDesktopParent Parent;
    std::string Title;
    std::string Filter;  // "Videos|*.mp4;*.mkv|All files|*.*"
    int FilterIndex = 1; // 1 = the first pair
    std::string InitialDir;
    std::string FileName; // preselected (open) or proposed (save) name
    bool MultiSelect = false;
};

struct TFileDialogAnswer {
    std::vector<std::string> Files;
    int FilterIndex = 1; // the filter chosen, counted as in the options
};

class IDesktopDialogs {
public:
    virtual ~IDesktopDialogs() = default;
    virtual TDialogResult OpenFiles(const TFileDialogOptions& Options, TFileDialogAnswer& Answer) = 0;
    // Asks before replacing an existing file.
    virtual TDialogResult SaveFile(const TFileDialogOptions& Options, TFileDialogAnswer& Answer) = 0;
    virtual TDialogResult SelectFolder(const TDesktopParent& Parent, const std::string& Title,
                                       const std::string& InitialDir, std::string& Folder) = 0;
    // Result is an RGB TColor (no alpha) from Initial (system colours resolved).
    virtual TDialogResult ChooseColor(const TDesktopParent& Parent, TColor Initial, TColor& Result) = 0;
    // A one-line entry whose text is hidden (pass codes). The text goes to
    // the caller only; nothing logs it.
    virtual TDialogResult PromptMasked(const TDesktopParent& Parent, const std::string& Title,
                                       const std::string& Label, std::string& Text) = 0;
};

// The GTK dialogs.
class TGtkDesktopDialogs : public IDesktopDialogs {
public:
    TDialogResult OpenFiles(const TFileDialogOptions& Options, TFileDialogAnswer& Answer) override;
    TDialogResult SaveFile(const TFileDialogOptions& Options, TFileDialogAnswer& Answer) override;
    TDialogResult SelectFolder(const TDesktopParent& Parent, const std::string& Title, const std::string& InitialDir,
                               std::string& Folder) override;
    TDialogResult ChooseColor(const TDesktopParent& Parent, TColor Initial, TColor& Result) override;
    TDialogResult PromptMasked(const TDesktopParent& Parent, const std::string& Title, const std::string& Label,
                               std::string& Text) override;
};

IDesktopDialogs& DesktopDialogs();
// Not owned; nullptr brings back the GTK dialogs.
void SetDesktopDialogs(IDesktopDialogs* Dialogs);

} // namespace plat
