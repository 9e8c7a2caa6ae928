/*
 * Tests writing a skin manager to its binary file and reading it back: 820 header bytes, then 565
 * fixed bytes and the packed data of each item. TwoKindSkin builds a good file through Saved, and
 * later tests cut or edit those bytes at fixed offsets before Load reads them. Prime fills a
 * manager and State sums it up, so ExpectRefused can show that a refused load throws and changes
 * nothing. Other tests save to real files, answer pass codes from a handler or a fake dialog, and
 * read an older text format.
 */
#include "ui/KivUI/skin_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/desktop_fakes.h"
#include "ui/KivUI/skin_manager.h"

namespace {

using namespace kiv;
namespace fs = std::filesystem;

// A blue square in the left half and an orange one in the right. With DefWidth 10 and two states
// each state gets one square, so pixel (15, 5) belongs to the second state.
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\" viewBox=\"0 0 20 10\">"
                         "<rect x=\"1\" y=\"1\" width=\"8\" height=\"8\" fill=\"#2080F0\"/>"
                         "<rect x=\"11\" y=\"1\" width=\"8\" height=\"8\" fill=\"#F08020\"/></svg>";

void AddBitmapItem(TKivSkinManager& M, const std::string& Name, int W, int H, uint32_t C) {
    TKivSkinItem& i = M.AddSkinItem();
    i.SetName(Name);
    i.SetDefWidth(static_cast<uint32_t>(W));
    i.SetDefHeight(static_cast<uint32_t>(H));
    plat::TBitmap32 b(W, H);
    b.Clear(C);
    b.Pixel(0, 0) = 0xFF102030;
    i.SetBmp(b);
}

std::string Saved(TKivSkinManager& M, const std::string& Pass = "") {
    std::stringstream s;
    M.SaveToStream(s, Pass);
    return s.str();
}

void Load(TKivSkinManager& M, const std::string& Bytes, const std::string& Pass = "") {
    std::istringstream in(Bytes);
    M.LoadFromStream(in, Pass);
}

// What a failed load must leave alone.
std::string State(TKivSkinManager& M) {
    // Covers the item count, DPI set, header name and count, and the item names in order; pictures
    // and margins are not part of the string.
    std::string s = std::to_string(M.Count()) + "|" + std::to_string(M.DPISet().Bits()) + "|" + M.SkinInfo().Name() +
                    "|" + std::to_string(M.SkinInfo().Count());
    for (int i = 0; i < M.Count(); ++i)
        s += "|" + M.Skins(i).Name();
    return s;
}

// A manager with something in it, to see that failures keep it.
void Prime(TKivSkinManager& M) {
    M.AddSkinItem().SetName("kept");
    M.SetDPISet(TKivUIDPIs{Fd100, Fd200});
    M.SkinInfo().SetName("Kept skin");
}

// Callers rely on the item order: the 6 x 4 bitmap is item 1, which the edits patch, and the SVG
// is item 2. The euro sign is in Windows-1252 but not in Latin-1, so it tells the two code pages
// apart.
std::string TwoKindSkin() {
    TKivSkinManager m;
    m.SkinInfo().SetName("Caf\xC3\xA9 skin");
    m.SkinInfo().SetAuthor("Pallo");
    m.SkinInfo().SetVer(7);
    m.SkinInfo().SetDate(20261214);
    m.SetDPISet(TKivUIDPIs{Fd100, Fd150});
    AddBitmapItem(m, "back", 6, 4, 0xFFAABBCC);
    TKivSkinItem& s = m.AddSkinItem();
    s.SetName("icon");
    s.SetComment("two states \xE2\x82\xAC");
    s.SetDefWidth(10);
    s.SetDefHeight(10);
    s.SetStateCount(2);
    s.Split().SetRect(1, 2, 3, 4);
    s.Shadow().SetRect(-1, 0, 5, 6);
    s.SetAlpha(200);
    s.LoadSvgTxt(kSvg);
    return Saved(m);
}

// Pins the offsets other tests use: digest at 8, name at 40, author at 296, item count at 814,
// first item at 820 with its data length 557 bytes in. The two header texts are 256 bytes apart, a
// length byte and up to 255 bytes of text.
TEST(KivSkinFile, LayoutOfTwoBitmapItems) {
    TKivSkinManager m;
    AddBitmapItem(m, "a", 4, 3, 0xFF112233);
    AddBitmapItem(m, "b", 5, 2, 0x80445566);
    const std::string f = Saved(m);
    const size_t l1 = m.Skins(0).BmpData().Data().size(), l2 = m.Skins(1).BmpData().Data().size();
    ASSERT_GT(l1, 0u);
    EXPECT_EQ(f.size(), 820 + 2 * 565 + l1 + l2);
    // The big-endian 0x32C is 812, the header's 820 bytes less these first 8. The explicit length
    // is needed because the literal starts with a zero byte, at which the string would otherwise
    // end.
    EXPECT_EQ(f.substr(0, 8), std::string("\x00\x00\x03\x2C.kkn", 8));
    EXPECT_EQ(f.substr(8, 32), std::string(32, '\0'));
    EXPECT_EQ(f.substr(814, 2), std::string("\x00\x02", 2));
    EXPECT_EQ(f[40], 8) << "Name first: \"Kiv Skin\"";
    EXPECT_EQ(f.substr(296, 4), std::string("\x03Kiv", 4)) << "then Author";
    // The literal is in two pieces because \x01a would be read as the single hex escape 0x1A.
    EXPECT_EQ(f.substr(820, 2), std::string("\x01"
                                            "a",
                                            2));
    EXPECT_EQ(static_cast<uint8_t>(f[820 + 557]), l1 & 0xFF) << "L, little-endian";
    EXPECT_EQ(m.SkinInfo().Count(), 2);
}

TEST(KivSkinFile, BitmapAndSvgItemsRoundTrip) {
    const std::string f = TwoKindSkin();
    TKivSkinManager m;
    Load(m, f);
    ASSERT_EQ(m.Count(), 2);
    EXPECT_TRUE(m.IsSkinVaild());
    EXPECT_EQ(m.SkinInfo().Name(), "Caf\xC3\xA9 skin");
    EXPECT_EQ(m.SkinInfo().Author(), "Pallo");
    EXPECT_EQ(m.SkinInfo().Ver(), 7);
    EXPECT_EQ(m.SkinInfo().Date(), 20261214u);
    EXPECT_EQ(m.DPISet(), (TKivUIDPIs{Fd100, Fd150}));
    EXPECT_EQ(f[40 + 4], '\xE9') << "texts are Windows-1252 in the file";

    TKivSkinItem& b = m.Skins(0);
    EXPECT_EQ(b.Name(), "back");
    EXPECT_FALSE(b.IsSvg());
    ASSERT_EQ(b.Bmp().Width(), 6);
    EXPECT_EQ(b.Bmp().Pixel(0, 0), 0xFF102030u);
    EXPECT_EQ(b.Bmp().Pixel(5, 3), 0xFFAABBCCu);

    TKivSkinItem& s = m.Skins(1);
    EXPECT_EQ(s.Comment(), "two states \xE2\x82\xAC");
    EXPECT_EQ(s.StateCount(), 2);
    EXPECT_EQ(s.Split().GetRect(), (TRect{1, 2, 3, 4}));
    EXPECT_EQ(s.Shadow().Left(), -1);
    EXPECT_EQ(s.Alpha(), 200);
    ASSERT_EQ(s.SvgData().SvgCount(), 1);
    EXPECT_EQ(s.SvgData().ID(), "");
    EXPECT_NE(s.SvgData().Svgs(0).find("#F08020"), std::string::npos);
    EXPECT_EQ(s.Bmp().Width(), 20);
    EXPECT_EQ(s.Bmp().Height(), 10);
    EXPECT_EQ(s.Bmp().Pixel(15, 5), 0xFFF08020u);

    // Written again, the same bytes.
    EXPECT_EQ(Saved(m), f);
}

// The texts are checked before the first byte goes out: Japanese characters have no Windows-1252
// form, so the save throws naming the field, and both the stream and the item stay as they were.
TEST(KivSkinFile, TextsTheCodePageCannotHoldAreRefusedAndNothingIsWritten) {
    TKivSkinManager m;
    AddBitmapItem(m, "a", 2, 2, 0xFF000000);
    m.Skins(0).SetComment("\xE6\x97\xA5\xE6\x9C\xAC");
    std::stringstream s;
    try {
        m.SaveToStream(s);
        FAIL() << "saved";
    } catch (const EKivSkinFile& e) {
        EXPECT_NE(std::string(e.what()).find("Comment"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(s.str().empty());
    EXPECT_EQ(m.Skins(0).Comment(), "\xE6\x97\xA5\xE6\x9C\xAC");

    // Reading takes a UTF-8 text behind its byte-order mark.
    m.Skins(0).SetComment("plain");
    std::string f = Saved(m);
    // The length byte 9 counts the three bytes of the mark and two characters of three bytes each.
    // It is laid over item 1's comment field without changing the file's size, so the offsets
    // behind it still hold.
    const std::string bom = "\x09\xEF\xBB\xBF\xE6\x97\xA5\xE6\x9C\xAC";
    f.replace(820 + 256, bom.size(), bom);
    TKivSkinManager back;
    Load(back, f);
    EXPECT_EQ(back.Skins(0).Comment(), "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST(KivSkinFile, ExtensionRules) {
    const fs::path dir = fs::temp_directory_path() / ("kiv_skin_ext_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    TKivSkinManager m;
    AddBitmapItem(m, "a", 2, 2, 0xFF000000);
    struct Case {
        const char* Given;
        const char* Written;
    } cases[] = {{"one.skin", "one.kkn"}, {"two.KKN", "two.KKN"}, {"three", "three.kkn"}, {"four.kkn", "four.kkn"}};
    for (const Case& c : cases) {
        m.SaveSkinFile((dir / c.Given).string());
        EXPECT_TRUE(fs::exists(dir / c.Written)) << c.Given;
        if (std::string(c.Given) != c.Written) {
            EXPECT_FALSE(fs::exists(dir / c.Given)) << c.Given;
        }
        TKivSkinManager back;
        back.LoadSkinFile((dir / c.Written).string());
        EXPECT_EQ(back.Count(), 1);
    }
    TKivSkinManager none;
    EXPECT_THROW(none.LoadSkinFile((dir / "missing.kkn").string()), EKivSkinFile);
    fs::remove_all(dir);
}

std::string FileBytes(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The old file may give way only to a skin that was written in full. The file-size limit makes a
// write break off half way, whether it goes to the skin itself or to a temporary file.
TEST(KivSkinFile, AFailedSaveKeepsTheOldFile) {
    const fs::path dir = fs::temp_directory_path() / ("kiv_skin_save_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / "skin.kkn";
    TKivSkinManager old;
    AddBitmapItem(old, "old", 4, 3, 0xFF112233);
    old.SaveSkinFile(path.string());
    const std::string before = FileBytes(path);
    ASSERT_FALSE(before.empty());

    // A file-size limit the new skin does not fit: writes past it fail.
    TKivSkinManager big;
    TKivSkinItem& noisy = big.AddSkinItem();
    noisy.SetName("big");
    // Noise packs badly. The 64 x 64 pixels take 16384 bytes raw, and even compressed they must
    // exceed the limit, the old file's size plus 1000 bytes.
    plat::TBitmap32 pixels(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            pixels.Pixel(x, y) = 0xFF000000u | ((x * 2654435761u) ^ (y * 40503u));
    noisy.SetBmp(pixels);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write crosses the limit. Once it is ignored the
    // write just fails, and SaveSkinFile can report that as an exception.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = before.size() + 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(big.SaveSkinFile(path.string()), EKivSkinFile);
    // Both settings hold for the whole process and must be undone before the second save, which
    // has to succeed. Only the soft limit was lowered, so it may be raised again.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1) << "no temporary file left";
    big.SaveSkinFile(path.string());
    TKivSkinManager back;
    back.LoadSkinFile(path.string());
    EXPECT_EQ(back.Skins(0).Name(), "big");
    fs::remove_all(dir);
}

// A code can be passed in, asked of OnSkinPassCode or typed at the prompt, tried in that order.
// The code itself must show up neither in the file nor on the error streams.
TEST(KivSkinFile, PassCodes) {
    const std::string secret = "s3cr3t-pass";
    TKivSkinManager author;
    AddBitmapItem(author, "a", 2, 2, 0xFF000000);
    author.SetDPISet(TKivUIDPIs{Fd150});
    const std::string f = Saved(author, secret);
    EXPECT_EQ(f.substr(8, 32), KivSkinPassDigest(secret));
    EXPECT_EQ(f.find(secret), std::string::npos);

    // Everything said on the error streams while locked files load.
    std::ostringstream said;
    auto* oldErr = std::cerr.rdbuf(said.rdbuf());
    auto* oldLog = std::clog.rdbuf(said.rdbuf());
    test_support::TFakeDesktopDialogs dialogs;

    TKivSkinManager right;
    Load(right, f, secret);
    EXPECT_EQ(right.Count(), 1);
    EXPECT_EQ(right.DPISet(), TKivUIDPIs{Fd150});

    // A wrong code throws nothing: the handler is called once and the items and DPI set stay, but
    // the header falls back to its defaults. Setting the author first makes that reset visible.
    TKivSkinManager wrong;
    Prime(wrong);
    wrong.SkinInfo().SetAuthor("Someone");
    int errors = 0;
    wrong.OnSkinPassError = [&](plat::TObject* S) {
        ++errors;
        EXPECT_EQ(S, &wrong);
    };
    Load(wrong, f, "guess");
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(wrong.Count(), 1);
    EXPECT_EQ(wrong.Skins(0).Name(), "kept");
    EXPECT_EQ(wrong.DPISet(), (TKivUIDPIs{Fd100, Fd200}));
    EXPECT_EQ(wrong.SkinInfo().Name(), "Kiv Skin") << "the header is reset";
    EXPECT_EQ(wrong.SkinInfo().Author(), "Kiv");
    EXPECT_EQ(wrong.SkinInfo().Pass(), std::string(32, '\0'));

    // The handler answers when no code is given; the prompt only without both.
    TKivSkinManager handled;
    int asked = 0;
    handled.OnSkinPassCode = [&](plat::TObject*, std::string& Code) {
        ++asked;
        EXPECT_EQ(Code, "");
        Code = secret;
    };
    Load(handled, f);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(handled.Count(), 1);
    EXPECT_TRUE(dialogs.Calls().empty());

    dialogs.Answer({plat::TDialogResult::Ok, {}, 1, 0, secret});
    TKivSkinManager prompted;
    Load(prompted, f);
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].Kind, "prompt");
    EXPECT_EQ(dialogs.Calls()[0].Title, "Load KivUI Skin");
    EXPECT_EQ(dialogs.Calls()[0].Label, "PassCode:");
    EXPECT_EQ(prompted.Count(), 1);

    TKivSkinManager cancelled;
    Prime(cancelled);
    Load(cancelled, f); // unscripted: Cancel, an empty code
    EXPECT_EQ(dialogs.Calls().size(), 2u);
    EXPECT_EQ(cancelled.Skins(0).Name(), "kept");

    // Saved again without a code, the skin stays locked with the old digest.
    EXPECT_EQ(Saved(right).substr(8, 32), KivSkinPassDigest(secret));

    // Must happen before said goes out of scope, or cerr and clog would write to a destroyed
    // buffer.
    std::cerr.rdbuf(oldErr);
    std::clog.rdbuf(oldLog);
    EXPECT_EQ(said.str().find(secret), std::string::npos) << said.str();
}

// The load must throw EKivSkinFile with Says in its message and leave State as it was.
// ADD_FAILURE, unlike FAIL, does not return, so the state is compared even when the load went
// through.
void ExpectRefused(const std::string& Bytes, const std::string& Says, const std::string& Case) {
    TKivSkinManager m;
    Prime(m);
    const std::string before = State(m);
    try {
        Load(m, Bytes);
        ADD_FAILURE() << Case << ": loaded";
    } catch (const EKivSkinFile& e) {
        EXPECT_NE(std::string(e.what()).find(Says), std::string::npos) << Case << ": " << e.what();
    }
    EXPECT_EQ(State(m), before) << Case;
}

TEST(KivSkinFile, EveryTruncationIsRefusedAndChangesNothing) {
    const std::string f = TwoKindSkin();
    // Start of item 2. The data length has eight bytes, but the two low ones are enough for the
    // small first picture.
    const size_t item2 = 820 + 565 + (static_cast<uint8_t>(f[820 + 557]) | static_cast<uint8_t>(f[820 + 558]) << 8);
    for (size_t n = 0; n < f.size(); ++n) {
        // A cut at exactly 820 leaves a whole header and nothing of item 1, so item 1 is blamed; a
        // cut at item2 blames item 2 in the same way.
        const std::string says = n < 820 ? "inside the header" : n < item2 ? "item 1" : "item 2";
        ExpectRefused(f.substr(0, n), says, "cut at " + std::to_string(n));
    }
}

// Lowest byte first: Le(100, 4) gives the hex bytes 64 00 00 00. Le(0, 12) clears three 4-byte
// fields at once; the test of i is there because shifting a 64-bit value by 64 or more is
// undefined.
std::string Le(uint64_t V, int N) {
    std::string s;
    for (int i = 0; i < N; ++i)
        s += static_cast<char>(i < 8 ? (V >> (8 * i)) & 0xFF : 0); // wider fields are zero-padded
    return s;
}

// Offsets within item 1: StateCount 512, ImgCount 513, Split 514, Shadow 530, DefWidth 546,
// DefHeight 550, data length 557 and data 565. The data begins with its inflated length in four
// bytes. Margins are four signed 32-bit values: left, top, right, bottom.
TEST(KivSkinFile, HostileEditsAreRefusedAndChangeNothing) {
    const std::string f = TwoKindSkin();
    const size_t item1 = 820, lAt = item1 + 557, dataAt = item1 + 565;
    const uint64_t l1 = static_cast<uint8_t>(f[lAt]) | static_cast<uint8_t>(f[lAt + 1]) << 8;
    auto edit = [&](size_t At, const std::string& With) {
        std::string g = f;
        g.replace(At, With.size(), With);
        return g;
    };
    // 4 GiB of zeros would be the bomb; declaring 100 bytes must stop inflation at them.
    std::string zeros(1 << 20, '\0'), bomb(compressBound(zeros.size()), '\0');
    uLongf bs = bomb.size();
    compress2(reinterpret_cast<Bytef*>(bomb.data()), &bs, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(),
              9);
    bomb.resize(bs);
    // This changes the size of item 1, so its data length is rewritten as 4 plus the compressed
    // size and item 2 still follows in its place. The one false value is the inflated length, 100
    // declared against 1048576 bytes.
    std::string bombed = f.substr(0, lAt) + Le(4 + bomb.size(), 8) + Le(100, 4) + bomb + f.substr(dataAt + l1);

    // How some values fail: a count of 65535 over two items runs out at item 3; ~0 is -1 as a
    // signed length; 0xFFFFFFFE is a side of -2; a Split right of 7 leaves a frame 6 wide, though
    // its bottom of 4 fits.
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Says;
    } cases[] = {
        {"count 65535", edit(814, "\xFF\xFF"), "item 3 of 65535"},
        {"L = -1", edit(lAt, Le(~0ull, 8)), "data length -1"},
        {"L = 2^63-1", edit(lAt, Le(0x7FFFFFFFFFFFFFFFull, 8)), "data length exceeds the file"},
        {"L past the end", edit(lAt, Le(f.size() - dataAt + 1, 8)), "data length exceeds the file"},
        {"inner length 2^32-1", edit(dataAt, Le(0xFFFFFFFFu, 4)), "does not inflate"},
        {"DefWidth 2^32-1", edit(item1 + 546, Le(0xFFFFFFFFu, 4)), "DefWidth"},
        {"zlib bomb", bombed, "does not inflate"},
        {"StateCount 255 x ImgCount 255", edit(item1 + 512, "\xFF\xFF"), "DefWidth"},
        {"DefWidth 2^30 with DefHeight 0", edit(item1 + 546, Le(0x40000000u, 4) + Le(0, 4)), "DefWidth"},
        // The first item's frame is 6 x 4; -1 is a side that is not set.
        {"Split (0,0,2^31-1,2^31-1)", edit(item1 + 514, Le(0, 8) + Le(0x7FFFFFFF, 4) + Le(0x7FFFFFFF, 4)),
         "item 1: Split (0,0,2147483647,2147483647) lies outside its 6 x 4 picture"},
        {"Split right past the frame", edit(item1 + 514, Le(0, 8) + Le(7, 4) + Le(4, 4)), "item 1: Split"},
        {"Split left below -1", edit(item1 + 514, Le(0xFFFFFFFEu, 4)), "item 1: Split"},
        {"Shadow bottom past the frame", edit(item1 + 530, Le(0, 12) + Le(5, 4)), "item 1: Shadow"},
        {"Shadow top -2^31", edit(item1 + 530, Le(0, 4) + Le(0x80000000u, 4)), "item 1: Shadow"},
    };
    for (const Case& c : cases)
        ExpectRefused(c.Bytes, c.Says, c.Name);
}

// One filter with Blurs steps, used by one rectangle, and Extra placed ahead of it. The cases
// below count Blurred(1) as 2 filters and Blurred(15) as 16, one more than the blurs.
std::string Blurred(int Blurs, const std::string& Extra = "") {
    std::string s =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">" + Extra + "<filter id=\"f\">";
    for (int i = 0; i < Blurs; ++i)
        s += "<feGaussianBlur stdDeviation=\"2\"/>";
    return s + "</filter><rect width=\"16\" height=\"16\" fill=\"red\" filter=\"url(#f)\"/></svg>";
}

std::string SvgSkin(const std::string& Svg, uint32_t W, uint32_t H) {
    TKivSkinManager m;
    TKivSkinItem& i = m.AddSkinItem();
    i.SetName("svg");
    i.SetDefWidth(W);
    i.SetDefHeight(H);
    i.SvgData().AddSvg(Svg); // not rendered: only the reader pays
    return Saved(m);
}

// The reader limits both the number of filters and the pixels they cover. Fifteen blurs pass on a
// 16 x 16 frame, while a single one at 1024 x 768 is refused: at 400 % that is about 12.6 million
// pixels for each filter.
TEST(KivSkinFile, SvgItemsCostingTooMuchToRenderAreRefused) {
    // The rule selects by element name, so it reaches the 20 small rectangles, which have no
    // filter attribute, as well as the one Blurred adds.
    const std::string cssFilter = "<style>rect { filter: url(#f) }</style>";
    std::string manyRects;
    for (int i = 0; i < 20; ++i)
        manyRects += "<rect width=\"1\" height=\"1\"/>";
    // One filter of a single step used by 16 circles, to show that uses count and not just
    // definitions.
    std::string usesFilters = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><filter id=\"f\">"
                              "<feOffset dx=\"1\"/></filter>";
    for (int i = 0; i < 16; ++i)
        usesFilters += "<circle r=\"4\" filter=\"url(#f)\"/>";
    usesFilters += "</svg>";
    struct Case {
        const char* Name;
        std::string Svg;
        uint32_t W, H;
        const char* Says; // "" = loads
    } cases[] = {
        {"a few blurs", Blurred(3), 16, 16, ""},
        {"sixteen filters", Blurred(15), 16, 16, ""},
        {"chained blurs", Blurred(100), 16, 16, "more than 16 filter"},
        {"filtered elements", usesFilters, 16, 16, "more than 16 filter"},
        {"a style sheet's filter on every element", Blurred(1, cssFilter + manyRects), 16, 16, "more than 16 filter"},
        {"noise of 8 octaves", Blurred(0, "<filter id=\"n\"><feTurbulence numOctaves=\"8\"/></filter>"), 16, 16, ""},
        {"noise of 10000 octaves", Blurred(0, "<filter id=\"n\"><feTurbulence numOctaves=\"10000\"/></filter>"), 16, 16,
         "more than 16 filter"},
        // 2 filters over 4096 x 3072 at 400 %.
        {"filters over a large strip", Blurred(1), 1024, 768, "cost too much"},
        {"no filter over a large strip", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>", 1024,
         768, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = SvgSkin(c.Svg, c.W, c.H);
        if (*c.Says) {
            ExpectRefused(file, c.Says, c.Name);
            continue;
        }
        TKivSkinManager m;
        Load(m, file);
        EXPECT_EQ(m.Count(), 1);
    }
}

// The first line lists DPI levels by index, 0 for Fd100 and 2 for Fd150; each item line has ten
// fields. A line with another number of fields or a source rectangle outside the picture is
// skipped, whereas a bad value in a field refuses the whole file.
TEST(KivSkinFile, OldFormatIsAllOrNothing) {
    const fs::path dir = fs::temp_directory_path() / ("kiv_skin_old_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    plat::TBitmap32 pic(20, 10);
    pic.Clear(0xFF0000FF);
    for (int y = 0; y < 10; ++y)
        for (int x = 10; x < 20; ++x)
            pic.Pixel(x, y) = 0xFFFF0000;
    pic.SaveToFile((dir / "old.bmp").string());
    // The ofstream is a temporary that closes at the end of its statement, so the text is on disk
    // before the path is returned to the loader.
    auto write = [&](const std::string& Text) {
        std::ofstream(dir / "old.txt", std::ios::binary) << Text;
        return (dir / "old.txt").string();
    };
    TKivSkinManager m;
    Prime(m);
    m.LoadOldSkinFile(write("0,2\r\n"
                            "red|right half|10|10|1|1|True|10,0,20,10|1,1,1,1|0,0,0,0\r\n"
                            "nine|fields|10|10|1|1|True|10,0,20,10|1,1,1,1\r\n"
                            "eleven|fields|10|10|1|1|True|10,0,20,10|1,1,1,1|0,0,0,0|x\r\n"
                            "outside|the picture|10|10|1|1|0|15,0,25,10|0,0,0,0|0,0,0,0\r\n"
                            "caf\xE9|blue|10|10|1|1|0|0,0,10,10|0,0,0,0|0,0,0,0\r\n"));
    // Two of five lines remain: two have nine and eleven fields, and one reaches to x = 25 in a
    // picture 20 wide. The primed item has been replaced.
    ASSERT_EQ(m.Count(), 2);
    EXPECT_EQ(m.DPISet(), (TKivUIDPIs{Fd100, Fd150}));
    EXPECT_EQ(m.Skins(0).Name(), "red");
    EXPECT_TRUE(m.Skins(0).MultiDPI());
    EXPECT_EQ(m.Skins(0).Split().GetRect(), (TRect{1, 1, 1, 1}));
    EXPECT_EQ(m.Skins(0).Bmp().Pixel(3, 3), 0xFFFF0000u);
    EXPECT_EQ(m.Skins(1).Name(), "caf\xC3\xA9");
    EXPECT_EQ(m.Skins(1).Bmp().Pixel(3, 3), 0xFF0000FFu);

    // Each text holds one bad value: DPI index x, width ten, flag maybe, a huge Split right, and a
    // Shadow bottom of 6 on a 5 x 5 picture. In the second text a good item comes first and must
    // not be taken either.
    const std::string before = State(m);
    for (const char* bad :
         {"0,x\r\nred|a|10|10|1|1|True|10,0,20,10|1,1,1,1|0,0,0,0\r\n",
          "0\r\nred|a|10|10|1|1|True|10,0,20,10|1,1,1,1|0,0,0,0\r\nb|c|ten|10|1|1|0|0,0,5,5|0,0,0,0|0,0,0,0\r\n",
          "0\r\nb|c|10|10|1|1|maybe|0,0,5,5|0,0,0,0|0,0,0,0\r\n",
          "0\r\nb|c|10|10|1|1|0|0,0,5,5|0,0,2147483647,0|0,0,0,0\r\n",
          "0\r\nb|c|0|0|1|1|0|0,0,5,5|0,0,0,0|0,0,0,6\r\n"}) {
        EXPECT_THROW(m.LoadOldSkinFile(write(bad)), EKivSkinFile) << bad;
        EXPECT_EQ(State(m), before) << bad;
    }
    // Without its picture nothing happens.
    fs::remove(dir / "old.bmp");
    m.LoadOldSkinFile(write("0\r\n"));
    EXPECT_EQ(State(m), before);
    fs::remove_all(dir);
}

} // namespace
