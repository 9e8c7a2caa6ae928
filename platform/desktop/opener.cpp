/*
 * Starts desktop programs as detached children and asks the file manager over D-Bus to show a
 * file. TXdgShellOpener passes addresses straight to its spawner; for a file it tries
 * FileManagerShowItems first and falls back to opening the parent folder. SpawnDetached gives each
 * child a thread that waits for it, so exit handlers run there and must queue work meant for the
 * UI thread.
 */
#include "platform/desktop/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include <gio/gio.h>

#include "platform/rtl/main_thread.h"

extern char** environ;

namespace plat {

namespace {

// Atomic for the pointer alone: the opener it names is borrowed and must live as long as someone
// may use it.
std::atomic<IShellOpener*> GOpener{nullptr};

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr int kBusTimeoutMs = 3000;

// Frees the actions on the early returns of SpawnDetached too.
struct TFileActions {
    posix_spawn_file_actions_t A;
    TFileActions() { posix_spawn_file_actions_init(&A); }
    ~TFileActions() { posix_spawn_file_actions_destroy(&A); }
};

// Resolves a relative path against the current directory; without a result the path is returned as
// given.
std::string AbsolutePath(const std::string& Path) {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(Path.c_str()), g_object_unref);
    std::unique_ptr<char, decltype(&g_free)> abs(g_file_get_path(file.get()), g_free);
    return abs ? std::string(abs.get()) : Path;
}

} // namespace

bool SpawnDetached(const std::vector<std::string>& Argv, TExitHandler OnExit) {
    if (Argv.empty() || Argv[0].empty()) return false;
    // posix_spawnp wants writable char pointers. Those in argv point into args, which must not
    // change until the spawn returns.
    std::vector<std::string> args = Argv;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    TFileActions actions;
    for (int fd = 0; fd <= 2; ++fd)
        if (posix_spawn_file_actions_addopen(&actions.A, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) != 0)
            return false;
    // Our sockets, pipes and files stay ours, whatever their close-on-exec flag.
    if (posix_spawn_file_actions_addclosefrom_np(&actions.A, 3) != 0) return false;

    pid_t pid = 0;
    // The result is an error number, not -1, so anything but 0 is a failure.
    if (::posix_spawnp(&pid, argv[0], &actions.A, nullptr, argv.data(), environ) != 0) return false;
    // Openers may stay until the program they started ends; reap aside.
    std::thread([pid, OnExit = std::move(OnExit)] {
        int status = 0;
        pid_t got;
        // A signal may interrupt the wait before the child ends, so EINTR tries again. On other
        // errors status holds nothing, which is why the handler needs got == pid.
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (OnExit && got == pid) OnExit(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
    return true;
}

TXdgShellOpener::TXdgShellOpener(std::string Program, TSpawner Spawn)
    : FProgram(std::move(Program)), FSpawn(std::move(Spawn)) {}

bool TXdgShellOpener::OpenUrl(const std::string& Url) {
    // A leading "-" would be read as an option of the opener.
    if (Url.empty() || Url[0] == '-') return false;
    // True means that the opener started, not that it could open the address; its exit code is
    // dropped.
    return FSpawn({FProgram, Url}, {});
}

bool TXdgShellOpener::ShowInFolder(const std::string& Path, std::function<void()> OnFailed) {
    if (Path.empty()) return false;
    std::string abs = AbsolutePath(Path);
    if (char* uri = g_filename_to_uri(abs.c_str(), nullptr, nullptr)) {
        std::string u = uri;
        g_free(uri);
        if (FileManagerShowItems(u)) return true;
    }
    std::unique_ptr<char, decltype(&g_free)> dir(g_path_get_dirname(abs.c_str()), g_free);
    // xdg-open without a program for folders starts and then fails; its exit
    // code is the only word of it, and a file manager it starts in the
    // foreground may keep it running for long, so it is read aside.
    TExitHandler onExit;
    if (OnFailed)
        onExit = [OnFailed = std::move(OnFailed)](int Code) {
            // 0 is success and -1 an end by signal, so neither reports a failure. This runs on the
            // reaping thread, hence the queue.
            if (Code > 0) Queue(OnFailed);
        };
    return FSpawn({FProgram, dir.get()}, std::move(onExit));
}

// Blocks the caller: the two calls may take up to 3 seconds each, besides connecting to the bus.
bool FileManagerShowItems(const std::string& Uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> busRef(bus, g_object_unref);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kFileManagerName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    if (!owned) {
        g_clear_error(&error);
        return false;
    }
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
    // Without an owner the caller's fallback is used; the call below does not start a file manager
    // either.
    if (!has) return false;

    // The "^as" format reads up to a null pointer, so the array must end with one.
    const char* uris[] = {Uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

IShellOpener& ShellOpener() {
    static TXdgShellOpener xdg;
    IShellOpener* o = GOpener.load();
    return o ? *o : xdg;
}

void SetShellOpener(IShellOpener* Opener) {
    GOpener.store(Opener);
}

} // namespace plat
