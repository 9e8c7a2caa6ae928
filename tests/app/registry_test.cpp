/*
 * Exercises the registry class and its file-backed store through temporary .reg files, with no
 * system registry involved. A test builds a TRegFileBackend from two paths, the machine file first
 * and the user file second, and wraps it in a TPalloRegistry or calls it directly. Where
 * persistence matters, one backend writes, goes out of scope, and a second one reads the same
 * path, so the values must have passed through the file. An empty path stands for a root without a
 * file. One test also installs its backend globally for the free read functions and must take it
 * out again.
 */
#include "app/util/pallo_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/util/reg_file_backend.h"
#include "platform/rtl/ini_file.h"
#include "tests/app/app_test_env.h"

namespace {

using namespace app;
using namespace app_test;

// Appends one char per int, so zero bytes survive, which a plain C string literal would cut off. A
// value above 127 keeps its bit pattern: 171 becomes the byte 0xAB.
std::string Bytes(std::initializer_list<int> AValues) {
    std::string s;
    for (int v : AValues)
        s += static_cast<char>(v);
    return s;
}

// Writes one value of each kind under HKEY_CURRENT_USER\Test.
void WriteEveryKind(TPalloRegistry& AReg) {
    // The leading backslash starts at the root whatever key is open. A failing ASSERT here leaves
    // just this helper; the calling test carries on.
    ASSERT_TRUE(AReg.OpenKey("\\Test", true));
    AReg.WriteString("", "default value");
    // Holds non-ASCII letters, quotes and a backslash, so a file round trip has to escape and
    // encode correctly.
    AReg.WriteString("sz", "Grüße \"quoted\" C:\\path");
    AReg.WriteExpandString("expand", "%HOME%/x");
    AReg.WriteInteger("dword", 255);
    AReg.WriteInt64("qword", 0x1122334455667788LL);
    const std::string bin = Bytes({1, 2, 171});
    AReg.WriteBinaryData("binary", bin.data(), 3);
    // A null pointer with size 0 is a valid write: it stores a value that exists but has no data.
    AReg.WriteBinaryData("empty", nullptr, 0);
    AReg.WriteFloat("float", 2.5);
    AReg.WriteCurrency("money", 12.3456);
    AReg.WriteBool("flag", true);
}

TEST(Registry, GetDataAsStringBothForms) {
    auto backend = std::make_shared<TRegFileBackend>("", "");
    TPalloRegistry reg(backend);
    WriteEveryKind(reg);
    // Kinds without a writer go in through the backend.
    backend->SetValue(reg.CurrentKey(), "be", REG_DWORD_BIG_ENDIAN, Bytes({1, 0, 0, 0}));
    // These bytes are the UTF-16LE letter a, its terminator and the zero unit that ends the list.
    backend->SetValue(reg.CurrentKey(), "multi", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 0, 0}));
    backend->SetValue(reg.CurrentKey(), "none", REG_NONE, "");
    // Plain is the text expected with false as the second argument, Prefixed the .reg notation
    // expected with true.
    struct Case {
        const char* Name;
        const char* Plain;
        const char* Prefixed;
    };
    // In the prefixed form, expand strings appear as UTF-16LE with their terminator: the 8
    // characters of %HOME%/x give 9 units, so 18 bytes. Numbers in hex lists run low byte first,
    // which is why 0x1122334455667788 starts with 88. A missing value gives an empty string in
    // both forms, while an empty binary still shows its hex(3): prefix.
    const Case cases[] = {
        {"sz", "Grüße \"quoted\" C:\\path", "Grüße \"quoted\" C:\\path"},
        {"expand", "%HOME%/x", "hex(2):25,00,48,00,4F,00,4D,00,45,00,25,00,2F,00,78,00,00,00"},
        {"dword", "255", "dword:000000FF"},
        {"be", "1", "hex(5):01,00,00,00"},
        {"qword", "1234605616436508552", "hex(b):88,77,66,55,44,33,22,11"},
        {"binary", "01,02,AB", "hex(3):01,02,AB"},
        {"empty", "", "hex(3):"},
        {"multi", "61,00,00,00,00,00", "hex(7):61,00,00,00,00,00"},
        {"none", "", "hex(0):"},
        {"missing", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reg.GetDataAsString(c.Name, false), c.Plain) << c.Name;
        EXPECT_EQ(reg.GetDataAsString(c.Name, true), c.Prefixed) << c.Name;
    }
    // Reading a value of another type as a string returns false and must leave the caller's
    // variable as it was.
    std::string s = "unchanged";
    EXPECT_FALSE(reg.ReadString("dword", s));
    EXPECT_EQ(s, "unchanged");
    EXPECT_EQ(reg.ReadInteger("dword"), 255);
    // The two type queries differ for 64-bit numbers: GetDataTypeEx reports them as REG_DWORD,
    // GetDataType gives the stored type.
    EXPECT_EQ(reg.GetDataTypeEx("qword"), REG_DWORD);
    EXPECT_EQ(reg.GetDataType("qword"), REG_QWORD);
    // -1 marks a value that does not exist, as distinct from 0 for one that exists without data.
    EXPECT_EQ(reg.GetDataSize("missing"), -1);
}

