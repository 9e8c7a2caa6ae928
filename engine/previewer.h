// The small window that shows a conversion's output pictures: created with
// the first picture, painted on the UI thread, titled with the picture's
// time, dragged by its picture and closed by the user.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/ff_lib_list.h"
#include "platform/graphics/bitmap.h"

namespace engine {

class TPreviewer : public plat::TObject {
public:
    TPreviewer();
    // Frees the window on the UI thread (and waits for that).
    ~TPreviewer() override;
    TPreviewer(const TPreviewer&) = delete;
    TPreviewer& operator=(const TPreviewer&) = delete;

    // Paints ABitmap on the UI thread and waits. True while the window is
    // open; False once the user has closed it (or it could not be made).
    bool PaintFrame(const plat::TBitmap& ABitmap, int AFrameNumber, int64_t APTS);

    // The window's SDL id; 0 until the first picture.
    uint32_t WindowID() const { return FWindowID; }
    bool Closed() const { return FClosed; }

private:
    struct TWindowDeleter {
        void operator()(SDL_Window* Window) const;
    };
    struct TRendererDeleter {
        void operator()(SDL_Renderer* Renderer) const;
    };
    struct TTextureDeleter {
        void operator()(SDL_Texture* Texture) const;
    };

    void PaintPreview();
    bool CreatePreviewForm();
    bool UploadPicture();
    void Present();
    void HandleEvent(const SDL_Event& AEvent);
    void FreeWindow();

    // Declared so that the texture goes before its renderer, and the
    // renderer before its window.
    std::unique_ptr<SDL_Window, TWindowDeleter> FForm;
    std::unique_ptr<SDL_Renderer, TRendererDeleter> FRenderer;
    std::unique_ptr<SDL_Texture, TTextureDeleter> FTexture;
    uint32_t FTextureFormat = 0;
    int FTextureWidth = 0;
    int FTextureHeight = 0;
    std::atomic<uint32_t> FWindowID{0};
    std::atomic<bool> FClosed{false};
    std::atomic<bool> FFailed{false};       // the window could not be made
    bool FSDLClient = false;                // registered with the SDL manager
    const plat::TBitmap* FBitmap = nullptr; // not owned; set during a paint
    int FFrameNumber = 0;
    int64_t FPTS = 0;
};

} // namespace engine
