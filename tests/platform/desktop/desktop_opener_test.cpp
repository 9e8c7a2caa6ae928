/*
 * Exercises the opener that hands URLs and folders to an external program, first with a recording
 * callback in place of the spawn, then with real scripts. The real runs check the child from
 * outside: the arguments it received, the descriptors it inherited, its exit code and whether it
 * was reaped. For ShowInFolder a small D-Bus service on its own thread plays the file manager, on
 * a private bus, so both the bus request and the fallback to opening the folder can be seen. Exit
 * codes arrive after the call has returned, so the last test waits for them and then runs the
 * queued calls on its own thread.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <gio/gio.h>

#include "platform/desktop/opener.h"
#include "platform/rtl/main_thread.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

// Arguments that a shell would split, expand or run.
const std::vector<std::string> kHostileTargets = {
    "https://example.org/a b?q=\"x\"&y='z'", "file;rm -rf ~", "$(touch /tmp/pwned)", "`id`", "  blanks  ",
    "a\nb",
};

TEST(DesktopOpener, EachTargetIsOneArgument) {
    std::vector<std::vector<std::string>> spawned;
    // The callback stands in for the process start. Returning true reports a started program, so
    // OpenUrl's result depends only on its own checks of the target.
    plat::TXdgShellOpener opener("xdg-open", [&](const std::vector<std::string>& Argv, plat::TExitHandler) {
        spawned.push_back(Argv);
        return true;
    });
    for (const auto& t : kHostileTargets) {
        EXPECT_TRUE(opener.OpenUrl(t));
        // back() on an empty vector is undefined, so the test stops here if nothing was recorded.
        ASSERT_FALSE(spawned.empty());
        EXPECT_EQ(spawned.back(), (std::vector<std::string>{"xdg-open", t}));
    }
    // Emptied so that the last check proves the refused targets never reached the callback.
    spawned.clear();
    // Taken for options by the opener, or nothing to open.
    EXPECT_FALSE(opener.OpenUrl("--help"));
    EXPECT_FALSE(opener.OpenUrl(""));
    EXPECT_TRUE(spawned.empty());
}

// Lists our children that have exited but were not waited for, by reading the state and parent
// fields of each /proc/<pid>/stat.
std::vector<pid_t> ZombieChildren() {
    std::vector<pid_t> zombies;
    DIR* proc = opendir("/proc");
    if (!proc) return zombies;
    while (dirent* e = readdir(proc)) {
        // atoi gives 0 for entries that are not processes, such as "self" or "meminfo".
        pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself hold blanks or ')', so parsing
        // starts after the last one: "12 (a) b) Z 7" yields state Z and parent 7.
        size_t close = line.rfind(')');
        // A process may end between readdir and the open. The line is then empty and the entry is
        // skipped.
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == getpid() && state == 'Z') zombies.push_back(pid);
    }
    closedir(proc);
    return zombies;
}

// Polls for at least ten seconds (1000 sleeps of 10 ms) and then tries once more. Done is called
// repeatedly, so it must bear that.
template <class F> bool WaitFor(F Done) {
    for (int i = 0; i < 1000; ++i) {
        if (Done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Done();
}

// A real spawn of a program that records its arguments (NUL-separated) and
// whether it got one of our descriptors, in place of xdg-open.
TEST(DesktopOpener, RealSpawnPassesArgumentsAsTheyStandAndLeavesNoZombie) {
    const fs::path dir = test_support::TestFolder("desktop");
    const fs::path recorder = dir / "recorder";
    {
        // The inner scope closes the script before it is started: Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream s(recorder);
        // The record is written under a .tmp name and renamed when complete, so a reader that
        // looks only for .rec never sees half of it.
        s << "#!/bin/sh\n"
             "out=\"$RECORD_DIR/$(date +%s%N).rec\"\n"
             "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done\n"
             "  if [ -e /proc/$$/fd/$LEAK_FD ]; then printf 'LEAKED\\0'; fi; } > \"$out.tmp\"\n"
             "mv \"$out.tmp\" \"$out\"\n";
    }
    fs::permissions(recorder, fs::perms::owner_all);
    const fs::path records = dir / "records";
    fs::create_directories(records);
    int leak = ::open(dir.c_str(), O_RDONLY); // no close-on-exec on purpose
    // Descriptors 0 to 2 are the standard streams, which a child has anyway. Only a higher number
    // can show a leak.
    ASSERT_GE(leak, 3);
    setenv("RECORD_DIR", records.c_str(), 1);
    setenv("LEAK_FD", std::to_string(leak).c_str(), 1);

    plat::TXdgShellOpener opener(recorder.string());
    for (const auto& t : kHostileTargets) {
        // Records of the previous target go first, so the one found below belongs to this target.
        for (const auto& e : fs::directory_iterator(records))
            fs::remove(e.path());
        ASSERT_TRUE(opener.OpenUrl(t));
        fs::path rec;
        ASSERT_TRUE(WaitFor([&] {
            for (const auto& e : fs::directory_iterator(records))
                if (e.path().extension() == ".rec") rec = e.path();
            return !rec.empty();
        })) << t;
        std::ifstream in(rec, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // One argument and its NUL, nothing more. For `id` that is 5 bytes; a split argument would
        // add a NUL, and an inherited descriptor would append "LEAKED" with its own.
        EXPECT_EQ(all, t + std::string(1, '\0')) << t;
    }
    ::close(leak);
    // A child may be reaped a little after its record appears, hence the polling.
    EXPECT_TRUE(WaitFor([] { return ZombieChildren().empty(); }));
    // This file would exist had a shell expanded the $(touch ...) target.
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
    EXPECT_FALSE(plat::SpawnDetached({(dir / "missing-program").string()}));
}

// A file manager on a private session bus that records ShowItems.
class TFileManagerOnBus {
public:
    // Returns only once Serve has set FContext and FLoop, which the destructor needs, and has
    // settled FOwned. The predicate covers a notification sent before the wait begins.
    explicit TFileManagerOnBus(const std::string& Address) {
        FThread = std::thread([this, Address] { Serve(Address); });
        std::unique_lock lock(FLock);
        FReady.wait(lock, [this] { return FStarted; });
    }
    ~TFileManagerOnBus() {
        // The quit is queued in the server's own context. Called directly from here, it could come
        // before g_main_loop_run and be lost, and the join would then hang.
        g_main_context_invoke(FContext, [](gpointer Loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(Loop));
            return G_SOURCE_REMOVE;
        }, FLoop);
        FThread.join();
    }
    // Needs no lock: FOwned is written before FStarted is set under FLock, and the constructor has
    // waited for FStarted.
    bool Owned() const { return FOwned; }
    // Returns a copy, because the bus thread may append to FItems at any time.
    std::vector<std::string> Items() {
        std::lock_guard lock(FLock);
        return FItems;
    }

private:
    // Started in the constructor's body rather than its initialiser list, so the members declared
    // below exist before Serve touches them.
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FReady;
    bool FStarted = false;
    bool FOwned = false;
    GMainContext* FContext = nullptr;
    GMainLoop* FLoop = nullptr;
    std::vector<std::string> FItems;

    void Serve(const std::string& Address) {
        GMainContext* ctx = g_main_context_new();
        // GIO delivers method calls to the context that is the thread's default at registration,
        // so this has to come before the object is registered.
        g_main_context_push_thread_default(ctx);
        GMainLoop* loop = g_main_loop_new(ctx, FALSE);
        // A connection of its own rather than the process-wide shared one, so it can be closed at
        // the end without disturbing other users.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            Address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        static const char* xml = "<node><interface name='org.freedesktop.FileManager1'>"
                                 "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
                                 "<arg type='s' name='startup' direction='in'/></method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* Params,
               GDBusMethodInvocation* Invocation, gpointer Self) {
                auto* me = static_cast<TFileManagerOnBus*>(Self);
                GVariantIter* it = nullptr;
                const gchar* startup = nullptr;
                // The iterator is allocated here and freed below, while the "&s" strings only
                // point into Params and are copied into FItems.
                g_variant_get(Params, "(as&s)", &it, &startup);
                const gchar* uri = nullptr;
                {
                    std::lock_guard lock(me->FLock);
                    while (g_variant_iter_next(it, "&s", &uri))
                        me->FItems.emplace_back(uri);
                }
                g_variant_iter_free(it);
                // An empty reply is still needed, or a caller waiting for the answer would run
                // into its time-out.
                g_dbus_method_invocation_return_value(Invocation, nullptr);
            },
            nullptr, nullptr, {}};
        guint reg = 0;
        // Without a connection the thread still reports that it started, with FOwned false, so the
        // constructor does not hang and the test fails on Owned().
        if (bus) {
            // Registered before the name is requested, so whoever sees the name owned also finds
            // the object.
            reg = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) {
                guint32 code = 0;
                g_variant_get(r, "(u)", &code);
                // In the bus protocol 1 means that we became the primary owner.
                FOwned = code == 1;
                g_variant_unref(r);
            }
        }
        {
            std::lock_guard lock(FLock);
            FContext = ctx;
            FLoop = loop;
            FStarted = true;
        }
        FReady.notify_all();
        g_main_loop_run(loop);
        if (bus) {
            g_dbus_connection_unregister_object(bus, reg);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_dbus_node_info_unref(info);
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }
};

TEST(DesktopOpener, ShowInFolderAsksTheFileManagerElseOpensTheFolder) {
    const fs::path dir = test_support::TestFolder("desktop");
    const fs::path file = dir / "my clip #1.mp4";
    std::ofstream(file) << "x";

    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Also points DBUS_SESSION_BUS_ADDRESS of this process at the private bus.
    g_test_dbus_up(bus);
    std::vector<std::vector<std::string>> spawned;
    plat::TXdgShellOpener opener("xdg-open", [&](const std::vector<std::string>& Argv, plat::TExitHandler) {
        spawned.push_back(Argv);
        return true;
    });

    // Nobody owns the name: the folder opens.
    EXPECT_TRUE(opener.ShowInFolder(file.string(), {}));
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0], (std::vector<std::string>{"xdg-open", dir.string()}));

    {
        // The scope ends the service and its connection before the bus itself is taken down.
        TFileManagerOnBus manager(g_test_dbus_get_bus_address(bus));
        ASSERT_TRUE(manager.Owned());
        EXPECT_TRUE(opener.ShowInFolder(file.string(), {}));
        // Still the one spawn from before: the file manager took the request, so no folder was
        // opened as well.
        EXPECT_EQ(spawned.size(), 1u);
        char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        EXPECT_EQ(manager.Items(), std::vector<std::string>{uri});
        // Makes sure the name really exercised the escaping: its blanks must appear as %20.
        EXPECT_NE(std::string(uri).find("%20"), std::string::npos);
        g_free(uri);
    }
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

// xdg-open starts even where no program shows folders, and says so only by
// its exit code: the failure reaches the caller on the UI thread.
TEST(DesktopOpener, AnOpenerThatFailsLaterIsReported) {
    const fs::path dir = test_support::TestFolder("desktop");
    const fs::path file = dir / "clip.mp4";
    std::ofstream(file) << "x";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedBus = bus ? bus : "";
    // No socket exists at this path, so the file manager cannot be reached and ShowInFolder has to
    // start the program.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);

    struct TCase {
        const char* Script;
        int Code;
        bool Reported;
    };
    // 3 is xdg-open's "no method available"; a signal is the user's doing.
    for (const TCase& c : {TCase{"exit 3", 3, true}, TCase{"exit 0", 0, false}, TCase{"kill -TERM $$", -1, false}}) {
        const fs::path program = dir / "opener";
        std::ofstream(program) << "#!/bin/sh\n" << c.Script << "\n";
        fs::permissions(program, fs::perms::owner_all);
        // A promise cannot be copied, so the nested callbacks share one. This also keeps it alive
        // until the exit handler has run.
        auto exited = std::make_shared<std::promise<int>>();
        std::future<int> code = exited->get_future();
        plat::TXdgShellOpener opener(program.string(), [exited](const std::vector<std::string>& Argv,
                                                                plat::TExitHandler OnExit) {
            return plat::SpawnDetached(Argv, [exited, OnExit](int Code) {
                // The opener's handler runs before the promise is fulfilled. Once the wait below
                // returns, a failure is therefore already queued for CheckSynchronize.
                if (OnExit) OnExit(Code);
                exited->set_value(Code);
            });
        });
        bool reported = false;
        ASSERT_TRUE(opener.ShowInFolder(file.string(), [&] { reported = true; })) << c.Script;
        ASSERT_EQ(code.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.Script;
        EXPECT_EQ(code.get(), c.Code) << c.Script;
        // Runs the calls queued for this thread; the flag is read only afterwards.
        plat::CheckSynchronize();
        EXPECT_EQ(reported, c.Reported) << c.Script;
    }
    if (bus)
        setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