TEST(Registry, RegFileRoundTripsEveryKind) {
    const std::string file = Folder() + "registry.reg";
    {
        // The inner scope destroys the registry and its backend, so the checks further down see
        // what reached the disk and not what was in memory.
        TPalloRegistry reg(std::make_shared<TRegFileBackend>("", file));
        WriteEveryKind(reg);
        ASSERT_TRUE(reg.OpenKey("Sub\\Deeper", true)); // relative to \Test
        // A line break cannot stand inside a quoted .reg line, so this string has to be saved as
        // hex(1) bytes instead.
        reg.WriteString("line", "two\nlines");
    }
    const std::string text = ReadFile(file);
    // The default value has an empty name and is written as @, directly below its key's header.
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Test]\n@=\"default value\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"sz\"=\"Grüße \\\"quoted\\\" C:\\\\path\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"dword\"=dword:000000FF\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"binary\"=hex(3):01,02,AB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Test\\Sub\\Deeper]\n\"line\"=hex(1):"), std::string::npos) << text;

    TPalloRegistry reg(std::make_shared<TRegFileBackend>("", file));
    // With no key open yet, a path without a leading backslash also resolves from the root.
    ASSERT_TRUE(reg.OpenKeyReadOnly("Test"));
    EXPECT_EQ(reg.ReadString(""), "default value");
    EXPECT_EQ(reg.ReadString("sz"), "Grüße \"quoted\" C:\\path");
    EXPECT_EQ(reg.GetDataType("expand"), REG_EXPAND_SZ);
    EXPECT_EQ(reg.ReadString("expand"), "%HOME%/x");
    EXPECT_EQ(reg.ReadInteger("dword"), 255);
    EXPECT_EQ(reg.ReadInteger64("qword"), 0x1122334455667788LL);
    // The buffer is larger than the data; the return value is the 3 bytes stored, not the 8
    // offered.
    char buf[8] = {};
    EXPECT_EQ(reg.ReadBinaryData("binary", buf, sizeof(buf)), 3);
    EXPECT_EQ(std::string(buf, 3), Bytes({1, 2, 171}));
    EXPECT_EQ(reg.GetDataSize("empty"), 0);
    EXPECT_DOUBLE_EQ(reg.ReadFloat("float"), 2.5);
    EXPECT_DOUBLE_EQ(reg.ReadCurrency("money"), 12.3456);
    EXPECT_TRUE(reg.ReadBool("flag"));
    std::vector<std::string> names;
    reg.GetValueNames(names);
    // Names come back in the order they were first written, with the default value as an empty
    // name.
    EXPECT_EQ(names, (std::vector<std::string>{"", "sz", "expand", "dword", "qword", "binary", "empty", "float",
                                               "money", "flag"}));
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Test\\Sub\\Deeper"));
    EXPECT_EQ(reg.ReadString("line"), "two\nlines");
}

