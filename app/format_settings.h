// The custom format editor: a title and, from one catalogue entry and one of
// its presets, the video encoder, resolution, frame rate and bit rate and the
// audio encoder, channels, sample rate and bit rate, each section with a
// switch that leaves it out. The boxes depend on each other: the video
// encoder decides the audio encoders, the audio encoder the channels, rates
// and bit rates, the resolution the frame rates and video bit rates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jobs/format_opt.h"
#include "ui/pui/combobox.h"
#include "ui/pui/form.h"

namespace app {

class TFormatSettings : public pui::TUiForm {
public:
    pui::TUiEdit* edittitle = nullptr;
    pui::TUiContainer* pnlVideo = nullptr;
    pui::TUiContainer* pnlAudio = nullptr;
    pui::TUiCheckBox* ckEnableVideo = nullptr;
    pui::TUiCheckBox* ckEnableAudio = nullptr;
    pui::TUiComboBox* cbbVEncoder = nullptr;
    pui::TUiComboBox* cbbResolution = nullptr;
    pui::TUiComboBox* cbbFrameRate = nullptr;
    pui::TUiComboBox* cbbVBitrate = nullptr;
    pui::TUiComboBox* cbbAEncoder = nullptr;
    pui::TUiComboBox* cbbChannel = nullptr;
    pui::TUiComboBox* cbbSampleRate = nullptr;
    pui::TUiComboBox* cbbABitrate = nullptr;
    pui::TUiButton* btnCreate = nullptr;
    pui::TUiButton* btnCancel = nullptr;

    // The source: exactly one pair is set.
    jobs::TAudioFormatOpt* aOpt = nullptr;
    jobs::TAudioFormatInfo* afmt = nullptr;
    jobs::TVideoFormatOpt* vOpt = nullptr;
    jobs::TVideoFormatInfo* vfmt = nullptr;
    // The titles of the user's other formats: the title offered is none of
    // them, and Create refuses one that equals any of them but for case.
    std::vector<std::string> TakenTitles;

    // The title and the boxes from the source.
    void FillForm();
    void FillVideoEncoders();
    void FillAudioEncoders();
    void FillChannels();
    void FillSampleRates();
    void FillAudioBitrates();
    void FillResolutions();
    void FillFrameRates();
    void FillVideoBitrates();
    // Shows the first failure's error box; true when the texts and the title pass.
    bool ValidateSettings();
    std::unique_ptr<jobs::TCustomFmt> BuildResult() const;

protected:
    void DoCreate() override;
    pui::TUiContainer* NewSection(const std::string& ACheckName, const std::string& ACaption,
                                  pui::TUiCheckBox*& ACheck);
    pui::TUiComboBox* NewBox(pui::TUiContainer* AParent, const std::string& ALabelName, const std::string& ACaption,
                             int ALeft, int ATop);
    const jobs::TAudioFormatInfo* Preset() const;
};

// The editor on an entry and one of its presets: a new format owned by the
// caller, or null when the user cancels. ATaken: the titles of the user's
// formats so far.
std::unique_ptr<jobs::TCustomFmt> EditCustomFormat(jobs::TAudioFormatOpt& AEntry, jobs::TAudioFormatInfo& APreset,
                                                   const std::vector<std::string>& ATaken = {});
std::unique_ptr<jobs::TCustomFmt> EditCustomFormat(jobs::TVideoFormatOpt& AEntry, jobs::TVideoFormatInfo& APreset,
                                                   const std::vector<std::string>& ATaken = {});

} // namespace app
