// The effects and watermark editor: one job's picture edits on a private copy
// of its edit set, with a live preview through the player. The effect page
// holds the picture sliders, the effect filters and the turns and flips; the
// watermark page lists the watermarks, adds pictures and texts, and places
// them with the frame over the video. With its side and top bars hidden the
// same window is the plain media preview.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/av_play_ctrl.h"
#include "app/range_wnd.h"
#include "jobs/conver_task.h"
#include "media/ff_player.h"
#include "platform/graphics/font.h"
#include "platform/svg/svg_file_render.h"
#include "ui/pui/form.h"
#include "ui/pui/listbox.h"
#include "ui/pui/wndctrls.h"

namespace app {

// Index = effect number; 0 is no effect.
extern const char* const EffectNames[10];
// The open dialog's filter for watermark pictures.
extern const char* const kWaterPictureFilter;

// Where a picture of aspect ARatio lies in an area of AWidth x AHeight. A
// ratio of 0 or less takes AFrameWidth / AFrameHeight; with neither known
// the picture fills the area.
plat::TRect WaterVideoRect(double ARatio, int AFrameWidth, int AFrameHeight, int AWidth, int AHeight);

// Between pixels of the video (Vw x Vh) and the video area, where the
// picture lies at R. Positions move by R's corner, sizes do not.
struct TWaterMapping {
    plat::TRect R;
    int Vw = 0;
    int Vh = 0;
    int ToAreaX(int V, bool APosition) const;
    int ToAreaY(int V, bool APosition) const;
    int ToVideoX(int A, bool APosition) const;
    int ToVideoY(int A, bool APosition) const;
};

// The text dialog's run: a font and a text in, changed on OK (true).
using TTextInputRun = std::function<bool(plat::TFont& AFont, std::string& AText)>;
// The process's text dialog; until one is installed, every run is a Cancel.
TTextInputRun& TextInputDialog();

// Renders AText in AFont (alpha kept, single line) to a new 32-bit BMP in
// the temp folder, "wic" + letters + ".bmp"; its name, or empty when the
// file cannot be written. The files live until DeleteTextWatermarkFiles.
std::string RenderTextToTempFile(const std::string& AText, const plat::TFont& AFont);
// The same for a picture: how SVG watermarks reach the player and the conversions.
std::string PictureToTempFile(const plat::TBitmap32& ABitmap);
// Deletes the text pictures of this run (no job outlives the process).
void DeleteTextWatermarkFiles();
// The size in pixels of a watermark picture (PNG, JPEG, GIF, BMP, ICO or
// SVG, rendered in a child process); false when it cannot be read or its
// extension names another kind of picture than its content, with the reason
// in AError when given.
bool LoadWaterPicture(const std::string& AFileName, plat::TBitmap32& ABitmap, std::string* AError = nullptr);

// A watermark picture as the player and the conversions read it.
struct TWaterSource {
    // The picture itself, or for an SVG a BMP of its pixels in the temp folder.
    std::string File;
    int Width = 0;
    int Height = 0;
    // Why it cannot be used; empty when the user cancelled.
    std::string Error;
};

class TFrmEditor : public pui::TUiForm {
public:
    // One row of the watermark list; its tag holds the watermark (not owned).
    class TListBoxItem : public pui::TUiCustomListBoxItem {
    public:
        pui::TUiLabel* FLabel = nullptr;
        pui::TUiButton* FBtn = nullptr;
        jobs::TVF_Watermark* Water() const { return reinterpret_cast<jobs::TVF_Watermark*>(Tag()); }

    protected:
        void DoCreate() override;
    };