// A file as regedit exports it: UTF-16LE, "hex:" binaries, continued lines, and junk.
TEST(Registry, ReadsRegeditExportsAndSkipsMalformedLines) {
    const std::string folder = Folder();
    // Three lines are malformed: a dword that is not hex, a line without an equals sign, and a
    // name whose closing quote comes after the equals sign. A good value follows them, so the test
    // also shows that parsing goes on. The HKEY_CURRENT_USER section sits in the machine file and
    // has to be ignored.
    WriteFile(folder + "registry.reg",
              Utf16LeFile("Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pallosoft\\Pallo Video Converter]\r\n"
                          "\"homepage\"=\"https://example.org/\"\r\n"
                          "\"bin\"=hex:01,02,\\\r\n  ab\r\n"
                          "\"broken\"=dword:xyz\r\n"
                          "no equals here\r\n"
                          "\"unterminated=\"x\r\n"
                          "\"n\"=dword:0000002a\r\n"
                          "[HKEY_CURRENT_USER\\Ignored]\r\n\"x\"=\"not from this file\"\r\n"
                          "[HKEY_CLASSES_ROOT\\CLSID\\{E5B3AA32-A77C-4653-A7B1-1BF3EE35D531}]\r\n"
                          "\"KRT\"=\"{11111111-2222-3333-4444-555555555555}\"\r\n"));
    auto backend = std::make_shared<TRegFileBackend>(folder + "registry.reg", folder + "user.reg");
    TPalloRegistry reg(backend, KEY_READ);
    // A new registry object starts at HKEY_CURRENT_USER, so the root must be switched before
    // machine keys can be found.
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // The spelling differs in case from the file on purpose: key and value look-ups ignore case.
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\PALLOSOFT\\pallo video converter", false));
    EXPECT_EQ(reg.ReadString("HomePage"), "https://example.org/");
    // A bare hex: means binary, the same as hex(3):, and the continued line joins into one list of
    // three bytes.
    EXPECT_EQ(reg.GetDataAsString("bin", true), "hex(3):01,02,AB");
    // 0x2a is 42.
    EXPECT_EQ(reg.ReadInteger("n"), 42);
    std::vector<std::string> names;
    reg.GetValueNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"homepage", "bin", "n"}));
    reg.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_FALSE(reg.KeyExists("Ignored"));

    // The free functions below take no registry object, so they reach this store through the
    // globally set backend.
    SetRegBackend(backend);
    std::string guid;
    EXPECT_TRUE(
        ReadRegValueText(HKEY_CLASSES_ROOT, "CLSID\\{E5B3AA32-A77C-4653-A7B1-1BF3EE35D531}", "KRT", guid, true));
    EXPECT_EQ(guid, "{11111111-2222-3333-4444-555555555555}");
    // A failed read returns false and leaves the output text untouched.
    std::string kept = "kept";
    EXPECT_FALSE(ReadRegValueText(HKEY_CLASSES_ROOT, "CLSID\\{none}", "KRT", kept, true));
    EXPECT_EQ(kept, "kept");
    // A number is turned into decimal text here, so the dword 0x2a reads as 42.
    EXPECT_EQ(ReadRegValueTextOrEmpty(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pallosoft\\Pallo Video Converter", "n", false),
              "42");
    // The setting is global and would carry over into later tests. The checks since it was set are
    // EXPECTs, which do not return early, so a failed one still gets here.
    SetRegBackend(nullptr);
}

// A registry file that is no regular file (a FIFO, a link to /dev/zero)
// reads at once as an empty one.
TEST(Registry, AFileThatIsNoRegularFileReadsAsEmpty) {
    const std::string folder = Folder();
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the test.
    ASSERT_EQ(::mkfifo((folder + "user.reg").c_str(), 0600), 0);
    // /dev/zero never reaches an end, so reading it to the end would not finish.
    std::filesystem::create_symlink("/dev/zero", folder + "registry.reg");
    TPalloRegistry reg(std::make_shared<TRegFileBackend>(folder + "registry.reg", folder + "user.reg"), KEY_READ);
    // The machine root covers the link and the user root covers the FIFO.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        reg.SetRootKey(root);
        EXPECT_FALSE(reg.OpenKey("Software", false)) << root;
    }
}

