// The store behind TPalloRegistry, shaped like the Windows registry calls:
// keys by handle, error codes as the system gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

using HKEY = std::uintptr_t;

constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
constexpr HKEY HKEY_USERS = 0x80000003;
constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005;
constexpr HKEY HKEY_DYN_DATA = 0x80000006;

constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_NOT_SUPPORTED = 50;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_MORE_DATA = 234;

constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t KEY_WOW64_64KEY = 0x0100;
constexpr uint32_t KEY_WOW64_32KEY = 0x0200;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

class TRegBackend {
public:
    virtual ~TRegBackend() = default;
    // ASubKey relative to AParent ("" opens AParent again); ACreate makes missing keys.
    virtual long OpenKey(HKEY AParent, const std::string& ASubKey, uint32_t AAccess, bool ACreate, HKEY& AResult) = 0;
    virtual long CloseKey(HKEY AKey) = 0;
    virtual long FlushKey(HKEY AKey) = 0;
    virtual long QueryValue(HKEY AKey, const std::string& AName, uint32_t& AType, std::string& AData) = 0;
    virtual long SetValue(HKEY AKey, const std::string& AName, uint32_t AType, const std::string& AData) = 0;
    virtual long DeleteValue(HKEY AKey, const std::string& AName) = 0;
    // Deletes a key that has no sub-keys.
    virtual long DeleteKey(HKEY AParent, const std::string& ASubKey) = 0;
    virtual long EnumKeys(HKEY AKey, std::vector<std::string>& ANames) = 0;
    virtual long EnumValues(HKEY AKey, std::vector<std::string>& ANames) = 0;
};

// Text of a value as it stands in a .reg file and in GetDataAsString(..., True).
std::string RenderRegValue(uint32_t AType, const std::string& AData, bool APrefixType);
// The reverse for the data part of a .reg line ("text" quoted, dword:, hex:, hex(n):).
bool ParseRegValue(const std::string& AText, uint32_t& AType, std::string& AData);

// REG_SZ data (UTF-16LE with its terminator) from UTF-8 text and back (up to the first zero).
std::string RegStringData(const std::string& AText);
std::string RegDataString(const std::string& AData);

} // namespace app
