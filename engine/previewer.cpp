/*
 * Shows pictures in a small always-on-top SDL window. PaintFrame leaves the bitmap, number and
 * stamp in fields and has PaintPreview run through CallInMainThread, which creates the window on
 * the first picture, uploads the bitmap to a texture and draws it. Window events reach
 * HandleEvent, which redraws from that texture or marks the preview closed. FClosed and FFailed
 * are final: once either is set, PaintFrame returns false and paints no more.
 */
#include "engine/previewer.h"

#include <algorithm>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/sdl2_stubs.h"
#include "engine/sdl_events.h"

namespace engine {

namespace {

// The SDL layout that matches a bitmap's rows; 0 for formats we cannot show.
uint32_t TextureFormat(plat::TPixelFormat Format) {
    switch (Format) {
    case plat::pf32bit: return SDL_PIXELFORMAT_XRGB8888; // B, G, R, unused alpha in memory
    case plat::pf24bit: return SDL_PIXELFORMAT_BGR24;
    case plat::pf16bit: return SDL_PIXELFORMAT_BGR565;
    case plat::pf15bit: return SDL_PIXELFORMAT_XBGR1555;
    default: return 0;
    }
}

// Dragging anywhere in the picture moves the window.
SDL_HitTestResult SDLCALL DragAnywhere(SDL_Window*, const SDL_Point*, void*) {
    return SDL_HITTEST_DRAGGABLE;
}

} // namespace

// Unloading SDL2 has freed them already.
void TPreviewer::TWindowDeleter::operator()(SDL_Window* Window) const {
    if (lib::SDL_DestroyWindow) lib::SDL_DestroyWindow(Window);
}

void TPreviewer::TRendererDeleter::operator()(SDL_Renderer* Renderer) const {
    if (lib::SDL_DestroyRenderer) lib::SDL_DestroyRenderer(Renderer);
}

void TPreviewer::TTextureDeleter::operator()(SDL_Texture* Texture) const {
    if (lib::SDL_DestroyTexture) lib::SDL_DestroyTexture(Texture);
}

TPreviewer::TPreviewer() = default;

// The queued call uses this object's members, so it has to finish before the destructor returns.
TPreviewer::~TPreviewer() {
    CallInMainThread([this] { FreeWindow(); });
}

// FBitmap only borrows the caller's bitmap and is cleared right after the call, so PaintPreview
// must have run by the time CallInMainThread returns. The flags are read again at the end, so a
// failure in this very call is already reported.
bool TPreviewer::PaintFrame(const plat::TBitmap& ABitmap, int AFrameNumber, int64_t APTS) {
    if (!FClosed && !FFailed) {
        FBitmap = &ABitmap;
        FFrameNumber = AFrameNumber;
        FPTS = APTS;
        CallInMainThread([this] { PaintPreview(); });
        FBitmap = nullptr;
    }
    return !FClosed && !FFailed;
}

void TPreviewer::PaintPreview() {
    if (FClosed || FFailed || !FBitmap) return;
    // A failed set-up can leave a window without a renderer. FreeWindow clears up whatever was
    // made, and FFailed prevents another try with each picture.
    if (!FForm && !CreatePreviewForm()) {
        FFailed = true;
        FreeWindow();
        return;
    }
    lib::SDL_SetWindowTitle(FForm.get(), TimestampToText(FPTS).c_str());
    if (UploadPicture()) Present();
}

bool TPreviewer::CreatePreviewForm() {
    if (!InitSDLClient(this, true)) {
        FFLogger()->Log(this, llError, "Preview window: " + SDLLoader()->LastErrMsg());
        return false;
    }
    // Set before anything else can fail, so that FreeWindow gives SDL back on the error paths
    // below too.
    FSDLClient = true;
    InstallSDLEventPump();

    // The size is the first picture's; later pictures do not resize it.
    const int width = std::max(1, FBitmap->Width());
    const int height = std::max(1, FBitmap->Height());
    FForm.reset(lib::SDL_CreateWindow(TimestampToText(FPTS).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      width, height, SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_UTILITY));
    if (!FForm) {
        FFLogger()->Log(this, llError, "Preview window: " + SDLErrorText());
        return false;
    }
    FWindowID = lib::SDL_GetWindowID(FForm.get());
    // The handler keeps a pointer to this object, so FreeWindow must remove it before the object
    // goes.
    AddSDLWindowHandler(FWindowID, [this](const SDL_Event& AEvent) { HandleEvent(AEvent); });
    // Video drivers without hit testing leave the window where it is.
    lib::SDL_SetWindowHitTest(FForm.get(), DragAnywhere, nullptr);

    FRenderer.reset(lib::SDL_CreateRenderer(FForm.get(), -1, 0));
    // When SDL's own choice of renderer cannot be created, drawing falls back to software.
    if (!FRenderer) FRenderer.reset(lib::SDL_CreateRenderer(FForm.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!FRenderer) {
        FFLogger()->Log(this, llError, "Preview window: " + SDLErrorText());
        return false;
    }
    return true;
}

// The texture is reused while format and size stay the same and is replaced when either changes.
// On false PaintPreview skips Present, so the window keeps what it last showed.
bool TPreviewer::UploadPicture() {
    const uint32_t format = TextureFormat(FBitmap->PixelFormat());
    if (format == 0 || FBitmap->Empty()) return false;
    const int width = FBitmap->Width();
    const int height = FBitmap->Height();
    if (!FTexture || format != FTextureFormat || width != FTextureWidth || height != FTextureHeight) {
        FTexture.reset();
        FTexture.reset(lib::SDL_CreateTexture(FRenderer.get(), format, SDL_TEXTUREACCESS_STREAMING, width, height));
        if (!FTexture) {
            FFLogger()->Log(this, llError, "Preview window: " + SDLErrorText());
            return false;
        }
        // Recorded only once the texture exists; after a failed creation FTexture is null, which
        // makes the next picture try again.
        FTextureFormat = format;
        FTextureWidth = width;
        FTextureHeight = height;
    }
    return lib::SDL_UpdateTexture(FTexture.get(), nullptr, FBitmap->ScanLine(0), FBitmap->Stride()) == 0;
}

// Needs no bitmap, only the texture, so it can also run for an expose event between pictures.
// Clearing to black matters when a later picture is smaller: after a first one of 640x360, one of
// 320x180 fills the top left quarter and the rest is black. A larger one is cut off at the
// window's edge.
void TPreviewer::Present() {
    if (!FRenderer) return;
    lib::SDL_SetRenderDrawColor(FRenderer.get(), 0, 0, 0, 255);
    lib::SDL_RenderClear(FRenderer.get());
    if (FTexture) {
        // At the picture's own size from the top left, as the window was
        // sized for the first picture.
        const SDL_Rect target{0, 0, FTextureWidth, FTextureHeight};
        lib::SDL_RenderCopy(FRenderer.get(), FTexture.get(), nullptr, &target);
    }
    lib::SDL_RenderPresent(FRenderer.get());
}

void TPreviewer::HandleEvent(const SDL_Event& AEvent) {
    if (AEvent.type != SDL_WINDOWEVENT || !FForm) return;
    switch (AEvent.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
        // Hidden now, freed with the previewer; the engine stops previewing
        // at the next picture.
        FClosed = true;
        lib::SDL_HideWindow(FForm.get());
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        if (!FClosed) Present();
        break;
    default: break;
    }
}

// Works from any stage of set-up and may be called twice, as each step leaves its field empty. The
// handler goes first so that no event reaches a half-freed window. The texture belongs to the
// renderer and the renderer to the window, hence their order, and SDL is released last because the
// deleters still call into it.
void TPreviewer::FreeWindow() {
    if (FWindowID != 0) RemoveSDLWindowHandler(FWindowID);
    FTexture.reset();
    FRenderer.reset();
    FForm.reset();
    FWindowID = 0;
    if (FSDLClient) SDLLoader()->Quit(this);
    FSDLClient = false;
}

} // namespace engine
