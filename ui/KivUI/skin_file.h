// The ".kkn" skin file: a header (name, author, description, version, date,
// an optional pass-code digest) and every item of a TKivSkinManager. The
// reader takes files we did not write: every count and length is checked
// against what is left, and a file that does not read cleanly changes
// nothing. The pass code is a lock on the author's tools only; the items
// are stored in clear.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/classes.h"

namespace kiv {

class TKivSkinManager;

// A skin file that cannot be read or written; the text names the field and,
// when reading, the byte offset.
class EKivSkinFile : public plat::Exception {
public:
    using plat::Exception::Exception;
};

class TKivSkinHeader : public plat::TPersistent {
public:
    explicit TKivSkinHeader(TKivSkinManager* AOwner) : FOwner(AOwner) {}

    TKivSkinManager* Owner() const { return FOwner; }
    // Four format bytes, ".kkn".
    const std::string& SkinFormat() const { return FSkinFormat; }
    // 32 upper-case hexadecimal digits, or 32 zero bytes when unlocked.
    const std::string& Pass() const { return FPass; }
    void SetPass(const std::string& Value);
    const std::string& Author() const { return FAuthor; }
    void SetAuthor(const std::string& Value) { FAuthor = Value; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    const std::string& Desc() const { return FDesc; }
    void SetDesc(const std::string& Value) { FDesc = Value; }
    uint16_t Ver() const { return FVer; }
    void SetVer(uint16_t Value) { FVer = Value; }
    uint32_t Date() const { return FDate; }
    void SetDate(uint32_t Value) { FDate = Value; }
    // The item count of the last file saved or loaded.
    uint16_t Count() const { return FCount; }
    void SetCount(uint16_t Value) { FCount = Value; }

    // Everything but the format tag back to the defaults.
    void ResetHeader();
    void AssignHeader(const TKivSkinHeader& Source);

private:
    TKivSkinManager* FOwner;
    std::string FSkinFormat = ".kkn";
    std::string FPass = std::string(32, '\0');
    std::string FAuthor = "Kiv";
    std::string FName = "Kiv Skin";
    std::string FDesc = "Default Skin";
    uint16_t FVer = 100;
    uint32_t FDate = 0;
    uint16_t FCount = 0;
};

// The 32-digit digest a pass code locks a skin with.
std::string KivSkinPassDigest(const std::string& PassCode);

// Limits of what a skin file may claim.
constexpr int64_t KivSkinMaxData = 64 * 1024 * 1024;
// What one SVG item may cost to render: its filters (see
// plat::TSvgDocument::FilterCount), and those filters times its strip's area
// at 400 %.
constexpr int KivSkinMaxSvgFilters = 16;
constexpr int64_t KivSkinMaxSvgFilterArea = int64_t{1} << 24;

} // namespace kiv
