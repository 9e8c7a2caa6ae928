/*
 * Offers registry keys and typed values on top of a shared backend, by default one built on
 * registry.reg files. An object holds a root, an access mask and at most one open current key: key
 * paths are resolved against the root or the current key, and value calls act on the current key,
 * so a key must be opened first. Value writes throw on failure, while reads return false or a
 * default; FLastError keeps the code of the last recorded backend call. The free functions at the
 * end wrap a single read in an object of their own.
 */
#include "app/util/pallo_registry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "app/config.h"
#include "app/util/reg_file_backend.h"
#include "app/util/win_version.h"
#include "platform/rtl/ini_file.h"

namespace app {

namespace {

// Guards the GBackend pointer only; calls on the backend itself run outside this lock.
std::mutex GBackendLock;
std::shared_ptr<TRegBackend> GBackend;

// Cuts the choice of the 64-bit or 32-bit view out of FAccess, so calls that pick their own rights
// still look at the view the object was set to.
constexpr uint32_t kViewBits = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// Lowest byte first on any machine: 258 in 4 bytes becomes 02 01 00 00.
std::string LittleEndianBytes(uint64_t AValue, size_t ABytes) {
    std::string out(ABytes, '\0');
    for (size_t i = 0; i < ABytes; ++i)
        out[i] = static_cast<char>((AValue >> (8 * i)) & 0xFF);
    return out;
}

std::string DoubleBytes(double AValue) {
    uint64_t bits;
    // Copying the bits is the defined way to see a double as an integer; a pointer cast would
    // break the aliasing rules.
    std::memcpy(&bits, &AValue, sizeof(bits));
    return LittleEndianBytes(bits, 8);
}

} // namespace

std::shared_ptr<TRegBackend> GetRegBackend() {
    std::lock_guard lock(GBackendLock);
    if (!GBackend) {
        const std::string appPath = GetAppPath();
        GBackend = std::make_shared<TRegFileBackend>(appPath + "registry.reg", GetDataPath(appPath) + "registry.reg");
    }
    return GBackend;
}

// Objects made earlier keep the backend they were given, so the change reaches only later ones.
// After a null, the next GetRegBackend builds the default again.
void SetRegBackend(std::shared_ptr<TRegBackend> ABackend) {
    std::lock_guard lock(GBackendLock);
    GBackend = std::move(ABackend);
}

TPalloRegistry::TPalloRegistry() : TPalloRegistry(GetRegBackend()) {}

TPalloRegistry::TPalloRegistry(uint32_t AAccess) : TPalloRegistry(GetRegBackend(), AAccess) {}

TPalloRegistry::TPalloRegistry(std::shared_ptr<TRegBackend> ABackend, uint32_t AAccess)
    : FBackend(std::move(ABackend)), FAccess(AAccess) {}

TPalloRegistry::~TPalloRegistry() {
    CloseKey();
}

std::string TPalloRegistry::LastErrorMsg() const {
    switch (FLastError) {
    case ERROR_SUCCESS: return {};
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_MORE_DATA: return "More data is available.";
    default: return "Error " + std::to_string(FLastError) + ".";
    }
}

void TPalloRegistry::SetRootKey(HKEY ARoot) {
    // Setting the same root again leaves the current key open; another root closes it, as its path
    // belongs to the old one.
    if (ARoot == FRootKey) return;
    FCloseRootKey = false; // remote roots never come into being here
    FRootKey = ARoot;
    CloseKey();
}

std::string TPalloRegistry::GetRootKeyName() const {
    static const char* const kNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE",
                                         "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                         "HKEY_DYN_DATA"};
    // The index into the names is the distance from HKEY_CLASSES_ROOT, so the table must follow
    // the order of the root constants. A handle outside the range gives an empty name.
    if (FRootKey >= HKEY_CLASSES_ROOT && FRootKey <= HKEY_DYN_DATA) return kNames[FRootKey - HKEY_CLASSES_ROOT];
    return {};
}

void TPalloRegistry::CloseKey() {
    // Zero means that no key is open, so a second call does nothing.
    if (FCurrentKey == 0) return;
    // The flush needs the handle and therefore comes before the close. With FLazyWrite set, no
    // flush is asked for here.
    if (!FLazyWrite) FBackend->FlushKey(FCurrentKey);
    FBackend->CloseKey(FCurrentKey);
    FCurrentKey = 0;
    FCurrentPath.clear();
}

bool TPalloRegistry::IsRelative(const std::string& AKey) const {
    return AKey.empty() || AKey[0] != '\\';
}

// A path with a leading backslash starts at the root, any other at the current key. While no key
// is open, both start at the root.
HKEY TPalloRegistry::BaseKey(const std::string& AKey) const {
    return (IsRelative(AKey) && FCurrentKey != 0) ? FCurrentKey : FRootKey;
}

// Takes off one backslash only: "\A\B" becomes "A\B".
std::string TPalloRegistry::StripRoot(const std::string& AKey) {
    return (!AKey.empty() && AKey[0] == '\\') ? AKey.substr(1) : AKey;
}

// Takes over AKey, which CloseKey closes later. Call it only after the new key is open, because a
// relative open needs the old handle as its base. APath must not refer to FCurrentPath, which is
// emptied here before APath is read; the callers pass a temporary.
void TPalloRegistry::ChangeKey(HKEY AKey, const std::string& APath) {
    CloseKey();
    FCurrentKey = AKey;
    FCurrentPath = APath;
}

void TPalloRegistry::CreateKey(const std::string& AKey) {
    HKEY key = 0;
    // Asks for full rights whatever FAccess says, and takes only the view from it. The handle is
    // closed again, so the current key stays as it was.
    FLastError = FBackend->OpenKey(BaseKey(AKey), StripRoot(AKey), KEY_ALL_ACCESS | (FAccess & kViewBits), true, key);
    if (FLastError != ERROR_SUCCESS) throw ERegistryException("Failed to create key " + AKey);
    FBackend->CloseKey(key);
}

bool TPalloRegistry::OpenKey(const std::string& AKey, bool ACanCreate) {
    const std::string sub = StripRoot(AKey);
    const bool relative = IsRelative(AKey) && FCurrentKey != 0;
    HKEY key = 0;
    // An empty path names the base key itself, so there is nothing to create and the flag is
    // dropped. On failure the former current key remains open.
    FLastError = FBackend->OpenKey(BaseKey(AKey), sub, FAccess, ACanCreate && !sub.empty(), key);
    if (FLastError != ERROR_SUCCESS) return false;
    // With "Software\A" open, "B" gives the path "Software\A\B", while "\B" gives "B".
    ChangeKey(key, relative ? (sub.empty() ? FCurrentPath : FCurrentPath + "\\" + sub) : sub);
    return true;
}

// Tries three read masks in turn until the backend accepts one. When none is accepted, the current
// key and FAccess stay unchanged and FLastError is that of the last try.
bool TPalloRegistry::OpenKeyReadOnly(const std::string& AKey) {
    const std::string sub = StripRoot(AKey);
    const bool relative = IsRelative(AKey) && FCurrentKey != 0;
    const HKEY base = BaseKey(AKey);
    for (const uint32_t mask : {KEY_READ, uint32_t(0x20009), KEY_QUERY_VALUE}) {
        HKEY key = 0;
        const uint32_t access = mask | (FAccess & kViewBits);
        FLastError = FBackend->OpenKey(base, sub, access, false, key);
        if (FLastError == ERROR_SUCCESS) {
            // The accepted mask stays with the object, so a later OpenKey asks for these read
            // rights too, until the access is set anew.
            FAccess = access;
            ChangeKey(key, relative ? (sub.empty() ? FCurrentPath : FCurrentPath + "\\" + sub) : sub);
            return true;
        }
    }
    return false;
}

// Tests whether the key opens with KEY_READ, without changing the current key or FAccess.
bool TPalloRegistry::OpenKeyReadOnlyCheck(const std::string& AKey) {
    HKEY key = 0;
    FLastError = FBackend->OpenKey(BaseKey(AKey), StripRoot(AKey), KEY_READ | (FAccess & kViewBits), false, key);
    if (FLastError != ERROR_SUCCESS) return false;
    FBackend->CloseKey(key);
    return true;
}

// False means that the key could not be opened, which need not mean that it is missing; FLastError
// has the reason. The current key is not changed.
bool TPalloRegistry::KeyExists(const std::string& AKey) {
    HKEY key = 0;
    FLastError = FBackend->OpenKey(BaseKey(AKey), StripRoot(AKey), 0x20009 | (FAccess & kViewBits), false, key);
    if (FLastError != ERROR_SUCCESS) return false;
    FBackend->CloseKey(key);
    return true;
}

// The result is that of the last deletion, which is AKey's own, as its level lies at the bottom of
// the stack. For a key A with the sub-keys B and C the order is C, B, A.
bool TPalloRegistry::DeleteTree(HKEY AParent, const std::string& AKey) {
    // Depth first with a stack of our own: a chain of keys deeper than the
    // call stack allows is deleted too. Sub-keys go last first, then the key.
    struct TLevel {
        // Borrowed: it belongs to the level below, or to the caller for the first level. Key is
        // this level's own and is closed before the level is popped.
        HKEY Parent;
        std::string Name;
        HKEY Key = 0;
        std::vector<std::string> Left; // sub-keys still to delete, the next at the back
    };
    std::vector<TLevel> stack;
    auto open = [&](HKEY AAt, const std::string& AName) {
        TLevel level{AAt, AName, 0, {}};
        FLastError = FBackend->OpenKey(AAt, AName, KEY_ALL_ACCESS | (FAccess & kViewBits), false, level.Key);
        if (FLastError != ERROR_SUCCESS) return false;
        std::vector<std::string> names;
        FBackend->EnumKeys(level.Key, names);
        level.Left.assign(names.begin(), names.end());
        stack.push_back(std::move(level));
        return true;
    };
    if (!open(AParent, AKey)) return false;
    while (!stack.empty()) {
        TLevel& top = stack.back();
        if (!top.Left.empty()) {
            // The name is moved out first because open may grow the stack, after which top no
            // longer refers to a valid level.
            const std::string name = std::move(top.Left.back());
            top.Left.pop_back();
            open(top.Key, name); // a sub-key that cannot be opened stays, and so does its parent
            continue;
        }
        // The key's own handle is closed before the key is deleted by name through its parent,
        // whose handle is still open at this point.
        FBackend->CloseKey(top.Key);
        FLastError = FBackend->DeleteKey(top.Parent, top.Name);
        stack.pop_back();
    }
    return FLastError == ERROR_SUCCESS;
}

bool TPalloRegistry::DeleteKey(const std::string& AKey) {
    return DeleteTree(BaseKey(AKey), StripRoot(AKey));
}

bool TPalloRegistry::DeleteValue(const std::string& AName) {
    FLastError = FBackend->DeleteValue(FCurrentKey, AName);
    return FLastError == ERROR_SUCCESS;
}

// The typed reads get their data here. A value of the wrong type or size makes them fail while
// FLastError still says ERROR_SUCCESS, so that code alone does not prove a read.
bool TPalloRegistry::Query(const std::string& AName, uint32_t& AType, std::string& AData) {
    FLastError = FBackend->QueryValue(FCurrentKey, AName, AType, AData);
    return FLastError == ERROR_SUCCESS;
}

bool TPalloRegistry::GetKeyInfo(TRegKeyInfo& AInfo) {
    // Cleared first, so a failed call leaves zeros rather than old numbers.
    AInfo = {};
    std::vector<std::string> keys, values;
    FLastError = FBackend->EnumKeys(FCurrentKey, keys);
    if (FLastError != ERROR_SUCCESS) return false;
    FLastError = FBackend->EnumValues(FCurrentKey, values);
    if (FLastError != ERROR_SUCCESS) return false;
    AInfo.NumSubKeys = static_cast<int>(keys.size());
    AInfo.NumValues = static_cast<int>(values.size());
    for (const auto& k : keys)
        AInfo.MaxSubKeyLen = std::max(AInfo.MaxSubKeyLen, static_cast<int>(k.size()));
    for (const auto& v : values) {
        AInfo.MaxValueLen = std::max(AInfo.MaxValueLen, static_cast<int>(v.size()));
        uint32_t type;
        std::string data;
        // A value that cannot be read is left out of MaxDataLen but still counted in NumValues;
        // its error is not recorded.
        if (FBackend->QueryValue(FCurrentKey, v, type, data) == ERROR_SUCCESS)
            AInfo.MaxDataLen = std::max(AInfo.MaxDataLen, static_cast<int>(data.size()));
    }
    return true;
}

bool TPalloRegistry::GetKeyNames(std::vector<std::string>& AList) {
    AList.clear();
    FLastError = FBackend->EnumKeys(FCurrentKey, AList);
    return FLastError == ERROR_SUCCESS;
}

bool TPalloRegistry::GetValueNames(std::vector<std::string>& AList) {
    AList.clear();
    FLastError = FBackend->EnumValues(FCurrentKey, AList);
    return FLastError == ERROR_SUCCESS;
}

// Also false when the sub-keys cannot be listed; FLastError tells the two cases apart.
bool TPalloRegistry::HasSubKeys() {
    std::vector<std::string> names;
    return GetKeyNames(names) && !names.empty();
}

bool TPalloRegistry::GetDataInfo(const std::string& AName, TRegDataInfoEx& AInfo) {
    uint32_t type;
    std::string data;
    if (!Query(AName, type, data)) return false;
    AInfo.RegData = type;
    AInfo.DataSize = static_cast<int>(data.size());
    return true;
}

// An existing value without data gives 0, a value that cannot be read -1.
int TPalloRegistry::GetDataSize(const std::string& AName) {
    TRegDataInfoEx info;
    return GetDataInfo(AName, info) ? info.DataSize : -1;
}

uint32_t TPalloRegistry::GetDataType(const std::string& AName) {
    TRegDataInfoEx info;
    return GetDataInfo(AName, info) ? info.RegData : REG_NONE;
}

// Reports a 64-bit number as REG_DWORD, although GetDataSize still gives its full size. Use
// GetDataType to tell the two apart.
uint32_t TPalloRegistry::GetDataTypeEx(const std::string& AName) {
    const uint32_t type = GetDataType(AName);
    return type == REG_QWORD ? REG_DWORD : type;
}

// Returns the number of bytes copied, or -1. Data larger than ASize is not cut: nothing is copied,
// FLastError becomes ERROR_MORE_DATA, and AType is already set.
int TPalloRegistry::GetData(const std::string& AName, void* ABuffer, int ASize, uint32_t& AType) {
    std::string data;
    if (!Query(AName, AType, data)) return -1;
    if (static_cast<int>(data.size()) > ASize) {
        FLastError = ERROR_MORE_DATA;
        return -1;
    }
    if (!data.empty()) std::memcpy(ABuffer, data.data(), data.size());
    return static_cast<int>(data.size());
}

bool TPalloRegistry::ValueExists(const std::string& AName) {
    TRegDataInfoEx info;
    return GetDataInfo(AName, info);
}

// The Write methods end here, so each of them throws ERegistryException when the backend refuses
// the value.
void TPalloRegistry::PutData(const std::string& AName, uint32_t AType, const std::string& AData) {
    FLastError = FBackend->SetValue(FCurrentKey, AName, AType, AData);
    if (FLastError != ERROR_SUCCESS) throw ERegistryException("Failed to set data for '" + AName + "'");
}

void TPalloRegistry::WriteString(const std::string& AName, const std::string& AValue) {
    PutData(AName, REG_SZ, RegStringData(AValue));
}
void TPalloRegistry::WriteExpandString(const std::string& AName, const std::string& AValue) {
    PutData(AName, REG_EXPAND_SZ, RegStringData(AValue));
}
void TPalloRegistry::WriteInteger(const std::string& AName, int32_t AValue) {
    // The cast keeps the bit pattern of negative numbers: -1 is stored as FF FF FF FF.
    PutData(AName, REG_DWORD, LittleEndianBytes(static_cast<uint32_t>(AValue), 4));
}
void TPalloRegistry::WriteBool(const std::string& AName, bool AValue) {
    WriteInteger(AName, AValue ? 1 : 0);
}
void TPalloRegistry::WriteInt64(const std::string& AName, int64_t AValue) {
    PutData(AName, REG_QWORD, LittleEndianBytes(static_cast<uint64_t>(AValue), 8));
}
void TPalloRegistry::WriteFloat(const std::string& AName, double AValue) {
    PutData(AName, REG_BINARY, DoubleBytes(AValue));
}
// Currency is a 64-bit integer of ten-thousandths.
void TPalloRegistry::WriteCurrency(const std::string& AName, double AValue) {
    // Rounded rather than cut, as a product such as 12.34 * 10000 may fall just below the whole
    // number; 12.34 is stored as 123400.
    PutData(AName, REG_BINARY, LittleEndianBytes(static_cast<uint64_t>(std::llround(AValue * 10000.0)), 8));
}
void TPalloRegistry::WriteDateTime(const std::string& AName, double AValue) {
    WriteFloat(AName, AValue);
}
void TPalloRegistry::WriteDate(const std::string& AName, double AValue) {
    WriteFloat(AName, AValue);
}
void TPalloRegistry::WriteTime(const std::string& AName, double AValue) {
    WriteFloat(AName, AValue);
}
void TPalloRegistry::WriteBinaryData(const std::string& AName, const void* ABuffer, int ASize) {
    // A negative size is taken as 0 and stores a value without data.
    PutData(AName, REG_BINARY, std::string(static_cast<const char*>(ABuffer), ASize > 0 ? ASize : 0));
}

bool TPalloRegistry::ReadString(const std::string& AName, std::string& ARet) {
    uint32_t type;
    std::string data;
    // A value of another type, or one without data, counts as a failure, and ARet keeps what it
    // held.
    if (!Query(AName, type, data) || (type != REG_SZ && type != REG_EXPAND_SZ) || data.empty()) return false;
    ARet = RegDataString(data);
    return true;
}

std::string TPalloRegistry::ReadString(const std::string& AName) {
    std::string s;
    ReadString(AName, s);
    return s;
}

bool TPalloRegistry::ReadInteger(const std::string& AName, int32_t& ARet) {
    uint32_t type;
    std::string data;
    // The type is checked as well as the size, so a number stored by WriteInt64 is refused here;
    // the overload below then returns 0, and ReadBool false.
    if (!Query(AName, type, data) || (type != REG_DWORD && type != REG_DWORD_BIG_ENDIAN) || data.size() < 4)
        return false;
    uint32_t v;
    std::memcpy(&v, data.data(), 4);
    ARet = static_cast<int32_t>(v);
    return true;
}

int32_t TPalloRegistry::ReadInteger(const std::string& AName) {
    int32_t v = 0;
    ReadInteger(AName, v);
    return v;
}

// Checks the size but not the type, as it serves 64-bit integers, floats and currency alike. The
// caller must know which was stored, for the bits are copied unchanged. AOut is untouched on
// failure, so the callers start from 0.
bool TPalloRegistry::ReadRaw8(const std::string& AName, void* AOut) {
    uint32_t type;
    std::string data;
    if (!Query(AName, type, data) || data.size() != 8) return false;
    std::memcpy(AOut, data.data(), 8);
    return true;
}

int64_t TPalloRegistry::ReadInteger64(const std::string& AName) {
    int64_t v = 0;
    ReadRaw8(AName, &v);
    return v;
}

bool TPalloRegistry::ReadBool(const std::string& AName) {
    return ReadInteger(AName) != 0;
}

double TPalloRegistry::ReadFloat(const std::string& AName) {
    double v = 0;
    ReadRaw8(AName, &v);
    return v;
}

double TPalloRegistry::ReadCurrency(const std::string& AName) {
    int64_t v = 0;
    ReadRaw8(AName, &v);
    // Undoes the scaling of WriteCurrency: 123400 gives 12.34.
    return static_cast<double>(v) / 10000.0;
}

double TPalloRegistry::ReadDateTime(const std::string& AName) {
    return ReadFloat(AName);
}
double TPalloRegistry::ReadDate(const std::string& AName) {
    return ReadFloat(AName);
}
double TPalloRegistry::ReadTime(const std::string& AName) {
    return ReadFloat(AName);
}

// Returns the stored size even when it exceeds ASize, and then copies nothing, so compare the
// result with ASize before using the buffer. A missing value and an empty one both give 0.
int TPalloRegistry::ReadBinaryData(const std::string& AName, void* ABuffer, int ASize) {
    uint32_t type;
    std::string data;
    if (!Query(AName, type, data)) return 0;
    if (static_cast<int>(data.size()) <= ASize && !data.empty()) std::memcpy(ABuffer, data.data(), data.size());
    return static_cast<int>(data.size());
}

std::string TPalloRegistry::GetDataAsString(const std::string& AName, bool APrefixType) {
    uint32_t type;
    std::string data;
    if (!Query(AName, type, data)) return {};
    return RenderRegValue(type, data, APrefixType);
}

// This call and the five after it only record ERROR_NOT_SUPPORTED and return false; they never
// reach the backend.
bool TPalloRegistry::RegistryConnect(const std::string&) {
    FLastError = ERROR_NOT_SUPPORTED;
    return false;
}
bool TPalloRegistry::LoadKey(const std::string&, const std::string&) {
    FLastError = ERROR_NOT_SUPPORTED;
    return false;
}
bool TPalloRegistry::UnLoadKey(const std::string&) {
    FLastError = ERROR_NOT_SUPPORTED;
    return false;
}
bool TPalloRegistry::RestoreKey(const std::string&, const std::string&) {
    FLastError = ERROR_NOT_SUPPORTED;
    return false;
}
bool TPalloRegistry::ReplaceKey(const std::string&, const std::string&, const std::string&) {
    FLastError = ERROR_NOT_SUPPORTED;
    return false;
}
bool TPalloRegistry::SaveKey(const std::string&, const std::string&) {
    FLastError = ERROR_NOT_SUPPORTED;
    return false;
}

void TPalloRegistry::RenameValue(const std::string& AOldName, const std::string& ANewName) {
    // A name already in use is not overwritten, which also makes renaming a value to its own name
    // do nothing.
    if (ValueExists(ANewName)) return;
    uint32_t type;
    std::string data;
    // The data is held in memory from here on, as the old value is deleted before the new one is
    // written. A value without data keeps its old name.
    if (!Query(AOldName, type, data) || data.empty()) return;
    if (!DeleteValue(AOldName)) return;
    PutData(ANewName, type, data);
}

void TPalloRegistry::CopyValues(HKEY AFrom, HKEY ATo) {
    std::vector<std::string> names;
    FBackend->EnumValues(AFrom, names);
    // The value with the empty name is written first; the others keep the order in which they were
    // listed.
    std::stable_partition(names.begin(), names.end(), [](const std::string& N) { return N.empty(); });
    for (const auto& name : names) {
        uint32_t type;
        std::string data;
        // A value that cannot be read is passed over, whereas one that cannot be written ends the
        // whole copy with an exception.
        if (FBackend->QueryValue(AFrom, name, type, data) != ERROR_SUCCESS) continue;
        FLastError = FBackend->SetValue(ATo, name, type, data);
        if (FLastError != ERROR_SUCCESS) throw ERegistryException("Failed to set data for '" + name + "'");
    }
}

void TPalloRegistry::CopyKeys(HKEY AFrom, HKEY ATo) {
    std::vector<std::string> names;
    FBackend->EnumKeys(AFrom, names);
    const uint32_t view = FAccess & kViewBits;
    for (const auto& name : names) {
        HKEY src = 0, dst = 0;
        // A source key that does not open is passed over with everything below it.
        if (FBackend->OpenKey(AFrom, name, KEY_READ | view, false, src) != ERROR_SUCCESS) continue;
        FLastError = FBackend->OpenKey(ATo, name, KEY_ALL_ACCESS | view, true, dst);
        if (FLastError != ERROR_SUCCESS) {
            FBackend->CloseKey(src);
            throw ERegistryException("Failed to create key " + name);
        }
        // Hands over both handles, which must not be closed here again. The call comes back to
        // CopyKeys for the next level, so the depth of the tree is the depth of the recursion.
        CopyTreeAndClose(src, dst);
    }
}

// Owns both handles from the call on and closes them whether the copy succeeds or throws.
void TPalloRegistry::CopyTreeAndClose(HKEY AFrom, HKEY ATo) {
    try {
        CopyValues(AFrom, ATo);
        CopyKeys(AFrom, ATo);
    } catch (...) {
        FBackend->CloseKey(AFrom);
        FBackend->CloseKey(ATo);
        throw;
    }
    FBackend->CloseKey(AFrom);
    FBackend->CloseKey(ATo);
}

void TPalloRegistry::MoveKey(const std::string& AOldName, const std::string& ANewName, bool ADelete) {
    // An existing target is never merged into: the call returns without a sign to the caller, as
    // it does when the source cannot be opened.
    if (!KeyExists(AOldName) || KeyExists(ANewName)) return;
    // CreateKey keeps no handle, so the new key is opened again below, this time without the right
    // to create it.
    CreateKey(ANewName);
    const uint32_t view = FAccess & kViewBits;
    HKEY src = 0, dst = 0;
    if (FBackend->OpenKey(BaseKey(AOldName), StripRoot(AOldName), KEY_READ | view, false, src) != ERROR_SUCCESS) return;
    if (FBackend->OpenKey(BaseKey(ANewName), StripRoot(ANewName), KEY_ALL_ACCESS | view, false, dst) != ERROR_SUCCESS) {
        FBackend->CloseKey(src);
        return;
    }
    CopyTreeAndClose(src, dst);
    // Reached only when the copy did not throw, so the old tree is still there after a failed
    // write.
    if (ADelete) DeleteKey(AOldName);
}

uint32_t RegAccessMask(const std::string& AKey, bool AReadOnly, bool AUseWow64) {
    uint32_t mask = AReadOnly ? KEY_READ : KEY_ALL_ACCESS;
    if (!AUseWow64 || !IsWindows64()) return mask;
    // The path is searched in lower case, so "Software\WOW6432Node\X" matches. On a system that
    // passes both checks it gets the 32-bit view, other paths the 64-bit one.
    if (plat::LowerCase(AKey).find("wow6432node") != std::string::npos && IsWinVistaOr2003x64())
        return mask | KEY_WOW64_32KEY;
    return mask | KEY_WOW64_64KEY;
}

bool ReadRegValueText(HKEY ARoot, const std::string& AKey, const std::string& AValueName, std::string& AText,
                      bool AUseWow64) {
    TPalloRegistry reg;
    reg.SetRootKey(ARoot);
    // Must come before the opening, which takes the view bits from this mask.
    reg.SetAccess(RegAccessMask(AKey, true, AUseWow64));
    if (!reg.OpenKeyReadOnly(AKey)) return false;
    // Only the key decides the result: if it opens but the value is missing, AText becomes empty
    // and the call still returns true. If the key does not open, AText is left alone.
    AText = reg.GetDataAsString(AValueName, false);
    return true;
}

std::string ReadRegValueTextOrEmpty(HKEY ARoot, const std::string& AKey, const std::string& AValueName,
                                    bool AUseWow64) {
    std::string text;
    // The result is dropped, so a missing key, a missing value and an empty text look the same to
    // the caller.
    ReadRegValueText(ARoot, AKey, AValueName, text, AUseWow64);
    return text;
}

} // namespace app
