// The target formats the picker offers: the catalogue that ships as
// "audio.json", "video.json" and "device.json" in the data folder beside the
// program, and the user's own formats in "Custom.ini" of the data folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jobs/format_opt.h"

namespace app {

using TFormatList = std::vector<std::unique_ptr<jobs::TFormatOpt>>;
using TCustomFormatList = std::vector<std::unique_ptr<jobs::TCustomFmt>>;

// AAppPath + "data/": where the catalogue files lie.
std::string CatalogueFolder(const std::string& AAppPath);

// Appends the entries of one catalogue file of AKind (ftAudio, ftVideo or
// ftDevice). A missing file adds nothing; a syntax or structural error stops
// the file there, keeping the entries completed before it.
void LoadCatalogueFile(const std::string& AFileName, jobs::TFormatType AKind, TFormatList& AList);
// Audio, then video, then device entries of AFolder.
void LoadFormats(const std::string& AFolder, TFormatList& AList);

// A catalogue choice into AFmt: the preset's texts, the title "<entry>  <preset>",
// the entry's extension; both switches on and no overall bit rate.
void CopyCatalogueChoice(const jobs::TFormatOpt& AEntry, const jobs::TAudioFormatInfo& APreset, jobs::TCustomFmt& AFmt);

// Appends the formats of a "Custom.ini", one per section, also where two
// titles are equal but for case; an absent file adds nothing. False when the
// file exists but cannot be read.
bool LoadCustomFormats(const std::string& AFileName, TCustomFormatList& AList);
// Replaces the file with AList in one rename, one section per format; an
// empty list removes it. False (the old file untouched, AReason saying why
// for the user) when it cannot be written or removed.
bool SaveCustomFormats(const std::string& AFileName, const TCustomFormatList& AList, std::string* AReason = nullptr);
// Whether two formats are written alike: one section name, the same twelve values.
bool SameStoredFormat(const jobs::TCustomFmt& A, const jobs::TCustomFmt& B);
// What the file holds now (AFileNow) with one picker's changes: for each of
// ADeleted the first format written alike goes (none when another already
// deleted it), then AAdded is moved to the end, in its order.
void MergeCustomFormats(TCustomFormatList& AFileNow, const TCustomFormatList& ADeleted, TCustomFormatList& AAdded);
// The section name a title is written under: "]" becomes ")", line breaks
// blanks, and a title with nothing left becomes "Untitled".
std::string CustomSectionName(const std::string& ATitle);
// What two titles clash on in the file: the section name, trimmed, with
// ASCII letters folded to lower case, as the file's readers match sections.
std::string CustomTitleKey(const std::string& ATitle);
// ATitle, else the first of ATitle + " (2)", " (3)", ... that clashes with none of ATaken.
std::string FreeCustomTitle(const std::string& ATitle, const std::vector<std::string>& ATaken);

} // namespace app
