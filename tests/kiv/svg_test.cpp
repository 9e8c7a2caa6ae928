/*
 * Drives the SVG component through its ways of loading (XML text, a file, a skin item, a graph
 * index) and reads the result back from its rendered bitmap. Most tests first bind the factor,
 * then set a size, then load, because the bitmap is made during the load from the size known by
 * then. Small documents built in the test give flat colours, so one pixel tells which shape was
 * drawn. Failed loads are expected to leave a state that can be queried, not to throw.
 */
#include "ui/KivUI/svg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ui/KivUI/skin_manager.h"

namespace {

using kiv::TKivSVG;

constexpr plat::TColor32 Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF;

// The rectangle is sized in per cent, so it fills the picture at whatever size it is rendered, and
// its id "r" is the handle for the attribute tests.
std::string Solid(const char* Fill, int W = 10, int H = 10) {
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(W) + "' height='" + std::to_string(H) +
           "'><rect id='r' width='100%' height='100%' fill='" + Fill + "'/></svg>";
}

// mkstemp fills in the X's and creates the file. Its descriptor is closed at once because the
// stream opens the file again by name. The caller removes the file.
std::string TempFile(const std::string& Text) {
    char name[] = "/tmp/kivsvgXXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    std::ofstream(name, std::ios::binary) << Text;
    return name;
}

// As a non-visual component of a form, the picture follows the form's
// decorator: its factor and its skin manager, until the decorator goes.
class TDeco : public kiv::TKivFormComponent {
public:
    explicit TDeco(plat::TComponent* AOwner) : TKivFormComponent(AOwner) {}
};

TEST(KivSvg, FollowsTheFormDecoratorItIsBoundTo) {
    plat::TComponent owner(nullptr);
    auto* deco = new TDeco(&owner);
    deco->SetDfactor(1.5);
    kiv::TKivSkinManager manager(nullptr);
    auto* s = new TKivSVG(&owner);
    s->SetWidth(10);
    s->SetDDForm(deco);
    // The width of 10 was set before binding; the decorator's factor applies to it afterwards, 10
    // * 1.5 = 15.
    EXPECT_EQ(s->Width(), 15);
    EXPECT_EQ(s->SkinManager(), nullptr); // a decorator without a manager gives none
    deco->SetSkinManager(&manager);
    EXPECT_EQ(s->SkinManager(), &manager);
    // Deleting the decorator must clear the link to it, or the picture would keep a dangling
    // pointer. With no decorator the default manager applies, unlike the null given by a decorator
    // that has none.
    delete deco;
    EXPECT_EQ(s->DDForm(), nullptr);
    EXPECT_EQ(s->SkinManager(), kiv::TKivSkinManager::Default());
}

TEST(KivSvg, NewComponentAndSizeFallbacks) {
    TKivSVG s;
    s.BindDfactor(1.0);
    EXPECT_EQ(s.DefWidth(), 128);
    EXPECT_EQ(s.DefHeight(), 128);
    // No size and no view box: the fallback size.
    s.LoadFromXml("<svg xmlns='http://www.w3.org/2000/svg'><rect width='5' height='5'/></svg>");
    EXPECT_EQ(s.SvgBmp().Width(), 128);
    EXPECT_EQ(s.SvgBmp().Height(), 128);
    EXPECT_TRUE(s.IsValid());
    // A successful load gives the picture a 32 character ID; it is empty before that.
    EXPECT_EQ(s.ID().size(), 32u);
}

TEST(KivSvg, FileScalesAndXmlDoesNotAtFactorOnePointFive) {
    const std::string file = TempFile(Solid("red", 40, 40));
    TKivSVG s;
    s.BindDfactor(1.5);
    s.SetWidth(100);
    s.SetHeight(100);
    EXPECT_EQ(s.Width(), 150);
    EXPECT_EQ(s.Height(), 150);
    s.LoadFromFile(file);
    // A file is rendered at the scaled size, 100 * 1.5 = 150, whereas XML text below is rendered
    // at the unscaled 100, although Width() reports 150 in both cases.
    EXPECT_EQ(s.SvgBmp().Width(), 150);
    EXPECT_EQ(s.SvgBmp().Height(), 150);
    s.LoadFromXml(Solid("red", 40, 40));
    EXPECT_EQ(s.SvgBmp().Width(), 100);
    EXPECT_EQ(s.SvgBmp().Height(), 100);

    // Only the width set: the height 0 falls back to the default size.
    TKivSVG w;
    w.BindDfactor(1.5);
    w.SetWidth(100);
    w.LoadFromFile(file);
    // One missing dimension discards the other too: the result is 128 by 128, not 150 by 128, and
    // the factor is not applied to it.
    EXPECT_EQ(w.SvgBmp().Width(), 128);
    EXPECT_EQ(w.SvgBmp().Height(), 128);
    w.LoadFromXml(Solid("red", 40, 40));
    EXPECT_EQ(w.SvgBmp().Width(), 128);
    std::remove(file.c_str());
}

TEST(KivSvg, UpdateAttributeRendersOnlyOnUpdateSvg) {
    TKivSVG s;
    s.BindDfactor(1.0);
    s.LoadFromXml(Solid("red"));
    ASSERT_EQ(s.SvgBmp().Pixel(5, 5), Red);
    EXPECT_TRUE(s.UpdateAttribute("r", "fill", "blue"));
    // The attribute is changed in the document only; the bitmap keeps the old colour until
    // UpdateSvg. Several changes can thus share one rendering.
    EXPECT_EQ(s.SvgBmp().Pixel(5, 5), Red);
    s.UpdateSvg();
    EXPECT_EQ(s.SvgBmp().Pixel(5, 5), Blue);
    // False means that nothing was changed: here no element has the id, and below there is no
    // document at all.
    EXPECT_FALSE(s.UpdateAttribute("nothing", "fill", "blue"));
    TKivSVG empty;
    EXPECT_FALSE(empty.UpdateAttribute("r", "fill", "blue"));
}

TEST(KivSvg, GroupIdShowsOnlyItsElement) {
    const std::string doc = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                            "<rect id='a' x='0' y='0' width='50' height='50' fill='red'/>"
                            "<rect id='b' x='60' y='60' width='20' height='10' fill='blue'/></svg>";
    TKivSVG s;
    s.BindDfactor(1.0);
    int changes = 0;
    s.OnChange = [&](plat::TObject*) { ++changes; };
    s.SetGroupID("b"); // nothing loaded: stored, no change event
    EXPECT_EQ(changes, 0);
    s.LoadFromXml(doc);
    // The bitmap takes the size of element b, 20 by 10, and its origin moves to b's corner at (60,
    // 60), so (10, 5) is the middle of the blue.
    EXPECT_EQ(s.SvgBmp().Width(), 20);
    EXPECT_EQ(s.SvgBmp().Height(), 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_NE(s.SvgBmp().Pixel(x, y), Red);
    EXPECT_EQ(s.SvgBmp().Pixel(10, 5), Blue);
    s.SetGroupID("");
    // Loading the text and clearing the group add up to one change event.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(s.SvgBmp().Width(), 100);
    EXPECT_EQ(s.SvgBmp().Pixel(10, 10), Red);
}

TEST(KivSvg, InvalidXmlIsSwallowed) {
    TKivSVG s;
    s.BindDfactor(1.0);
    s.LoadFromXml("<svg");
    EXPECT_FALSE(s.IsValid());
    EXPECT_TRUE(s.ID().empty());
    s.LoadFromXml(Solid("red"));
    const std::string id = s.ID();
    // The rect element is never closed, so the parse fails. A failed load keeps the picture that
    // was there, as the unchanged ID shows; the missing file below behaves the same way.
    s.LoadFromXml("<svg><rect></svg>");
    EXPECT_EQ(s.ID(), id);
    s.LoadFromFile("/nonexistent/kiv.svg");
    EXPECT_EQ(s.ID(), id);
}

TEST(KivSvg, HugeDocumentIsRefused) {
    TKivSVG s;
    s.BindDfactor(1.0);
    s.LoadFromXml("<svg xmlns='http://www.w3.org/2000/svg' width='1000000' height='10'><rect width='5' "
                  "height='5'/></svg>");
    // The document's own width of 1000000 is refused before a bitmap is made.
    EXPECT_FALSE(s.IsValid());
    EXPECT_TRUE(s.SvgBmp().Empty());

    // An asked size past the limits is refused as well, and so is drawing at it.
    TKivSVG t;
    t.BindDfactor(1.0);
    t.SetWidth(5000);
    t.SetHeight(5000);
    t.LoadFromXml(Solid("red"));
    EXPECT_FALSE(t.IsValid());
    plat::TBitmap32 dst(4, 4);
    t.DrawTo(dst, 0, 0, 100000, 4);
    EXPECT_TRUE(t.SvgBmp().Empty());
}

TEST(KivSvg, DrawToRendersAtTheRectangle) {
    TKivSVG s;
    s.BindDfactor(1.0);
    s.LoadFromXml(Solid("blue"));
    plat::TBitmap32 dst(40, 40);
    dst.Clear(Red);
    // The arguments are left, top, width and height: pixels 10 to 29 are covered both ways, so (5,
    // 5) keeps the red ground. The 10 by 10 document is rendered again at 20 by 20, not stretched.
    s.DrawTo(dst, 10, 10, 20, 20);
    EXPECT_EQ(s.SvgBmp().Width(), 20);
    EXPECT_EQ(dst.Pixel(5, 5), Red);
    EXPECT_EQ(dst.Pixel(15, 15), Blue);
    // An empty rectangle returns early and leaves the last rendering in place.
    s.DrawTo(dst, 0, 0, 0, 10); // nothing
    EXPECT_EQ(s.SvgBmp().Width(), 20);
}

TEST(KivSvg, SkinItemDocumentsSideBySide) {
    kiv::TKivSkinManager m;
    kiv::TKivSkinItem& item = m.AddSkinItem();
    item.SvgData().AddSvg(Solid("red"));
    // In SVG "lime" is the full green 0x00FF00; "green" would be a darker shade and not match the
    // constant.
    item.SvgData().AddSvg(Solid("lime"));
    item.SvgData().AddSvg(Solid("blue"));
    // Three documents share the width in whole pixels: 300 gives slices of 100, and 301 also gives
    // 100 with one column left over, which stays transparent at x = 300.
    for (int width : {300, 301}) {
        TKivSVG s;
        s.BindDfactor(1.0);
        s.SetAspectRatio(plat::arNone); // each slice filled to its edges
        s.SetWidth(width);
        s.SetHeight(20);
        s.LoadFromSkinItem(item);
        ASSERT_EQ(s.SvgBmp().Width(), width);
        EXPECT_EQ(s.SvgBmp().Pixel(50, 10), Red);
        EXPECT_EQ(s.SvgBmp().Pixel(150, 10), Green);
        EXPECT_EQ(s.SvgBmp().Pixel(250, 10), Blue);
        EXPECT_EQ(s.SvgBmp().Pixel(299, 10), Blue);
        if (width == 301) {
            EXPECT_EQ(s.SvgBmp().Pixel(300, 10), 0u);
        }
        EXPECT_EQ(s.ID(), item.SvgData().ID());
    }
    // With an attribute changed in every document.
    TKivSVG a;
    a.BindDfactor(1.0);
    a.SetWidth(300);
    a.SetHeight(20);
    // The id "r" occurs in all three documents, so the third slice, blue before, comes out red.
    a.LoadFromSkinItem(item, "r", "fill", "red");
    EXPECT_EQ(a.SvgBmp().Pixel(250, 10), Red);
}

TEST(KivSvg, SkinSetGraphReloadsFromTheManager) {
    kiv::TKivSkinManager m;
    m.AddSkinItem(); // a bitmap item
    kiv::TKivSkinItem& svgItem = m.AddSkinItem();
    svgItem.SvgData().AddSvg(Solid("red"));
    svgItem.SetDefWidth(10);
    svgItem.SetDefHeight(10);
    TKivSVG s;
    s.BindDfactor(1.0);
    s.BindSkinManager(&m);
    int changes = 0;
    s.OnChange = [&](plat::TObject*) { ++changes; };
    // Item 0 has no SVG document, so choosing it loads nothing and raises no event.
    s.SkinSet().SetGraph(0);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(s.IsValid());
    s.SkinSet().SetGraph(1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(s.SvgBmp().Width(), 10);
    EXPECT_EQ(s.SvgBmp().Pixel(5, 5), Red);
    // -1 means no graph: the picture is cleared, and that counts as a change.
    s.SkinSet().SetGraph(-1);
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(s.IsValid());
    // The manager holds items 0 and 1 only; an index past them throws instead of being ignored.
    EXPECT_THROW(s.SkinSet().SetGraph(7), plat::Exception);
}

TEST(KivSvg, AnimatedDocumentGetsAStoppedTimer) {
    TKivSVG s;
    s.BindDfactor(1.0);
    s.LoadFromXml(Solid("red"));
    // Without animations in the document there is no timer, and starting does nothing.
    s.StartAnimate();
    EXPECT_FALSE(s.HasTimer());
    EXPECT_FALSE(s.IsAnimate());
    s.LoadFromXml("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'>"
                  "<animate attributeName='x' from='0' to='5' dur='1s'/></rect></svg>");
    EXPECT_TRUE(s.HasAnimations());
    // Loading creates the timer but does not start it; it runs only between StartAnimate and
    // PasueAnimate.
    EXPECT_TRUE(s.HasTimer());
    EXPECT_FALSE(s.IsAnimate());
    s.StartAnimate();
    EXPECT_TRUE(s.IsAnimate());
    s.PasueAnimate();
    EXPECT_FALSE(s.IsAnimate());
}

} // namespace
