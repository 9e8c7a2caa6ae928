// The owner-drawn edit on the SDL back end under a real X server, typed into
// with xdotool: characters from the keyboard layout and beyond it, Backspace
// and undo, select-all, copy and paste through the X clipboard, the number
// filter and a click at a measured x.
#include <cstdlib>
#include <string>

#include "ui/KivUI/custom_edit.h"
// Last: it brings X's macros.
#include "tests/support/vcl_x11_fixture.h"

namespace {

using namespace plat;
using kiv::TKivCustomEdit;

class KivEditX11 : public test_support::TVclX11Fixture {
protected:
    static bool Xdo(const std::string& Args) { return std::system(("xdotool " + Args).c_str()) == 0; }
    TPoint ScreenOf(TKivCustomEdit* E, int X) {
        TPoint p{E->Left() + X, E->Top() + E->Height() / 2};
        ClientToScreen(Form->Handle(), p);
        return p;
    }
    // Puts Sym on a free key of the layout, as a keyboard of a language that
    // has it does. Without it xdotool maps a key for the moment of one press,
    // and a client that looks the key up after the mapping is undone sees nothing.
    void MapFreeKey(KeySym Sym) {
        int lo = 0, hi = 0, per = 0;
        XDisplayKeycodes(FDisplay, &lo, &hi);
        KeySym* map = XGetKeyboardMapping(FDisplay, static_cast<KeyCode>(lo), hi - lo + 1, &per);
        for (int kc = hi; kc >= lo && map; --kc) {
            bool free = true;
            for (int j = 0; j < per; ++j)
                free = free && map[(kc - lo) * per + j] == 0;
            if (!free) continue;
            KeySym syms[2] = {Sym, Sym};
            XChangeKeyboardMapping(FDisplay, kc, 2, syms, 1);
            break;
        }
        if (map) XFree(map);
        XSync(FDisplay, False);
        WaitFor([] { return false; }, 200); // the layer takes in the new mapping
    }
    // Whether some X client owns the CLIPBOARD selection.
    bool XClipboardOwned() { return XGetSelectionOwner(FDisplay, XInternAtom(FDisplay, "CLIPBOARD", False)) != 0; }
    // The CLIPBOARD selection as another X client reads it (UTF-8), while the
    // layer's loop serves the request.
    std::string ReadXClipboard() {
        const Atom clip = XInternAtom(FDisplay, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(FDisplay, "UTF8_STRING", False);
        const Atom prop = XInternAtom(FDisplay, "PALLO_TEST_CLIP", False);
        const Window w = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(FDisplay, clip, utf8, prop, w, CurrentTime);
        XFlush(FDisplay);
        XEvent ev{};
        bool got = false;
        WaitFor([&] {
            if (!got) got = XCheckTypedWindowEvent(FDisplay, w, SelectionNotify, &ev) == True;
            return got;
        });
        std::string out;
        if (got && ev.xselection.property != 0) {
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, rest = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(FDisplay, w, prop, 0, 1 << 16, True, AnyPropertyType, &type, &format, &n, &rest,
                                   &data) == Success &&
                data) {
                out.assign(reinterpret_cast<char*>(data), n);
                XFree(data);
            }
        }
        XDestroyWindow(FDisplay, w);
        return out;
    }
    TForm* Form = nullptr;
};

TEST_F(KivEditX11, TypingUndoClipboardNumbersAndAClick) {
    Form = new TForm(Application);
    Form->SetBorderStyle(bsNone);
    Form->SetBoundsRect({100, 100, 400, 220});
    auto make = [&](int Top) {
        auto* e = new TKivCustomEdit(Form);
        e->SetBounds(10, Top, 250, 25);
        e->SetParent(Form);
        // No form decorator here: the test repaints the edit itself, as a composing owner does.
        e->OnNeedPaint = [e](plat::TObject*) { e->Invalidate(); };
        return e;
    };
    TKivCustomEdit* first = make(10);
    TKivCustomEdit* second = make(45);
    TKivCustomEdit* number = make(80);
    number->SetOnlyNumber(true);
    Form->Show();
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(Form->Handle()) && SdlOf(Form->Handle()); }));
    Form->SetFocus();
    TPoint p = ScreenOf(first, 20);
    Click(p.X, p.Y);
    ASSERT_TRUE(WaitFor([&] { return first->Focused(); }));
    WaitFor([] { return false; }, 200);

    MapFreeKey(XK_odiaeresis);
    const std::string text = "hello w\xC3\xB6rld";
    ASSERT_TRUE(Xdo("type --delay 30 '" + text + "'"));
    ASSERT_TRUE(WaitFor([&] { return first->Text() == text; })) << first->Text();
    ASSERT_TRUE(Xdo("key --delay 30 BackSpace BackSpace"));
    ASSERT_TRUE(WaitFor([&] { return first->Text() == "hello w\xC3\xB6r"; })) << first->Text();
    EXPECT_EQ(first->SelStart(), 9);
    // One undo brings the run of backspaces back, selected; the next removes it again.
    ASSERT_TRUE(Xdo("key ctrl+z"));
    ASSERT_TRUE(WaitFor([&] { return first->Text() == text; })) << first->Text();
    EXPECT_EQ(first->SelStart(), 9);
    EXPECT_EQ(first->SelEnd(), 11);
    ASSERT_TRUE(Xdo("key ctrl+z"));
    ASSERT_TRUE(WaitFor([&] { return first->Text() == "hello w\xC3\xB6r"; })) << first->Text();
    ASSERT_TRUE(Xdo("key ctrl+z"));
    ASSERT_TRUE(WaitFor([&] { return first->Text() == text; })) << first->Text();

    // Select all and copy: the application takes the X clipboard and serves it.
    ASSERT_FALSE(XClipboardOwned());
    ASSERT_TRUE(Xdo("key --delay 30 ctrl+a ctrl+c"));
    ASSERT_TRUE(WaitFor([&] { return first->SelStart() == 0 && first->SelEnd() == 11; }));
    ASSERT_TRUE(WaitFor([&] { return XClipboardOwned(); }));
    EXPECT_EQ(ReadXClipboard(), text); // as any other program reads it
    if (const char* shot = std::getenv("PALLO_EDIT_SHOT"))
        std::system((std::string("import -window root ") + shot + ".selected.png").c_str());
    p = ScreenOf(second, 20);
    Click(p.X, p.Y);
    ASSERT_TRUE(WaitFor([&] { return second->Focused(); }));
    ASSERT_TRUE(Xdo("key ctrl+v"));
    ASSERT_TRUE(WaitFor([&] { return second->Text() == text; })) << second->Text();
    EXPECT_EQ(second->SelStart(), 11);

    p = ScreenOf(number, 20);
    Click(p.X, p.Y);
    ASSERT_TRUE(WaitFor([&] { return number->Focused(); }));
    ASSERT_TRUE(Xdo("type --delay 30 '12.5x-'"));
    ASSERT_TRUE(WaitFor([&] { return number->Text() == "12.5-"; })) << number->Text();

    // A click on the right half of the third unit of the first edit.
    const int x = first->ContentRect().Left + first->WidthOf(0, 2) + first->UnitWidths()[2] * 3 / 4;
    p = ScreenOf(first, x);
    Click(p.X, p.Y);
    ASSERT_TRUE(WaitFor([&] { return first->Focused() && first->SelStart() == 3; })) << first->SelStart();
    if (const char* shot = std::getenv("PALLO_EDIT_SHOT"))
        std::system((std::string("import -window root ") + shot).c_str());
}

} // namespace
