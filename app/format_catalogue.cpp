/*
 * Reads the shipped JSON catalogues into format entries and keeps the user's own formats in an INI
 * file. The entry readers throw on a member of the wrong type, and LoadCatalogueFile catches it,
 * so entries already appended survive. A custom format is stored as a section name and twelve
 * strings; LoadCustomFormats reads them, MergeCustomFormats applies one picker's deletions and
 * additions to a fresh read, and SaveCustomFormats writes the whole list back. Clash checks and
 * writing share CustomSectionName, so they agree on what a title becomes in the file.
 */
#include "app/format_catalogue.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "app/util/utils.h"
#include "platform/rtl/encoding.h"
#include "platform/rtl/files.h"
#include "platform/rtl/ini_file.h"

namespace app {

using jobs::TFormatType;
using json = nlohmann::ordered_json;

namespace {

// A member of the wrong type: the rest of the file is not read.
struct TStructureError : std::runtime_error {
    TStructureError() : std::runtime_error("catalogue structure") {}
};

// Null stands for a missing member, so callers can give it a default and still refuse a wrong
// type. A member that holds a JSON null is present, and Text, TextList and Object throw on it.
const json* Member(const json& AObject, const char* AName) {
    auto it = AObject.find(AName);
    return it == AObject.end() ? nullptr : &*it;
}

// A missing member reads as empty text, while one that is no string ends the file: {} gives "",
// {"format": 3} throws.
std::string Text(const json& AObject, const char* AName) {
    const json* v = Member(AObject, AName);
    if (!v) return std::string();
    if (!v->is_string()) throw TStructureError();
    return v->get<std::string>();
}

// A string element as it stands, a number in its decimal form.
jobs::TStringList TextList(const json& AObject, const char* AName) {
    jobs::TStringList list;
    const json* v = Member(AObject, AName);
    if (!v) return list;
    if (!v->is_array()) throw TStructureError();
    for (const json& e : *v) {
        // dump writes a number as JSON does, so 44100 and "44100" both become the text 44100.
        // Other elements, such as a null or a nested list, end the file.
        if (e.is_string())
            list.push_back(e.get<std::string>());
        else if (e.is_number())
            list.push_back(e.dump());
        else
            throw TStructureError();
    }
    return list;
}

// The members of an object member, in file order; none when it is missing.
const json& Object(const json& AObject, const char* AName) {
    // Static because a reference to it is returned: a local object would be gone before the caller
    // loops over its members.
    static const json empty = json::object();
    const json* v = Member(AObject, AName);
    if (!v) return empty;
    if (!v->is_object()) throw TStructureError();
    return *v;
}

// Without this check a preset given as a plain string would pass for one with no members, because
// find on a value that is no object simply finds nothing.
const json& ObjectValue(const json& AValue) {
    if (!AValue.is_object()) throw TStructureError();
    return AValue;
}

void FillCommon(jobs::TFormatOpt& AEntry, const std::string& ATitle, const json& AValue) {
    AEntry.Title = ATitle;
    AEntry.Ext = Text(AValue, "format");
    AEntry.icon = Text(AValue, "icon");
    AEntry.desc = Text(AValue, "Description");
}

std::unique_ptr<jobs::TFormatOpt> ReadAudioEntry(const std::string& ATitle, const json& AValue) {
    auto entry = std::make_unique<jobs::TAudioFormatOpt>();
    FillCommon(*entry, ATitle, AValue);
    jobs::TAudioEncInfo& enc = *entry->EncOpts;
    enc.DisplayName = ATitle;
    enc.AudioEnc = Text(AValue, "AudioEnc");
    enc.Channels = TextList(AValue, "Channels");
    enc.bitrates = TextList(AValue, "Bitrates");
    enc.SampleRates = TextList(AValue, "SampleRates");
    auto autoPreset = std::make_unique<jobs::TAudioFormatInfo>();
    autoPreset->Title = "Auto";
    // Auto goes in before the presets of the file, so it is the row ShowPresets selects first.
    // Only its title is set here.
    entry->Formats.push_back(std::move(autoPreset));
    for (const auto& [name, value] : Object(AValue, "formats").items()) {
        const json& v = ObjectValue(value);
        auto preset = std::make_unique<jobs::TAudioFormatInfo>();
        preset->Title = name;
        preset->Channel = Text(v, "Channel");
        preset->SampleRate = Text(v, "SampleRate");
        preset->AudioBitrate = Text(v, "AudioBitrate");
        entry->Formats.push_back(std::move(preset));
    }
    return entry;
}

std::unique_ptr<jobs::TFormatOpt> ReadVideoEntry(const std::string& ATitle, const json& AValue, TFormatType AKind) {
    std::unique_ptr<jobs::TVideoFormatOpt> entry;
    // Nothing in this function sets the entry's kind, which the picker's ShowTab filters by, so it
    // has to come from the class chosen here. The members read below are the same for both.
    if (AKind == jobs::ftDevice)
        entry = std::make_unique<jobs::TDeviceFormtOpt>();
    else
        entry = std::make_unique<jobs::TVideoFormatOpt>();
    FillCommon(*entry, ATitle, AValue);
    for (const auto& [name, value] : Object(AValue, "VideoEncs").items()) {
        const json& v = ObjectValue(value);
        auto enc = std::make_unique<jobs::TVideoEncInfo>();
        enc->DisplayName = name;
        enc->VideoEnc = Text(v, "VideoEnc");
        enc->AudioEncs = TextList(v, "AudioEncs");
        entry->VideoEncOpts.push_back(std::move(enc));
    }
    for (const auto& [name, value] : Object(AValue, "AudioEncs").items()) {
        const json& v = ObjectValue(value);
        auto enc = std::make_unique<jobs::TAudioEncInfo>();
        // For an audio encoder the member's name is both the shown text and the encoder, whereas a
        // video encoder names its encoder in a member of its own.
        enc->DisplayName = enc->AudioEnc = name;
        enc->SampleRates = TextList(v, "SampleRates");
        enc->Channels = TextList(v, "Channels");
        enc->bitrates = TextList(v, "Bitrates");
        entry->AudioEncOpts.push_back(std::move(enc));
    }
    for (const auto& [name, value] : Object(AValue, "Resolution").items()) {
        const json& v = ObjectValue(value);
        auto res = std::make_unique<jobs::TResolutionOpt>();
        res->name = name;
        res->FrameRates = TextList(v, "FrameRates");
        res->BitrateList = TextList(v, "Bitrates");
        entry->ResolutionOpts.push_back(std::move(res));
    }
    // A device entry gets no added Auto, so its presets are just those in the file, and without a
    // "formats" member it has none.
    if (AKind == jobs::ftVideo) {
        auto autoPreset = std::make_unique<jobs::TVideoFormatInfo>();
        autoPreset->Title = "Auto";
        entry->Formats.push_back(std::move(autoPreset));
    }
    for (const auto& [name, value] : Object(AValue, "formats").items()) {
        const json& v = ObjectValue(value);
        auto preset = std::make_unique<jobs::TVideoFormatInfo>();
        preset->Title = name;
        preset->Resolution = Text(v, "DefResolution");
        preset->VideoEnc = Text(v, "DefVideoEnc");
        preset->VideoBitrate = Text(v, "DefVideoBitrate");
        preset->FrameRate = Text(v, "DefFrameRate");
        preset->AudioEnc = Text(v, "DefAudioEnc");
        preset->SampleRate = Text(v, "DefSampleRate");
        preset->Channel = Text(v, "DefChannel");
        preset->AudioBitrate = Text(v, "DefBitrate");
        preset->VideoEncs = TextList(v, "VideoEncs");
        preset->AudioEncs = TextList(v, "AudioEncs");
        preset->Resolutions = TextList(v, "Resolutions");
        entry->Formats.push_back(std::move(preset));
    }
    return entry;
}

// The twelve keys in the order they are written, with their defaults.
constexpr const char* kCustomKeys[] = {"ev",    "ea",         "ext",      "AudioEnc",     "Channel",  "SampleRate",
                                       "AudioBitrate", "Title", "Resolution", "VideoEnc", "VideoBitrate", "FrameRate"};

using TStoredValues = std::array<std::string, std::size(kCustomKeys)>;

// The values of the twelve keys, as they are written.
TStoredValues StoredValues(const jobs::TCustomFmt& AFmt) {
    // The order has to follow kCustomKeys, because SaveCustomFormats pairs the two by index: value
    // 2, Ext, goes under "ext". All are strings, so a swapped pair would compile and be stored
    // under the wrong keys. The "Title" key holds the video format's title; the format's own title
    // is the section name.
    return {AFmt.enableVideo ? "1" : "0", AFmt.enableAudio ? "1" : "0", AFmt.Ext,
            AFmt.AudioFmt.AudioEnc,       AFmt.AudioFmt.Channel,        AFmt.AudioFmt.SampleRate,
            AFmt.AudioFmt.AudioBitrate,   AFmt.VideoFmt.Title,          AFmt.VideoFmt.Resolution,
            AFmt.VideoFmt.VideoEnc,       AFmt.VideoFmt.VideoBitrate,   AFmt.VideoFmt.FrameRate};
}

} // namespace

// Nothing is put between the two parts, so AAppPath must already end in a separator.
std::string CatalogueFolder(const std::string& AAppPath) {
    return AAppPath + "data/";
}

void LoadCatalogueFile(const std::string& AFileName, TFormatType AKind, TFormatList& AList) {
    std::string bytes;
    if (!plat::ReadFileBytes(AFileName, bytes)) return;
    try {
        // The whole text is parsed before the first entry is built, so a syntax error adds
        // nothing, while a wrong type in the third entry leaves the first two in AList. The
        // ordered JSON type keeps the members as the file has them, which becomes the order of the
        // picker's rows.
        const json doc = json::parse(bytes);
        if (!doc.is_object()) return;
        for (const auto& [title, value] : doc.items()) {
            ObjectValue(value);
            if (AKind == jobs::ftAudio)
                AList.push_back(ReadAudioEntry(title, value));
            else
                AList.push_back(ReadVideoEntry(title, value, AKind));
        }
    } catch (const std::exception& e) {
        // A broken catalogue only offers fewer formats.
        DebugOut("catalogue %s: %s", AFileName.c_str(), e.what());
    }
}

// The errors of a file are caught within its own call, so a broken audio.json does not keep the
// video and device entries out.
void LoadFormats(const std::string& AFolder, TFormatList& AList) {
    LoadCatalogueFile(AFolder + "audio.json", jobs::ftAudio, AList);
    LoadCatalogueFile(AFolder + "video.json", jobs::ftVideo, AList);
    LoadCatalogueFile(AFolder + "device.json", jobs::ftDevice, AList);
}

void CopyCatalogueChoice(const jobs::TFormatOpt& AEntry, const jobs::TAudioFormatInfo& APreset, jobs::TCustomFmt& AFmt) {
    // Which Copy runs is settled by the static type, so a video preset passed as its audio base
    // has to be cast first, or its video texts would not be taken over.
    if (const auto* video = dynamic_cast<const jobs::TVideoFormatInfo*>(&APreset))
        AFmt.Copy(*video);
    else
        AFmt.Copy(APreset);
    // Audio presets name no encoder; the extension alone cannot tell WMA 8
    // from WMA 9, so the entry's encoder is taken.
    if (const auto* audio = dynamic_cast<const jobs::TAudioFormatOpt*>(&AEntry); audio && AFmt.AudioFmt.AudioEnc.empty())
        AFmt.AudioFmt.AudioEnc = audio->EncOpts->AudioEnc;
    AFmt.Title = AEntry.Title + "  " + APreset.Title;
    AFmt.Ext = AEntry.Ext;
    // A catalogue target is whole: switches or an overall rate kept from an
    // earlier custom format would silently strip or squeeze it.
    AFmt.enableVideo = AFmt.enableAudio = true;
    AFmt.BitRate = 0;
}

bool LoadCustomFormats(const std::string& AFileName, TCustomFormatList& AList) {
    // Two sections of one name (a file from before titles were kept apart,
    // or edited by hand) are two formats: merged, one would be lost.
    const plat::TMemIniFile ini(AFileName, plat::TIniSections::Apart);
    // Returns before AList is touched. The picker's save depends on telling this from a file
    // without sections: on false it gives up the write instead of replacing what it could not
    // read.
    if (!ini.Loaded()) {
        DebugOut("custom formats: %s %s; it is left as it is", AFileName.c_str(),
                 ini.TooLarge() ? "is larger than 16 MB" : "cannot be read");
        return false;
    }
    // Sections are addressed by index, as a lookup by name could not tell two of the same name
    // apart.
    for (size_t section = 0; section < ini.SectionCount(); ++section) {
        auto fmt = std::make_unique<jobs::TCustomFmt>();
        fmt->Title = plat::Utf8OrCp1252ToUtf8(ini.SectionName(section));
        // A missing key takes its default, so a section with nothing but a name still becomes a
        // format: both switches on, H264 at 1280*720 with AAC. Only the extension stays empty.
        fmt->enableVideo = ini.ReadBool(section, "ev", true);
        fmt->enableAudio = ini.ReadBool(section, "ea", true);
        fmt->Ext = ini.ReadString(section, "ext", "");
        fmt->AudioFmt.AudioEnc = ini.ReadString(section, "AudioEnc", "AAC");
        fmt->AudioFmt.Channel = ini.ReadString(section, "Channel", "2");
        fmt->AudioFmt.SampleRate = ini.ReadString(section, "SampleRate", "44100 Hz");
        fmt->AudioFmt.AudioBitrate = ini.ReadString(section, "AudioBitrate", "128 kbps");
        fmt->VideoFmt.Title = ini.ReadString(section, "Title", "MP4");
        fmt->VideoFmt.Resolution = ini.ReadString(section, "Resolution", "1280*720");
        fmt->VideoFmt.VideoEnc = ini.ReadString(section, "VideoEnc", "H264");
        fmt->VideoFmt.VideoBitrate = ini.ReadString(section, "VideoBitrate", "4000 kbps");
        fmt->VideoFmt.FrameRate = ini.ReadString(section, "FrameRate", "30 fps");
        AList.push_back(std::move(fmt));
    }
    return true;
}

// Section names are compared instead of titles because writing changes a title: "A]" made in the
// picker and "A)" read back are one format. BitRate is not among the stored values, so a
// difference there does not count.
bool SameStoredFormat(const jobs::TCustomFmt& A, const jobs::TCustomFmt& B) {
    return CustomSectionName(A.Title) == CustomSectionName(B.Title) && StoredValues(A) == StoredValues(B);
}

void MergeCustomFormats(TCustomFormatList& AFileNow, const TCustomFormatList& ADeleted, TCustomFormatList& AAdded) {
    for (const auto& gone : ADeleted) {
        // One deletion takes out at most one match: from X, X, Y the deletion of one X leaves X,
        // Y, so a twin the user kept stays in the file.
        const auto it = std::find_if(AFileNow.begin(), AFileNow.end(),
                                     [&](const auto& AFmt) { return SameStoredFormat(*AFmt, *gone); });
        if (it != AFileNow.end()) AFileNow.erase(it);
    }
    for (auto& made : AAdded)
        AFileNow.push_back(std::move(made));
    // The moves left null pointers behind; cleared, the list gives the caller nothing empty to
    // follow.
    AAdded.clear();
}

std::string CustomSectionName(const std::string& ATitle) {
    std::string name;
    for (char c : ATitle) {
        // A closing bracket would end the section's header early and a line break would split it.
        // Characters are replaced one for one, so "A]b" becomes "A)b" and a "\r\n" pair becomes
        // two blanks.
        if (c == ']')
            name += ')';
        else if (c == '\r' || c == '\n')
            name += ' ';
        else
            name += c;
    }
    // Blanks at the ends of other names are kept here; CustomTitleKey trims them for comparing.
    if (name.find_first_not_of(" \t\v\f") == std::string::npos) return "Untitled";
    return name;
}

// " My]Fmt" and "my)fmt" both give the key "my)fmt", so the second is taken as a clash though the
// titles look different.
std::string CustomTitleKey(const std::string& ATitle) {
    return plat::LowerCase(plat::Trim(CustomSectionName(ATitle)));
}

std::string FreeCustomTitle(const std::string& ATitle, const std::vector<std::string>& ATaken) {
    // Holds keys, not titles, so candidates are tested the way the file would match them. With
    // "Clip" and "clip (2)" taken, "Clip" comes back as "Clip (3)".
    std::unordered_set<std::string> taken;
    for (const std::string& t : ATaken)
        taken.insert(CustomTitleKey(t));
    if (!taken.count(CustomTitleKey(ATitle))) return ATitle;
    // The loop ends because ATaken is finite and a new number gives a new key.
    for (size_t n = 2;; ++n) {
        std::string title = ATitle + " (" + std::to_string(n) + ")";
        if (!taken.count(CustomTitleKey(title))) return title;
    }
}

bool SaveCustomFormats(const std::string& AFileName, const TCustomFormatList& AList, std::string* AReason) {
    if (AList.empty()) {
        std::error_code ec;
        // Removing a file that does not exist is no error here, so saving an empty list over an
        // absent file succeeds.
        std::filesystem::remove(AFileName, ec);
        if (!ec) return true;
        DebugOut("custom formats: %s not removed: %s", AFileName.c_str(), ec.message().c_str());
        if (AReason) *AReason = SaveFailureReason(ec.value());
        return false;
    }
    // Starts empty instead of from the old file, so whatever AList lacks is gone after the write.
    // Formats stored by others have to be merged into AList beforehand.
    plat::TMemIniFile ini;
    for (const auto& fmt : AList) {
        // A section of its own, also where another title is equal but for case.
        const size_t section = ini.AddSection(CustomSectionName(fmt->Title));
        const TStoredValues values = StoredValues(*fmt);
        for (size_t i = 0; i < std::size(kCustomKeys); ++i)
            ini.WriteString(section, kCustomKeys[i], values[i]);
    }
    ini.Rename(AFileName, false);
    if (!ini.UpdateFile()) {
        // Taken at once, since the calls below may change errno and AReason would then name
        // another failure.
        const int error = errno;
        DebugOut("custom formats: %s not written: %s", AFileName.c_str(), std::strerror(error));
        if (AReason) *AReason = SaveFailureReason(error);
        return false;
    }
    return true;
}

} // namespace app
