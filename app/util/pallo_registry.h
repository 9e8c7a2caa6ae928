// A registry wrapper in the manner of the VCL's: Boolean reads, text for any
// value type, copy, rename and recursive delete; over a TRegBackend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/util/reg_backend.h"
#include "platform/rtl/classes.h"

namespace app {

// Inherits the constructors of plat::Exception, so it is built from the same arguments, and a
// handler for the base type catches it too.
class ERegistryException : public plat::Exception {
public:
    using plat::Exception::Exception;
};

// The defaults are themselves a possible answer: an empty REG_NONE value also has type 0 and size
// 0, so the struct alone cannot show whether it was filled.
struct TRegDataInfoEx {
    uint32_t RegData = REG_NONE;
    int DataSize = 0;
};

struct TRegKeyInfo {
    int NumSubKeys = 0;
    int MaxSubKeyLen = 0;
    int NumValues = 0;
    int MaxValueLen = 0;
    int MaxDataLen = 0;
    int64_t FileTime = 0;
};

// The process-wide store; the first call makes the .reg file store over the
// program and data folders unless one was set.
std::shared_ptr<TRegBackend> GetRegBackend();
// Takes a share in the store. It has to run before the first GetRegBackend call if the file store
// is not to be made at all.
void SetRegBackend(std::shared_ptr<TRegBackend> ABackend);

// Works on one open key at a time: FCurrentKey with FCurrentPath, under a root and an access mask,
// while the data itself lives in the shared backend. The object has no lock of its own, so one
// instance belongs to one thread at a time even where the backend locks its calls.
class TPalloRegistry {
public:
    TPalloRegistry();
    // Explicit, so that a plain number is not silently turned into a registry object.
    explicit TPalloRegistry(uint32_t AAccess);
    explicit TPalloRegistry(std::shared_ptr<TRegBackend> ABackend, uint32_t AAccess = KEY_ALL_ACCESS);
    ~TPalloRegistry();
    // Two copies would hold the same FCurrentKey, and closing it through one would leave the other
    // with a handle the backend no longer knows.
    TPalloRegistry(const TPalloRegistry&) = delete;
    TPalloRegistry& operator=(const TPalloRegistry&) = delete;

    // Lends the handle; the object still holds it, so a caller must not close it in the backend.
    HKEY CurrentKey() const { return FCurrentKey; }
    // Refers to the member itself, so copy the text if it has to outlast a change of key.
    const std::string& CurrentPath() const { return FCurrentPath; }
    bool LazyWrite() const { return FLazyWrite; }
    void SetLazyWrite(bool AValue) { FLazyWrite = AValue; }
    long LastError() const { return FLastError; }
    std::string LastErrorMsg() const;
    HKEY RootKey() const { return FRootKey; }
    void SetRootKey(HKEY ARoot);
    std::string RootKeyName() const { return GetRootKeyName(); }
    std::string GetRootKeyName() const;
    uint32_t Access() const { return FAccess; }
    // Only stores the mask; the key that is open now is not opened again.
    void SetAccess(uint32_t AAccess) { FAccess = AAccess; }

    void CloseKey();
    void CreateKey(const std::string& AKey);
    bool OpenKey(const std::string& AKey, bool ACanCreate);
    bool OpenKeyReadOnly(const std::string& AKey);
    bool OpenKeyReadOnlyCheck(const std::string& AKey);
    bool KeyExists(const std::string& AKey);
    bool DeleteKey(const std::string& AKey);
    bool DeleteValue(const std::string& AName);
    bool GetKeyInfo(TRegKeyInfo& AInfo);
    bool GetKeyNames(std::vector<std::string>& AList);
    bool GetValueNames(std::vector<std::string>& AList);
    bool HasSubKeys();
    bool GetDataInfo(const std::string& AName, TRegDataInfoEx& AInfo);
    int GetDataSize(const std::string& AName);
    uint32_t GetDataType(const std::string& AName);
    uint32_t GetDataTypeEx(const std::string& AName);
    // Copies at most ASize bytes; the size read, or -1.
    int GetData(const std::string& AName, void* ABuffer, int ASize, uint32_t& AType);
    bool ValueExists(const std::string& AName);

