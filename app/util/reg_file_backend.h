// The registry kept as regedit's .reg text: HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT from "registry.reg" beside the program (read-only),
// HKEY_CURRENT_USER from "registry.reg" in the data folder, saved after every change.
// Both are read as the settings files are (a regular file, 16 MB at most); a
// user file that cannot be read is left as it is: changes then fail to save.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/util/reg_backend.h"

namespace app {

class TRegFileBackend : public TRegBackend {
public:
    // Either file may be missing; an empty name leaves its roots empty.
    TRegFileBackend(const std::string& AMachineFile, const std::string& AUserFile);
    ~TRegFileBackend() override;

    long OpenKey(HKEY AParent, const std::string& ASubKey, uint32_t AAccess, bool ACreate, HKEY& AResult) override;
    long CloseKey(HKEY AKey) override;
    long FlushKey(HKEY AKey) override;
    long QueryValue(HKEY AKey, const std::string& AName, uint32_t& AType, std::string& AData) override;
    long SetValue(HKEY AKey, const std::string& AName, uint32_t AType, const std::string& AData) override;
    long DeleteValue(HKEY AKey, const std::string& AName) override;
    long DeleteKey(HKEY AParent, const std::string& ASubKey) override;
    long EnumKeys(HKEY AKey, std::vector<std::string>& ANames) override;
    long EnumValues(HKEY AKey, std::vector<std::string>& ANames) override;

    // The .reg text of the writable roots, as saved.
    std::string UserText() const;

private:
    struct TNode;
    struct THandle {
        HKEY Root;
        std::vector<std::string> Path;
    };

    TNode* RootNode(HKEY ARoot) const;
    bool Writable(HKEY ARoot) const { return ARoot == HKEY_CURRENT_USER; }
    bool Resolve(HKEY AKey, THandle& AOut) const;
    TNode* Find(const THandle& AHandle) const;
    void Load(const std::string& AFileName, bool AMachine);
    std::string Render(HKEY ARoot) const;
    long Save();

    mutable std::mutex FLock;
    std::string FUserFile;
    bool FUserUnreadable = false;
    std::unique_ptr<TNode> FMachine, FClasses, FUser;
    std::map<HKEY, THandle> FHandles;
    HKEY FNextHandle = 0x100;
};

} // namespace app