// The user's registry.reg follows the settings files' rules: one larger than
// 16 MB is not read and never written over, and no save makes it larger.
TEST(Registry, TheUsersFileKeepsTheSettingsCap) {
    const std::string folder = Folder();
    const std::string user = folder + "user.reg";
    const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\"a\"=\"b\"\n";
    WriteFile(user, text);
    // Growing the file pads it with zero bytes and keeps the valid text at its start, so the
    // refusal can come from the size alone, one byte over the cap.
    std::filesystem::resize_file(user, plat::kMaxIniFileBytes + 1);
    {
        TPalloRegistry reg(std::make_shared<TRegFileBackend>("", user));
        EXPECT_FALSE(reg.OpenKey("Software", false));
        // Creating a key must fail too: saving it would replace content that was never read.
        EXPECT_FALSE(reg.OpenKey("Other", true));
        EXPECT_EQ(std::filesystem::file_size(user), static_cast<uintmax_t>(plat::kMaxIniFileBytes) + 1);
    }
    // Cutting the padding off restores the original text exactly, and a new backend then reads it
    // normally.
    std::filesystem::resize_file(user, text.size());
    TPalloRegistry reg(std::make_shared<TRegFileBackend>("", user));
    ASSERT_TRUE(reg.OpenKey("Software", false));
    EXPECT_EQ(reg.ReadString("a"), "b");
    // The value alone is as long as the cap, so together with the header and key lines the saved
    // file would exceed it.
    EXPECT_THROW(reg.WriteString("big", std::string(static_cast<size_t>(plat::kMaxIniFileBytes), 'x')),
                 ERegistryException);
    // The refused save leaves the file as it was, byte for byte.
    EXPECT_EQ(ReadFile(user), text);
}