    void WriteString(const std::string& AName, const std::string& AValue);
    void WriteExpandString(const std::string& AName, const std::string& AValue);
    void WriteInteger(const std::string& AName, int32_t AValue);
    void WriteBool(const std::string& AName, bool AValue);
    void WriteInt64(const std::string& AName, int64_t AValue);
    void WriteFloat(const std::string& AName, double AValue);
    void WriteCurrency(const std::string& AName, double AValue);
    void WriteDateTime(const std::string& AName, double AValue);
    void WriteDate(const std::string& AName, double AValue);
    void WriteTime(const std::string& AName, double AValue);
    void WriteBinaryData(const std::string& AName, const void* ABuffer, int ASize);

    bool ReadString(const std::string& AName, std::string& ARet);
    std::string ReadString(const std::string& AName);
    bool ReadInteger(const std::string& AName, int32_t& ARet);
    // A signed result holds at most 2147483647, while RenderRegValue prints the four bytes
    // unsigned: FF FF FF FF is 4294967295 there and cannot be that number here.
    int32_t ReadInteger(const std::string& AName);
    int64_t ReadInteger64(const std::string& AName);
    bool ReadBool(const std::string& AName);
    double ReadFloat(const std::string& AName);
    double ReadCurrency(const std::string& AName);
    double ReadDateTime(const std::string& AName);
    double ReadDate(const std::string& AName);
    double ReadTime(const std::string& AName);
    int ReadBinaryData(const std::string& AName, void* ABuffer, int ASize);
    std::string GetDataAsString(const std::string& AName, bool APrefixType);

    // Remote machines and hive files have no meaning here: False, error 50.
    bool RegistryConnect(const std::string& AUNCName);
    bool LoadKey(const std::string& AKey, const std::string& AFileName);
    bool UnLoadKey(const std::string& AKey);
    bool RestoreKey(const std::string& AKey, const std::string& AFileName);
    bool ReplaceKey(const std::string& AKey, const std::string& AFileName, const std::string& ABackUpFileName);
    bool SaveKey(const std::string& AKey, const std::string& AFileName);

    void RenameValue(const std::string& AOldName, const std::string& ANewName);
    // The backend has no rename call, so a move has to be put together from opening, copying and
    // deleting keys.
    void MoveKey(const std::string& AOldName, const std::string& ANewName, bool ADelete);

private:
    bool IsRelative(const std::string& AKey) const;
    HKEY BaseKey(const std::string& AKey) const;
    static std::string StripRoot(const std::string& AKey);
    void ChangeKey(HKEY AKey, const std::string& APath);
    // AData holds raw bytes, zeros included. Text in it is UTF-16LE and has to go through
    // RegDataString before use.
    bool Query(const std::string& AName, uint32_t& AType, std::string& AData);
    void PutData(const std::string& AName, uint32_t AType, const std::string& AData);
    bool ReadRaw8(const std::string& AName, void* AOut);
    // The backend's DeleteKey takes only a key without sub-keys, so the children have to go before
    // their parent.
    bool DeleteTree(HKEY AParent, const std::string& AKey);
    void CopyValues(HKEY AFrom, HKEY ATo);
    void CopyKeys(HKEY AFrom, HKEY ATo);
    // Copies values and subkeys, then closes both keys, also when copying throws.
    void CopyTreeAndClose(HKEY AFrom, HKEY ATo);

    // Shared, so the store lives at least as long as this object, whoever else lets go of it.
    std::shared_ptr<TRegBackend> FBackend;
    HKEY FCurrentKey = 0;
    HKEY FRootKey = HKEY_CURRENT_USER;
    bool FLazyWrite = true;
    std::string FCurrentPath;
    bool FCloseRootKey = false;
    // The default mask includes writing. KEY_READ (0x20019) lacks the bits KEY_SET_VALUE and
    // KEY_CREATE_SUB_KEY.
    uint32_t FAccess = KEY_ALL_ACCESS;
    long FLastError = ERROR_SUCCESS;
};

uint32_t RegAccessMask(const std::string& AKey, bool AReadOnly, bool AUseWow64);
bool ReadRegValueText(HKEY ARoot, const std::string& AKey, const std::string& AValueName, std::string& AText,
                      bool AUseWow64);
// A text alone cannot tell a failed read from an empty value; where that matters, use
// ReadRegValueText with its bool.
std::string ReadRegValueTextOrEmpty(HKEY ARoot, const std::string& AKey, const std::string& AValueName, bool AUseWow64);

} // namespace app
