/*
 * Gives each test a fresh window layer on a headless back end and turns calls such as a click or a
 * key press into input records. Each input call injects its record and then runs the message loop,
 * so its effects are there when the call returns. Windows made here carry a recording procedure
 * that appends to one shared log, which the query methods filter by window and message id. Input
 * works only between SetUp and TearDown, while the back end pointer is set.
 */
#include "tests/support/window_fixture.h"

#include <algorithm>

namespace test_support {

using namespace plat;

void TWindowFixture::SetUp() {
    ResetSystemMetrics();
    auto backend = std::make_unique<THeadlessBackend>();
#if defined(__SANITIZE_THREAD__)
    // Workers (a 5 MB upload, a probe) run several times slower: a wait on them goes idle for longer.
    backend->SetIdleLimitMs(10000);
#endif
    // The pointer is taken before the move, which leaves backend null; the fixture only borrows
    // the object from here on.
    FBackend = backend.get();
    InitWindowLayer(std::move(backend));
    SetWindowLayerLog([this](const std::string& Text) { LayerLog.push_back(Text); });
}

void TWindowFixture::TearDown() {
    // The layer goes down first, so that what it logs on the way still reaches LayerLog. The
    // callback holds this, so it must be cleared before the fixture dies.
    DoneWindowLayer();
    SetWindowLayerLog(nullptr);
    ResetSystemMetrics();
    FBackend = nullptr;
}

HWND TWindowFixture::MakeWindow(const TRect& Bounds, DWORD ExStyle, HWND Owner, UINT ClassStyle, DWORD Style) {
    TCreateParams params;
    params.Bounds = Bounds;
    params.ExStyle = ExStyle;
    params.Owner = Owner;
    params.ClassStyle = ClassStyle;
    params.Style = Style;
    HWND wnd = CreateWindowEx(params);
    // Recording starts once the window exists, so messages sent during its creation are not in the
    // log.
    Record(wnd);
    return wnd;
}

HWND TWindowFixture::MakeActiveWindow(const TRect& Bounds, UINT ClassStyle) {
    HWND wnd = MakeWindow(Bounds, 0, nullptr, ClassStyle);
    ShowWindow(wnd, SW_SHOW);
    Turn();
    return wnd;
}

void TWindowFixture::Record(HWND Wnd) {
    PushWindowProc(Wnd, [this](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) {
        // Logged before the handler runs: a message that the handler sends to a recorded window
        // comes after the one that caused it.
        FLog.push_back({W, M, P, Q});
        return Next(M, P, Q);
    });
}

// An empty Filter lets everything through. The result is a copy in log order, so it outlives
// ClearLog.
std::vector<TLoggedMessage> TWindowFixture::MessagesOf(HWND Wnd, std::initializer_list<UINT> Filter) const {
    std::vector<TLoggedMessage> out;
    for (auto& m : FLog)
        if (m.Wnd == Wnd && (Filter.size() == 0 || std::find(Filter.begin(), Filter.end(), m.Msg) != Filter.end()))
            out.push_back(m);
    return out;
}

std::vector<UINT> TWindowFixture::IdsOf(HWND Wnd, std::initializer_list<UINT> Filter) const {
    std::vector<UINT> out;
    for (auto& m : MessagesOf(Wnd, Filter))
        out.push_back(m.Msg);
    return out;
}

int TWindowFixture::Count(HWND Wnd, UINT Msg) const {
    return static_cast<int>(
        std::count_if(FLog.begin(), FLog.end(), [&](const TLoggedMessage& M) { return M.Wnd == Wnd && M.Msg == Msg; }));
}

TPoint TWindowFixture::ToScreen(HWND Wnd, TPoint Client) const {
    ClientToScreen(Wnd, Client);
    return Client;
}

void TWindowFixture::MouseMove(HWND Wnd, TPoint Client, uint32_t Mods) {
    TInputRecord r = InputRecord(TInputKind::MouseMove, Wnd);
    r.Pos = ToScreen(Wnd, Client);
    r.Modifiers = Mods;
    FBackend->Inject(r);
    Turn();
}

void TWindowFixture::MouseDown(HWND Wnd, TPoint Client, TMouseButton Button, uint32_t Mods) {
    TInputRecord r = InputRecord(TInputKind::MouseDown, Wnd);
    r.Pos = ToScreen(Wnd, Client);
    r.Button = Button;
    r.Modifiers = Mods;
    FBackend->Inject(r);
    Turn();
}

void TWindowFixture::MouseUp(HWND Wnd, TPoint Client, TMouseButton Button, uint32_t Mods) {
    TInputRecord r = InputRecord(TInputKind::MouseUp, Wnd);
    r.Pos = ToScreen(Wnd, Client);
    r.Button = Button;
    r.Modifiers = Mods;
    FBackend->Inject(r);
    Turn();
}

// The down is fully handled before the up is injected. The up converts Client anew, so if a
// handler moved the window, it lands on the same client point, not the same screen point.
void TWindowFixture::Click(HWND Wnd, TPoint Client, TMouseButton Button) {
    MouseDown(Wnd, Client, Button);
    MouseUp(Wnd, Client, Button);
}

void TWindowFixture::Wheel(TPoint Screen, int Steps, HWND Native) {
    TInputRecord r = InputRecord(TInputKind::Wheel, Native);
    r.Pos = Screen;
    r.WheelSteps = Steps;
    FBackend->Inject(r);
    Turn();
}

void TWindowFixture::KeyDown(UINT Vk, uint32_t Mods, bool Repeat) {
    // Keys take no window: they go to whichever has the native focus now. If a key down moves the
    // focus, the key up that follows goes to the new holder.
    TInputRecord r = InputRecord(TInputKind::KeyDown, FBackend->NativeFocus());
    r.VirtualKey = Vk;
    r.Modifiers = Mods;
    r.Repeat = Repeat;
    FBackend->Inject(r);
    Turn();
}

void TWindowFixture::KeyUp(UINT Vk, uint32_t Mods) {
    TInputRecord r = InputRecord(TInputKind::KeyUp, FBackend->NativeFocus());
    r.VirtualKey = Vk;
    r.Modifiers = Mods;
    FBackend->Inject(r);
    Turn();
}

void TWindowFixture::Key(UINT Vk, uint32_t Mods) {
    KeyDown(Vk, Mods);
    KeyUp(Vk, Mods);
}

void TWindowFixture::Type(const std::string& Text) {
    TInputRecord r = InputRecord(TInputKind::Text, FBackend->NativeFocus());
    r.Text = Text;
    FBackend->Inject(r);
    Turn();
}

void TWindowFixture::Drop(HWND Wnd, TPoint Client, std::vector<std::string> Files) {
    TInputRecord r = InputRecord(TInputKind::Drop, Wnd);
    r.Pos = ToScreen(Wnd, Client);
    r.Files = std::move(Files);
    FBackend->Inject(r);
    Turn();
}

void TWindowFixture::Advance(uint64_t Ms) {
    // The clock jumps by Ms in one step, with a single turn after it.
    FBackend->AdvanceClock(Ms);
    Turn();
}

} // namespace test_support