TEST(Registry, MachineRootIsReadOnly) {
    const std::string folder = Folder();
    // The file has no version line at its top, and its keys are still read.
    WriteFile(folder + "registry.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pallosoft]\n\"a\"=\"b\"\n");
    TPalloRegistry reg(std::make_shared<TRegFileBackend>(folder + "registry.reg", ""));
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Pallosoft", false));
    // A try block is used in place of EXPECT_THROW so that the message, which names the value, can
    // be compared.
    try {
        reg.WriteInteger("FEATURE", 11001);
        FAIL() << "write accepted";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'FEATURE'");
    }
    // The error code remains available after the exception has been thrown.
    EXPECT_EQ(reg.LastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg.LastErrorMsg(), "Access is denied.");
    // Refusals are reported in two ways: deletes and OpenKey return false, while writes and
    // CreateKey throw.
    EXPECT_FALSE(reg.DeleteValue("a"));
    EXPECT_EQ(reg.ReadString("a"), "b");
    EXPECT_FALSE(reg.OpenKey("New", true));
    EXPECT_EQ(reg.LastError(), ERROR_ACCESS_DENIED);
    EXPECT_THROW(reg.CreateKey("\\SOFTWARE\\Other"), ERegistryException);
    EXPECT_FALSE(reg.DeleteKey("\\SOFTWARE\\Pallosoft"));
    // Hives and remote machines have no meaning here.
    EXPECT_FALSE(reg.RegistryConnect("\\\\server"));
    EXPECT_EQ(reg.LastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(reg.SaveKey("SOFTWARE", folder + "hive"));
    EXPECT_FALSE(reg.LoadKey("X", folder + "hive"));
    EXPECT_EQ(reg.LastError(), ERROR_NOT_SUPPORTED);
}

// A store that grants a key only the query right, as a locked-down key does.
class QueryOnlyBackend : public TRegFileBackend {
public:
    using TRegFileBackend::TRegFileBackend;
    // Records the access mask of each attempt, then refuses the locked key if the mask holds
    // anything beyond the query right and the two WOW64 view flags. Other requests go to the file
    // backend unchanged.
    long OpenKey(HKEY AParent, const std::string& ASubKey, uint32_t AAccess, bool ACreate, HKEY& AResult) override {
        Masks.push_back(AAccess);
        if (Locking && ASubKey == "Locked" && (AAccess & ~(KEY_QUERY_VALUE | KEY_WOW64_64KEY | KEY_WOW64_32KEY)) != 0)
            return ERROR_ACCESS_DENIED;
        return TRegFileBackend::OpenKey(AParent, ASubKey, AAccess, ACreate, AResult);
    }
    // Requested masks in call order, refused attempts included.
    std::vector<uint32_t> Masks;
    // Starts off so that a test can create the key with full rights before locking it.
    bool Locking = false;
};

TEST(Registry, OpenKeyReadOnlyFallsBackToQueryRight) {
    auto backend = std::make_shared<QueryOnlyBackend>("", "");
    TPalloRegistry reg(backend);
    reg.CreateKey("Locked");
    backend->Locking = true;
    // Drops the masks recorded while the key was being created, leaving just the attempts of the
    // read-only open.
    backend->Masks.clear();
    reg.SetAccess(KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    ASSERT_TRUE(reg.OpenKeyReadOnly("Locked"));
    // Each try asks for less while the 64-bit view flag 0x100 stays set. 0x20119 is KEY_READ with
    // that flag, 0x20109 lacks the notify right 0x10, and 0x101 is the query right alone, the
    // first mask the lock accepts.
    EXPECT_EQ(backend->Masks, (std::vector<uint32_t>{0x20119, 0x20109, 0x101}));
    // The object keeps the mask that succeeded, not the one set before the call.
    EXPECT_EQ(reg.Access(), 0x101u);
    EXPECT_EQ(reg.CurrentPath(), "Locked");
    // This variant returns false for the key that OpenKeyReadOnly has just opened.
    EXPECT_FALSE(reg.OpenKeyReadOnlyCheck("\\Locked"));
}

TEST(Registry, PathsMoveAndDelete) {
    TPalloRegistry reg(std::make_shared<TRegFileBackend>("", ""));
    EXPECT_EQ(reg.RootKeyName(), "HKEY_CURRENT_USER");
    ASSERT_TRUE(reg.OpenKey("Software", true));
    ASSERT_TRUE(reg.OpenKey("Pallo", true)); // relative to the open key
    EXPECT_EQ(reg.CurrentPath(), "Software\\Pallo");
    reg.WriteString("", "root value");
    reg.WriteInteger("n", 1);
    ASSERT_TRUE(reg.OpenKey("A\\B", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Pallo\\A\\B");
    reg.WriteString("deep", "x");
    ASSERT_TRUE(reg.OpenKey("\\Software", false)); // from the root again
    EXPECT_EQ(reg.CurrentPath(), "Software");
    EXPECT_FALSE(reg.OpenKey("Nothing", false));
    EXPECT_EQ(reg.LastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg.CurrentPath(), "Software"); // a failed open keeps the current key

    // Both names are relative to the open key Software, and true asks for the source to be deleted
    // after the copy.
    reg.MoveKey("Pallo", "Moved", true);
    EXPECT_FALSE(reg.KeyExists("Pallo"));
    ASSERT_TRUE(reg.OpenKey("Moved", false));
    std::vector<std::string> names;
    reg.GetValueNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"", "n"})); // the default value first
    EXPECT_EQ(reg.ReadString(""), "root value");
    // The move took the sub-keys along with their values, not just the top key.
    ASSERT_TRUE(reg.OpenKey("A\\B", false));
    EXPECT_EQ(reg.ReadString("deep"), "x");

    reg.CloseKey();
    // The result is not checked here, but the value checks below fail if the key did not open.
    reg.OpenKey("\\Software\\Moved", false);
    reg.RenameValue("n", "m");
    EXPECT_FALSE(reg.ValueExists("n"));
    EXPECT_EQ(reg.ReadInteger("m"), 1);
    EXPECT_TRUE(reg.HasSubKeys());

    reg.CloseKey();
    EXPECT_TRUE(reg.DeleteKey("\\Software\\Moved")); // with all of its sub-keys
    EXPECT_FALSE(reg.KeyExists("\\Software\\Moved"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Moved\\A\\B"));
    EXPECT_TRUE(reg.KeyExists("Software"));
}

// A chain of keys far deeper than the stack allows is saved, read back and
// freed: the file and the tree are walked without recursion.
TEST(Registry, DeepKeysAreSavedReadAndFreed) {
    // Builds a path of ALevels keys all named k: 3 levels give k\k\k. Reserving two characters per
    // level avoids repeated growth of very long strings.
    const auto chain = [](size_t ALevels) {
        std::string path;
        path.reserve(ALevels * 2);
        for (size_t i = 0; i < ALevels; ++i)
            path += i ? "\\k" : "k";
        return path;
    };
    const std::string file = Folder() + "registry.reg";
    const std::string deep = chain(100000);
    {
        auto backend = std::make_shared<TRegFileBackend>("", file);
        HKEY key = 0;
        // Goes straight to the backend, which hands out a raw key handle that the caller has to
        // close.
        ASSERT_EQ(backend->OpenKey(HKEY_CURRENT_USER, deep, KEY_ALL_ACCESS, true, key), ERROR_SUCCESS);
        ASSERT_EQ(backend->SetValue(key, "v", REG_SZ, RegStringData("at the bottom")), ERROR_SUCCESS);
        backend->CloseKey(key);
    }
    {
        // A fresh backend has to rebuild the 100000 levels from the file before the value at the
        // bottom can be found.
        TPalloRegistry reg(std::make_shared<TRegFileBackend>("", file));
        ASSERT_TRUE(reg.OpenKeyReadOnly("\\" + deep));
        EXPECT_EQ(reg.ReadString("v"), "at the bottom");
    }
    // A million levels read from a file, then freed with the backend.
    WriteFile(file, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\" + chain(1000000) + "]\n\"v\"=\"1\"\n");
    auto backend = std::make_shared<TRegFileBackend>("", file);
    HKEY key = 0;
    // The file names just the deepest key, so finding k\k\k shows that the parents on the way down
    // were created as well.
    EXPECT_EQ(backend->OpenKey(HKEY_CURRENT_USER, "k\\k\\k", KEY_READ, false, key), ERROR_SUCCESS);
    // Frees the million-level tree at a known point; freeing it with one nested call per level
    // could exhaust the stack.
    backend.reset();
}

// Many values in one key and many keys under one parent: look-ups stay right
// as values and keys come and go.
TEST(Registry, WideKeysFindEveryNameAfterDeletes) {
    TRegFileBackend backend("", "");
    HKEY key = 0;
    ASSERT_EQ(backend.OpenKey(HKEY_CURRENT_USER, "Wide", KEY_ALL_ACCESS, true, key), ERROR_SUCCESS);
    for (int i = 0; i < 50; ++i) {
        // The data is the index repeated four times, so a look-up that lands on the wrong entry
        // shows up as wrong bytes.
        ASSERT_EQ(backend.SetValue(key, "Value" + std::to_string(i), REG_DWORD, std::string(4, char(i))), ERROR_SUCCESS);
        HKEY sub = 0;
        ASSERT_EQ(backend.OpenKey(key, "Sub" + std::to_string(i), KEY_ALL_ACCESS, true, sub), ERROR_SUCCESS);
        backend.CloseKey(sub);
    }
    // Removes the even half, 25 values and 25 keys, by names in another case than they were
    // created with.
    for (int i = 0; i < 50; i += 2) {
        ASSERT_EQ(backend.DeleteValue(key, "VALUE" + std::to_string(i)), ERROR_SUCCESS);
        ASSERT_EQ(backend.DeleteKey(key, "sub" + std::to_string(i)), ERROR_SUCCESS);
    }
    for (int i = 0; i < 50; ++i) {
        uint32_t type = 0;
        std::string data;
        HKEY sub = 0;
        // Odd entries must still be found, even ones must be gone.
        const long wantFound = i % 2 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        EXPECT_EQ(backend.QueryValue(key, "value" + std::to_string(i), type, data), wantFound) << i;
        if (i % 2) {
            EXPECT_EQ(data, std::string(4, char(i))) << i;
        }
        EXPECT_EQ(backend.OpenKey(key, "SUB" + std::to_string(i), KEY_READ, false, sub), wantFound) << i;
        // sub starts at 0 and stays so when no handle was granted, so there is nothing to close
        // for a deleted key.
        if (sub) backend.CloseKey(sub);
    }
    // A value set again keeps its place; a new one goes last.
    ASSERT_EQ(backend.SetValue(key, "value1", REG_DWORD, std::string(4, 'x')), ERROR_SUCCESS);
    // Value0 was deleted above, so setting it counts as new and puts it at the end.
    ASSERT_EQ(backend.SetValue(key, "Value0", REG_DWORD, std::string(4, 'y')), ERROR_SUCCESS);
    std::vector<std::string> names;
    backend.EnumValues(key, names);
    // The 25 odd values that were left plus the re-added Value0.
    ASSERT_EQ(names.size(), 26u);
    // Overwriting through the name value1 kept both the position and the spelling of the first
    // write.
    EXPECT_EQ(names.front(), "Value1");
    EXPECT_EQ(names.back(), "Value0");
}

} // namespace
