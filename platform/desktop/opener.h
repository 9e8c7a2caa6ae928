// Opening addresses and files with the desktop's programs, and showing a
// file in the file manager. Nothing goes through a shell: every argument
// reaches the program as it stands. Which schemes may be opened is the
// caller's rule.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plat {

// Called on the reaping thread with the child's exit code, or -1 when a
// signal ended it.
using TExitHandler = std::function<void(int ExitCode)>;

// Starts Argv[0] (looked up in PATH) with the rest as its arguments. The
// child inherits no descriptor (its standard ones are /dev/null) and is
// reaped aside, so it may outlive the call. False when it could not start.
bool SpawnDetached(const std::vector<std::string>& Argv, TExitHandler OnExit = {});

class IShellOpener {
public:
    virtual ~IShellOpener() = default;
    // Hands an address or a file to the desktop's opener.
    virtual bool OpenUrl(const std::string& Url) = 0;
    // Shows the file selected in the file manager, else opens its folder.
    // False when nothing could be started; OnFailed runs later on the UI
    // thread when an opener started but could not show the folder.
    virtual bool ShowInFolder(const std::string& Path, std::function<void()> OnFailed) = 0;
};

// The desktop's opener: "xdg-open" and the file manager's
// org.freedesktop.FileManager1.ShowItems on the session bus.
class TXdgShellOpener : public IShellOpener {
public:
    using TSpawner = std::function<bool(const std::vector<std::string>&, TExitHandler)>;
    explicit TXdgShellOpener(std::string Program = "xdg-open", TSpawner Spawn = SpawnDetached);
    bool OpenUrl(const std::string& Url) override;
    bool ShowInFolder(const std::string& Path, std::function<void()> OnFailed) override;

private:
    std::string FProgram;
    TSpawner FSpawn;
};

// Asks the file manager owning org.freedesktop.FileManager1 on the session
// bus to show Uri; false when none owns it or it failed.
bool FileManagerShowItems(const std::string& Uri);

IShellOpener& ShellOpener();
// Not owned; nullptr brings back the xdg-open opener.
void SetShellOpener(IShellOpener* Opener);

} // namespace plat