    std::unique_ptr<media::DUDUzarud> fplyr2;
    pui::TUiTrackBar* tbPlay = nullptr;
    pui::TUiButton* btnEffect = nullptr;
    pui::TUiButton* btnWater = nullptr;
    pui::TUiTrackBar* tbTrancy = nullptr;
    pui::TUiDateTimePicker* fxdtmpckr1 = nullptr;
    pui::TUiDateTimePicker* KivDateTimePicker1 = nullptr;
    pui::TUiButton* btnRestore = nullptr;
    pui::TUiTrackBar* trbrightness = nullptr;
    pui::TUiTrackBar* trcontrast = nullptr;
    pui::TUiTrackBar* trsaturation = nullptr;
    pui::TUiButton* btnOk = nullptr;
    pui::TUiButton* btnCancel = nullptr;
    pui::TUiButton* btnPause = nullptr;
    pui::TUiButton* btnStep = nullptr;
    pui::TUiListBoxOf<TListBoxItem>* lst1 = nullptr;
    pui::TUiLabel* lblTime = nullptr;
    TAvPlayCtrl* pnlVideo = nullptr;
    pui::TUiContainer* pnlRight = nullptr;
    pui::TUiContainer* pageEffect = nullptr;
    pui::TUiContainer* pageWarter = nullptr;
    pui::TUiPanel* pnlBottom = nullptr;
    pui::TUiPanel* pnlTop = nullptr;
    pui::TUiContainer* pnlWaterA = nullptr;
    int64_t Duration = -1;
    // The placement frame, made on first use; it lies over pnlVideo and
    // goes with it.
    std::unique_ptr<TfrmRangeBox> waterBox;
    plat::TPoint waterBoxPt;
    bool waterBoxMove = false;
    std::unique_ptr<jobs::TConverFilter> FFilter;

    // Edits a copy of Filter for AFileName on page 0 (effects) or 1
    // (watermarks): the modal result (1 OK, 2 Cancel or closed), or -1 when
    // the file cannot be opened (no window then). Filter is never changed.
    int loadConverTask(const std::string& filename, const jobs::TConverFilter& Filter, int page_index);
    // The plain preview; false when the file cannot be opened.
    bool Play(const std::string& filename);

    // Handlers (also reached by tests).
    void RebuildPreview();
    void SliderMoved();
    void ResetClick();
    void EffectChecked(pui::TUiCheckBox* ABox);
    void RotateClick(int ATag);
    void PauseClick();
    void StepClick();
    void PlaySeek();
    void FileOpened(int64_t ADuration);
    void PositionChanged(int64_t APTS);
    void StateChanged(media::TPlayState AState);

    void AddPicClick();
    void AddTextClick();
    void ChangeWaterClick();
    void TrancyMoved();
    void EntryChanged();
    void LeaveChanged();
    void WaterSelected();
    void RemoveWater(TListBoxItem* ARow);
    // The watermark of the selected row; null for none.
    jobs::TVF_Watermark* SelectedWater() const;
    TListBoxItem* AddWaterRow(jobs::TVF_Watermark* AWater, bool ASelect);
    // A watermark from a picture file; null (after the message) when the
    // file cannot be read.
    jobs::TVF_Watermark* AddWaterFile(const std::string& AFileName, const std::string& ACaption);
    // The picture AFileName for a watermark. An SVG is rendered in its child
    // process while a wait window shows over the editor, which goes on
    // painting; its Cancel or close ends the render. False with the reason in
    // ASource.Error (none after a Cancel).
    bool LoadWaterSource(const std::string& AFileName, TWaterSource& ASource);
    // The longest an SVG picture may take to render.
    int WaterRenderTimeoutMs = plat::kSvgRenderTimeoutMs;
    plat::TRect VideoRect() const;
    TWaterMapping Mapping() const;
    bool PictureTurnedSideways() const;
    void ShowWaterBox(jobs::TVF_Watermark* AWater);
    void WaterBoxPosChange();
    void WaterBoxSized();
    void PanelMouseDown(int X, int Y);
    void PanelMouseMove(plat::TShiftState Shift, int X, int Y);
    void PanelMouseUp();

protected:
    void DoCreate() override;
    void DoDestroy() override;

private:
    pui::TUiTrackBar* NewTrackBar(pui::TUiContainer* AParent, int AHeight);
    void BuildVideoColumn(pui::TUiContainer* AClient);
    void BuildEffectPage();
    void BuildWaterPage();
    void PageChecked();
    void CreateEditorWnd();
    // Asks for a picture; empty on Cancel.
    std::string AskPicture();
    // The text dialog on AFont and AText.
    bool InputText(plat::TFont& AFont, std::string& AText);
    // The box that says AFileName cannot be used, with the reason when there is one.
    void ShowOpenError(const std::string& AFileName, const std::string& AReason);
    void CloseHandler();

    std::vector<pui::TUiCheckBox*> FEffectBoxes;
    bool FSettingPositions = false;
};

// Fills JobPageHooks' ShowEditor and PlayFile with the editor.
void InstallEditorHooks();

} // namespace app
