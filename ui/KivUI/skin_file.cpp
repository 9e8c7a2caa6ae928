// The skin file reader and writer of TKivSkinManager (declared there).
#include "ui/KivUI/skin_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/desktop/dialogs.h"
#include "platform/rtl/encoding.h"
#include "platform/rtl/files.h"
#include "platform/rtl/strutils.h"
#include "platform/svg/svg_document.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg.h"
#include "ui/KivUI/utils.h"

namespace kiv {

namespace {

// Appended to every pass code before hashing; never stored in the file.
constexpr char kPassSalt[] = "pVc.k7Q";
// sizeof counts the closing zero, hence 7 + 1 = 8. The salt is part of each digest, so changing
// its length or its text makes the pass codes of existing skin files fail.
static_assert(sizeof(kPassSalt) == 8, "the salt is seven characters");

// Counts the header bytes after the length and the format tag: 32 for the pass, 3 x 256 for the
// texts, then 2 + 4 + 2 + 4 for Ver, Date, item count and DPI set. The first item therefore starts
// at byte 820.
constexpr uint32_t kHeaderLength = 812;
// One length byte and room for 255 characters.
constexpr size_t kTextField = 256;

// Writes the high byte first: 812 in four bytes is 00 00 03 2C. The header numbers use this order;
// bits above the given byte count are dropped.
void PutBe(std::string& Out, uint64_t V, int Bytes) {
    for (int i = Bytes - 1; i >= 0; --i)
        Out += static_cast<char>((V >> (8 * i)) & 0xFF);
}
// Writes the low byte first: 812 in four bytes is 2C 03 00 00. The multi-byte numbers of an item
// use this order, so the two writers cannot be swapped.
void PutLe(std::string& Out, uint64_t V, int Bytes) {
    for (int i = 0; i < Bytes; ++i)
        Out += static_cast<char>((V >> (8 * i)) & 0xFF);
}

// A 256-byte short string in Windows-1252; a text the code page cannot
// hold, or longer than 255 characters, is refused rather than altered.
void PutText(std::string& Out, const std::string& Text, const std::string& Field) {
    std::string ansi;
    if (!plat::Utf8ToCp1252(Text, ansi))
        throw EKivSkinFile(Field + ": \"" + Text + "\" has characters a skin file cannot hold (Windows-1252)");
    // The limit applies to the converted bytes, not to the UTF-8 input, where an accented letter
    // takes two bytes but counts as one here.
    if (ansi.size() > 255) throw EKivSkinFile(Field + " is longer than 255 characters");
    Out += static_cast<char>(ansi.size());
    Out += ansi;
    // Zeros fill the field to its fixed size: a three-letter text takes 1 + 3 + 252 bytes.
    Out.append(kTextField - 1 - ansi.size(), '\0');
}

// ANSI text read back; a UTF-8 byte-order mark says the text is UTF-8.
std::string FromAnsi(const std::string& Bytes) {
    if (Bytes.size() >= 3 && Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return plat::SanitizeUtf8(std::string_view(Bytes).substr(3));
    return plat::Cp1252ToUtf8(Bytes);
}

// The order left, top, right, bottom must match TSkinReader::Rect. A side of -1 goes out as FF FF
// FF FF, and the cast to int32_t there turns it back into -1.
void PutRect(std::string& Out, TKivUIRect& R) {
    PutLe(Out, static_cast<uint32_t>(R.Left()), 4);
    PutLe(Out, static_cast<uint32_t>(R.Top()), 4);
    PutLe(Out, static_cast<uint32_t>(R.Right()), 4);
    PutLe(Out, static_cast<uint32_t>(R.Bottom()), 4);
}

// Reads fields from a stream whose remaining size is known, so that no
// count or length is believed beyond what is there.
class TSkinReader {
public:
    // Measures from the current position to the end and returns there, so a skin may begin in the
    // middle of a stream.
    explicit TSkinReader(std::istream& S) : FStream(S) {
        const auto start = S.tellg();
        if (start >= 0 && S.seekg(0, std::ios::end)) {
            const auto end = S.tellg();
            S.seekg(start);
            if (end >= start) {
                FLeft = static_cast<int64_t>(end - start);
                return;
            }
        }
        // Not seekable: take what is there.
        S.clear();
        // The rest of the stream is drained into memory to learn its length; from then on Bytes
        // reads FCopy, not FStream.
        FCopy.str(std::string(std::istreambuf_iterator<char>(S), std::istreambuf_iterator<char>()));
        FLeft = static_cast<int64_t>(FCopy.str().size());
        FUseCopy = true;
    }

    int64_t Left() const { return FLeft; }
    int64_t Pos() const { return FPos; }
    // The text goes into the messages Bytes throws; it has to be set again for each item, or
    // errors would name the previous place.
    void SetWhere(std::string Where) { FWhere = std::move(Where); }
    const std::string& Where() const { return FWhere; }

    // All field reads end up here. N is compared with FLeft before the buffer is allocated, so a
    // huge length costs no memory. N must not be negative; LoadFromStream checks the one length it
    // takes from the file.
    std::string Bytes(int64_t N, const char* Field) {
        if (N > FLeft)
            throw EKivSkinFile("skin file ends inside " + FWhere + " (" + Field + ") at byte " +
                               std::to_string(FPos + FLeft));
        std::string s(static_cast<size_t>(N), '\0');
        std::istream& in = FUseCopy ? static_cast<std::istream&>(FCopy) : FStream;
        in.read(s.data(), N);
        // The measured size is no promise that the read succeeds, so a short read is refused as
        // well.
        if (in.gcount() != N)
            throw EKivSkinFile("skin file could not be read inside " + FWhere + " (" + Field + ") at byte " +
                               std::to_string(FPos + in.gcount()));
        // Both counters move together, so their sum stays the size found at the start; the message
        // above uses it as the end of the data.
        FPos += N;
        FLeft -= N;
        return s;
    }
    // Each byte is made unsigned before it is merged; a plain char above 0x7F could be negative
    // and would set all the higher bits.
    uint64_t Be(int N, const char* Field) {
        const std::string b = Bytes(N, Field);
        uint64_t v = 0;
        for (char c : b)
            v = v << 8 | static_cast<uint8_t>(c);
        return v;
    }
    // Starts from the last byte, the most significant one: 2C 03 00 00 gives 812.
    uint64_t Le(int N, const char* Field) {
        const std::string b = Bytes(N, Field);
        uint64_t v = 0;
        for (int i = N - 1; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
        return v;
    }
    // Takes all 256 bytes whatever the text's length, which keeps the next field aligned. The
    // length byte is read as unsigned, so it is at most 255 and stays within the field.
    std::string Text(const char* Field) {
        const std::string b = Bytes(kTextField, Field);
        return FromAnsi(b.substr(1, static_cast<uint8_t>(b[0])));
    }
    void Rect(TKivUIRect& R, const char* Field) {
        // The sides are read in separate declarators because those run in order; as arguments of
        // one call, the four reads could happen in any order.
        const int l = static_cast<int32_t>(Le(4, Field)), t = static_cast<int32_t>(Le(4, Field));
        const int r = static_cast<int32_t>(Le(4, Field)), b = static_cast<int32_t>(Le(4, Field));
        R.SetRect(l, t, r, b);
    }

private:
    std::istream& FStream;
    std::istringstream FCopy;
    bool FUseCopy = false;
    int64_t FLeft = 0;
    int64_t FPos = 0;
    std::string FWhere = "the header";
};

// The strip an item makes at 400 %.
int64_t StripWidth(uint32_t DefWidth, int StateCount, int Images) {
    // DefWidth is widened first so that the product is formed in 64 bits. Width 16 with 3 states
    // and 2 images gives 16 x 4 x 3 x 2 = 384; an image count of 0 counts as one image.
    return int64_t(DefWidth) * 4 * StateCount * std::max(Images, 1);
}

// The strip an item makes at 400 % must be a picture Kiv may allocate.
bool StripSizeOk(uint32_t DefWidth, uint32_t DefHeight, int StateCount, int Images) {
    const int64_t w = StripWidth(DefWidth, StateCount, Images);
    const int64_t h = int64_t(DefHeight) * 4;
    // A zero side makes no picture, but the other side still counts.
    if (w > KivMaxPictureSide || h > KivMaxPictureSide) return false;
    // With both sides within the limit, the area still has to pass, except where a zero side means
    // there is no picture.
    return w == 0 || h == 0 || KivPictureSizeOk(w, h);
}

// Width and height of a BMP file's picture; false when the bytes hold none.
bool BmpSize(const std::string& Bmp, int64_t& W, int64_t& H) {
    // The height field occupies bytes 22 to 25, so 26 bytes are the least that can be read here.
    if (Bmp.size() < 26 || Bmp[0] != 'B' || Bmp[1] != 'M') return false;
    auto get32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(Bmp[at + static_cast<size_t>(i)]);
        return static_cast<int32_t>(v);
    };
    W = get32(18);
    H = get32(22);
    // A BMP with a negative height stores its rows from top to bottom; its size is the absolute
    // value. In 64 bits even the lowest 32-bit number can be negated.
    if (H < 0) H = -H;
    return true;
}

// Split and shadow sides are coordinates and widths inside one frame of the
// picture at 96 dpi; -1 is the "not set" value of a side. Anything further
// out would only overflow the slicing arithmetic.
void CheckMargins(TKivUIRect& R, int64_t W, int64_t H, const std::string& What) {
    // Both ends are allowed: in a frame 16 wide, -1 to 16 pass and 17 does not.
    auto inside = [](int64_t V, int64_t Limit) { return V >= -1 && V <= Limit; };
    if (inside(R.Left(), W) && inside(R.Right(), W) && inside(R.Top(), H) && inside(R.Bottom(), H)) return;
    throw EKivSkinFile(What + " (" + R.GetStrRect() + ") lies outside its " + std::to_string(W) + " x " +
                       std::to_string(H) + " picture");
}

// The frame the margins of an item refer to: DefWidth x DefHeight, or the
// size of its bitmap for a side that is 0.
void CheckItemMargins(TKivSkinItem& Item, const std::string& Bmp, const std::string& What) {
    int64_t w = Item.DefWidth(), h = Item.DefHeight();
    int64_t bw = 0, bh = 0;
    // Only a side that is 0 is taken from the bitmap: 0 x 20 with a 48 x 20 bitmap gives 48 x 20.
    // If there is no bitmap to measure, the side stays 0 and its margins may only be -1 or 0.
    if ((w == 0 || h == 0) && BmpSize(Bmp, bw, bh)) {
        if (w == 0) w = bw;
        if (h == 0) h = bh;
    }
    CheckMargins(Item.Split(), w, h, What + ": Split");
    CheckMargins(Item.Shadow(), w, h, What + ": Shadow");
}

// An SVG item renders when the skin loads and again at every factor: its
// filters, which cost per pixel of their area, are bounded.
void CheckSvgCost(TKivSkinItem& Item, int Docs, const std::string& What) {
    int filters = 0;
    // Counting stops as soon as the limit is passed, so the remaining documents are not even
    // parsed.
    for (int d = 0; d < Item.SvgData().SvgCount() && filters <= KivSkinMaxSvgFilters; ++d) {
        plat::TSvgDocument doc;
        try {
            doc.LoadFromText(Item.SvgData().Svgs(d));
        } catch (const std::exception&) {
            continue; // renders nothing
        }
        // The count is given what is left of the limit, which the loop condition keeps from being
        // negative.
        filters += doc.FilterCount(KivSkinMaxSvgFilters - filters);
    }
    if (filters > KivSkinMaxSvgFilters)
        throw EKivSkinFile(What + ": its SVG has more than " + std::to_string(KivSkinMaxSvgFilters) +
                           " filter primitives and filtered elements");
    // Uses the larger of ImgCount and Docs, as the size check in LoadFromStream does. That check
    // has to come first, as it bounds the area multiplied below. A strip 384 wide with DefHeight
    // 16 has 384 x 64 = 24576 pixels, and two filters count it twice.
    const int64_t area = StripWidth(Item.DefWidth(), Item.StateCount(), std::max<int>(Item.ImgCount(), Docs)) *
                         int64_t(Item.DefHeight()) * 4;
    if (filters * area > KivSkinMaxSvgFilterArea)
        throw EKivSkinFile(What + ": its SVG's " + std::to_string(filters) + " filters over a strip of " +
                           std::to_string(area) + " pixels at 400 % would cost too much to render");
}

// Only A is lowered, so B must be passed in lower case.
bool SameText(const std::string& A, const char* B) {
    std::string a = A;
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
    return a == B;
}

// Zero bytes are trimmed along with blanks and control characters, so a pass field of 32 zeros
// becomes empty. The unsigned cast keeps bytes from 0x80 up, which belong to UTF-8 letters.
std::string Trimmed(const std::string& S) {
    size_t a = 0, b = S.size();
    while (a < b && static_cast<uint8_t>(S[a]) <= ' ')
        ++a;
    while (b > a && static_cast<uint8_t>(S[b - 1]) <= ' ')
        --b;
    return S.substr(a, b - a);
}

} // namespace

// Saving and checking both go through here, so a change makes the digests already stored in files
// useless.
std::string KivSkinPassDigest(const std::string& PassCode) {
    return GetStrMD5(PassCode + kPassSalt);
}

// Cuts or zero-fills to exactly 32 bytes, because SaveToStream writes the field without a length
// and a different size would shift all that follows.
void TKivSkinHeader::SetPass(const std::string& Value) {
    FPass = Value.substr(0, 32);
    FPass.resize(32, '\0');
}

// The format tag is left as it is. A count of 0 also makes IsSkinVaild false, even if items are
// still held.
void TKivSkinHeader::ResetHeader() {
    FPass = std::string(32, '\0');
    FAuthor = "Kiv";
    FName = "Kiv Skin";
    FDesc = "Default Skin";
    FVer = 100;
    FDate = 0;
    FCount = 0;
}

void TKivSkinHeader::AssignHeader(const TKivSkinHeader& Source) {
    FSkinFormat = Source.FSkinFormat;
    FPass = Source.FPass;
    FAuthor = Source.FAuthor;
    FName = Source.FName;
    FDesc = Source.FDesc;
    FVer = Source.FVer;
    FDate = Source.FDate;
    FCount = Source.FCount;
}

// Besides holding items, the manager must agree with the header's count, which drops to 0 when a
// pass code is refused.
bool TKivSkinManager::IsSkinVaild() const {
    return Count() > 0 && Count() == FSkinInfo->Count();
}

// Appends one item in the field order LoadFromStream reads; the two must change together. All but
// the packed data has a fixed size of 565 bytes.
void TKivSkinItem::WriteToSkinStream(std::string& Out) {
    const std::string item = "item \"" + FName + "\"";
    PutText(Out, FName, item + " Name");
    PutText(Out, FComment, item + " Comment");
    Out += static_cast<char>(FStateCount);
    Out += static_cast<char>(FImgCount);
    PutRect(Out, FSplit);
    PutRect(Out, FShadow);
    PutLe(Out, FDefWidth, 4);
    PutLe(Out, FDefHeight, 4);
    Out += static_cast<char>(FMultiDPI ? 1 : 0);
    Out += static_cast<char>(FAlpha);
    std::string data;
    if (IsSvg()) {
        // A count the byte cannot hold would read back as a bitmap item.
        if (FSvgData.SvgCount() > 255) throw EKivSkinFile(item + " has more than 255 SVG documents");
        std::string ansi;
        if (!plat::Utf8ToCp1252(FSvgData.Svg(), ansi))
            throw EKivSkinFile(item + ": its SVG text has characters a skin file cannot hold (Windows-1252)");
        Out += static_cast<char>(FSvgData.SvgCount());
        // SVG text is packed afresh at each save, while a bitmap's packed bytes are kept.
        data = CompressMemoryStream(ansi);
    } else {
        // A document count of zero is what tells the loader that the data is a bitmap.
        Out += '\0';
        // The bitmap is packed only if no packed bytes are held. They are then kept, so the next
        // save can reuse them, and a loaded bitmap is written back with the bytes it came with.
        if (!FBmp.Empty() && FBmpData.Data().empty()) {
            std::ostringstream bmp;
            FBmp.SaveToStream(bmp);
            SetBmpData(CompressMemoryStream(bmp.str()));
        }
        data = FBmpData.Data();
    }
    // The length is written even when there is no data; the loader takes 0 as an item without a
    // picture.
    PutLe(Out, data.size(), 8);
    Out += data;
}

void TKivSkinManager::SaveToStream(std::ostream& Stream, const std::string& passcode) {
    // The count field has two bytes; one item more would be stored as 0.
    if (Count() > 0xFFFF) throw EKivSkinFile("a skin file holds at most 65535 items, not " + std::to_string(Count()));
    // An empty passcode does not remove the protection: the digest already in the header is
    // written again.
    const std::string pass = passcode.empty() ? FSkinInfo->Pass() : KivSkinPassDigest(passcode);
    std::string out;
    PutBe(out, kHeaderLength, 4);
    out += FSkinInfo->SkinFormat().substr(0, 4);
    // Brings the length and the tag to 4 + 4 bytes, filling up a shorter tag with zeros.
    out.resize(8, '\0');
    out += pass;
    PutText(out, FSkinInfo->Name(), "skin Name");
    PutText(out, FSkinInfo->Author(), "skin Author");
    PutText(out, FSkinInfo->Desc(), "skin Desc");
    PutBe(out, FSkinInfo->Ver(), 2);
    PutBe(out, FSkinInfo->Date(), 4);
    PutBe(out, static_cast<uint16_t>(Count()), 2);
    // Nine bits of the DPI set are kept, and the loader applies the same mask.
    PutBe(out, FDPISet.Bits() & 0x1FF, 4);
    for (auto& item : FSkins)
        item->WriteToSkinStream(out);
    // Nothing is written, and the header is kept, unless the whole skin could be.
    Stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!Stream) throw EKivSkinFile("the skin file could not be written");
    // The header learns the new digest and count only after the write has succeeded.
    FSkinInfo->SetPass(pass);
    FSkinInfo->SetCount(static_cast<uint16_t>(Count()));
    // Moves the write position back to the start of the stream.
    Stream.seekp(0);
}

void TKivSkinManager::SaveSkinFile(const std::string& sf, const std::string& passcode) {
    std::filesystem::path path(sf);
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // The comparison ignores case, so "a.KKN" keeps its name, while "a.bmp" and "a" both become
    // "a.kkn".
    if (ext != ".kkn") path.replace_extension(".kkn");
    // The skin is built in memory first, so an item that cannot be saved throws before the disk is
    // touched.
    std::ostringstream bytes;
    SaveToStream(bytes, passcode);
    // A failed write leaves the old file as it was.
    if (!plat::WriteFileAtomic(path.string(), bytes.str()))
        throw EKivSkinFile("cannot write the skin file " + path.string());
}

void TKivSkinManager::LoadSkinFile(const std::string& sf, const std::string& passcode) {
    // Binary mode matters: translated line ends would change the data and put the lengths out of
    // step.
    std::ifstream file(sf, std::ios::binary);
    if (!file) throw EKivSkinFile("cannot open the skin file " + sf);
    LoadFromStream(file, passcode);
}

// Uses the code given to the load or, if that is empty, asks the handler or else shows the dialog.
// A cancelled dialog leaves an empty code, which is hashed and compared like any other. The answer
// stays local and is not put into FPassCode.
bool TKivSkinManager::PassCodeAccepted(const std::string& Stored) {
    std::string code = FPassCode;
    if (code.empty()) {
        if (OnSkinPassCode) {
            OnSkinPassCode(this, code);
        } else if (plat::DesktopDialogs().PromptMasked(plat::TDesktopParent{}, "Load KivUI Skin", "PassCode:", code) !=
                   plat::TDialogResult::Ok) {
            code.clear();
        }
    }
    return KivSkinPassDigest(code) == Stored;
}

// Header, DPI set and items are read into locals and replace the manager's own in the last three
// statements. An exception on the way leaves the old skin in place, though FPassCode has already
// changed by the time items are read.
void TKivSkinManager::LoadFromStream(std::istream& Stream, const std::string& passcode) {
    TSkinReader in(Stream);
    TKivSkinHeader header(this);
    in.Be(4, "header length");
    std::string tag = in.Bytes(4, "format tag");
    const std::string digest = in.Bytes(32, "pass code");
    header.SetName(in.Text("Name"));
    header.SetAuthor(in.Text("Author"));
    header.SetDesc(in.Text("Desc"));
    header.SetVer(static_cast<uint16_t>(in.Be(2, "Ver")));
    header.SetDate(static_cast<uint32_t>(in.Be(4, "Date")));
    const int count = static_cast<int>(in.Be(2, "item count"));
    const auto dpi = TKivUIDPIs::FromBits(static_cast<uint32_t>(in.Be(4, "DPI set")) & 0x1FF);
    header.SetPass(digest);
    header.SetCount(static_cast<uint16_t>(count));

    // A field of zeros or blanks trims to nothing, which means that no pass code is needed.
    const std::string stored = Trimmed(digest);
    // Has to be set before PassCodeAccepted, which reads it.
    FPassCode = passcode;
    if (!stored.empty() && !PassCodeAccepted(stored)) {
        // "Skin PassCode Wrong" belongs to the designer; at run time nothing is shown.
        if (OnSkinPassError) OnSkinPassError(this);
        // The kept items were laid out for the kept DPI set: both stay.
        FSkinInfo->ResetHeader();
        return;
    }

    std::vector<std::unique_ptr<TKivSkinItem>> items;
    // The count comes from the file, so the reservation is limited by what could fit at 565 bytes
    // per item: a count of 65535 with 5650 bytes left reserves 11 places.
    items.reserve(static_cast<size_t>(std::min<int64_t>(count, in.Left() / 565 + 1)));
    for (int i = 0; i < count; ++i) {
        const std::string no = std::to_string(i + 1);
        in.SetWhere("item " + no + " of " + std::to_string(count));
        auto item = std::make_unique<TKivSkinItem>(this, i);
        item->FName = in.Text("Name");
        item->FComment = in.Text("Comment");
        item->FStateCount = static_cast<uint8_t>(in.Be(1, "StateCount"));
        item->FImgCount = static_cast<uint8_t>(in.Be(1, "ImgCount"));
        in.Rect(item->FSplit, "Split");
        in.Rect(item->FShadow, "Shadow");
        item->FDefWidth = static_cast<uint32_t>(in.Le(4, "DefWidth"));
        item->FDefHeight = static_cast<uint32_t>(in.Le(4, "DefHeight"));
        item->FMultiDPI = in.Be(1, "MultiDPI") != 0;
        item->FAlpha = static_cast<uint8_t>(in.Be(1, "Alpha"));
        const int docs = static_cast<int>(in.Be(1, "SVG count"));
        // Noted before the length is read, so messages point at the length field; the data starts
        // eight bytes later.
        const int64_t at = in.Pos();
        const auto length = static_cast<int64_t>(in.Le(8, "data length"));
        // The larger of the two counts is used because either may set the number of images in the
        // strip.
        if (!StripSizeOk(item->FDefWidth, item->FDefHeight, item->FStateCount, std::max<int>(item->FImgCount, docs)))
            throw EKivSkinFile("item " + no + ": DefWidth " + std::to_string(item->FDefWidth) + " x DefHeight " +
                               std::to_string(item->FDefHeight) + " makes a strip larger than a picture may be");
        // A stored length with its top bit set turns negative in the cast, eight FF bytes becoming
        // -1. It would pass both upper limits below, so it is caught first.
        if (length < 0)
            throw EKivSkinFile("item " + no + ": data length " + std::to_string(length) + " at byte " +
                               std::to_string(at) + " is negative");
        if (length > in.Left())
            throw EKivSkinFile("item " + no + ": data length exceeds the file (" + std::to_string(length) +
                               " bytes at byte " + std::to_string(at) + ", " + std::to_string(in.Left()) + " left)");
        if (length > KivSkinMaxData)
            throw EKivSkinFile("item " + no + ": data length " + std::to_string(length) + " exceeds 64 MiB");
        // Without data the margins are still checked, here against DefWidth and DefHeight alone.
        if (length == 0) {
            CheckItemMargins(*item, "", "item " + no);
            items.push_back(std::move(item));
            continue;
        }
        const std::string packed = in.Bytes(length, "data");
        std::string plain;
        if (packed.size() < 4 || !DecompressPacked(packed, plain))
            throw EKivSkinFile("item " + no + ": data at byte " + std::to_string(at + 8) +
                               " does not inflate to its stated length (at most 64 MiB)");
        // For SVG the inflated bytes are text, so an empty string is passed and they are not
        // searched for a BMP header.
        CheckItemMargins(*item, docs != 0 ? std::string() : plain, "item " + no);
        if (docs != 0) {
            item->FSvgData.SetSvgSource(FromAnsi(plain));
            // The cost is checked before RenderSvg, which would otherwise already have spent the
            // time.
            CheckSvgCost(*item, docs, "item " + no);
            if (item->FSvgData.SvgCount() > 0) item->RenderSvg(FDFactor);
        } else {
            // The inflated copy served only for the checks; the item keeps the packed bytes.
            item->SetBmpData(packed);
        }
        items.push_back(std::move(item));
    }

    // From here the new skin replaces the old one, after every item has passed its checks.
    FSkins = std::move(items);
    FDPISet = dpi;
    FSkinInfo->AssignHeader(header);
}

// Reads a text file and the .bmp of the same name next to it. The first line lists DPI levels;
// each later line with ten fields separated by | describes an item cut from the picture. If either
// file is absent, it returns quietly and the current skin stays.
void TKivSkinManager::LoadOldSkinFile(const std::string& sf) {
    std::filesystem::path picturePath(sf);
    picturePath.replace_extension(".bmp");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(sf, ec) || !std::filesystem::is_regular_file(picturePath, ec)) return;

    TBitmap32 picture;
    try {
        picture.LoadFromFile(picturePath.string());
    } catch (const std::exception& e) {
        throw EKivSkinFile("old skin file: cannot read the picture " + picturePath.string() + ": " + e.what());
    }
    std::ifstream file(sf, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string text;
    // FF FE is the byte-order mark of little-endian UTF-16; other text is taken as Windows-1252 or
    // marked UTF-8.
    if (raw.size() >= 2 && raw.compare(0, 2, "\xFF\xFE") == 0)
        text = plat::Utf16LeToUtf8(std::string_view(raw).substr(2));
    else
        text = FromAnsi(raw);
    std::vector<std::string> lines;
    std::istringstream ls(text);
    for (std::string line; std::getline(ls, line);) {
        // getline cuts only at the line feed, so the carriage return of a Windows line end has to
        // be removed, or it would stick to the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (lines.empty()) throw EKivSkinFile("old skin file: no DPI line");

    auto integer = [&](const std::string& s, size_t Line, const char* Field) {
        int v = 0;
        if (!plat::TryStrToInt(Trimmed(s), v))
            throw EKivSkinFile("old skin file: line " + std::to_string(Line) + ": " + Field + " \"" + s +
                               "\" is not an integer");
        return v;
    };
    TKivUIDPIs dpi;
    {
        std::istringstream entries(lines[0]);
        for (std::string e; std::getline(entries, e, ',');) {
            // Only the low byte counts, so -1 becomes 255. Levels above Fd400 are skipped rather
            // than refused, but text that is no integer throws.
            const int ordinal = integer(e, 1, "DPI level") & 0xFF;
            if (ordinal <= Fd400) dpi.Include(static_cast<TKivUIDPI>(ordinal));
        }
    }

    std::vector<std::unique_ptr<TKivSkinItem>> items;
    for (size_t n = 1; n < lines.size(); ++n) {
        std::vector<std::string> f;
        std::istringstream fs(lines[n]);
        for (std::string part; std::getline(fs, part, '|');)
            f.push_back(part);
        // getline yields no empty part after a final separator: "a|b|" gives two parts, and this
        // adds the third.
        if (!lines[n].empty() && lines[n].back() == '|') f.emplace_back();
        // Blank lines and lines with another number of fields are passed over without an error.
        if (f.size() != 10) continue;
        const size_t line = n + 1;
        const int w = integer(f[2], line, "DefWidth"), h = integer(f[3], line, "DefHeight");
        const int imgs = integer(f[4], line, "ImgCount"), states = integer(f[5], line, "StateCount");
        bool multi = false;
        const std::string b = Trimmed(f[6]);
        int bv = 0;
        if (SameText(b, "true"))
            multi = true;
        else if (SameText(b, "false"))
            multi = false;
        else if (plat::TryStrToInt(b, bv))
            multi = bv != 0;
        else
            throw EKivSkinFile("old skin file: line " + std::to_string(line) + ": MultiDPI \"" + f[6] +
                               "\" is not a Boolean");
        TKivUIRect rc, split, shadow;
        const char* names[] = {"picture rectangle", "Split", "Shadow"};
        // The same k picks the name, the target and the field, so both arrays must keep the order
        // of fields 7 to 9.
        TKivUIRect* rects[] = {&rc, &split, &shadow};
        for (int k = 0; k < 3; ++k) {
            try {
                rects[k]->GetRectByStr(Trimmed(f[7 + k]));
            } catch (const std::exception&) {
                throw EKivSkinFile("old skin file: line " + std::to_string(line) + ": " + names[k] + " \"" + f[7 + k] +
                                   "\" is not a rectangle");
            }
        }
        // Negative sizes are refused before the casts, where -1 would turn into 4294967295. The
        // counts stop at 255 because the item keeps each in one byte.
        if (w < 0 || h < 0 || imgs < 0 || imgs > 255 || states < 0 || states > 255 ||
            !StripSizeOk(static_cast<uint32_t>(w), static_cast<uint32_t>(h), states, imgs))
            throw EKivSkinFile("old skin file: line " + std::to_string(line) + ": sizes or counts out of range");
        // A rectangle with no picture inside it gives no item.
        if (rc.Width() <= 0 || rc.Height() <= 0 || rc.Left() < 0 || rc.Top() < 0 || rc.Right() > picture.Width() ||
            rc.Bottom() > picture.Height())
            continue;
        // The index follows the items kept, not the line number, so skipped lines leave no gaps.
        auto item = std::make_unique<TKivSkinItem>(this, static_cast<int>(items.size()));
        item->SetName(f[0]);
        item->SetComment(f[1]);
        item->FDefWidth = static_cast<uint32_t>(w);
        item->FDefHeight = static_cast<uint32_t>(h);
        item->FImgCount = static_cast<uint8_t>(imgs);
        item->FStateCount = static_cast<uint8_t>(states);
        item->FMultiDPI = multi;
        item->FSplit.SetRect(split.GetRect());
        item->FShadow.SetRect(shadow.GetRect());
        // A size of 0 falls back to that of the picture rectangle, the part this item will hold.
        CheckMargins(item->FSplit, w ? w : rc.Width(), h ? h : rc.Height(),
                     "old skin file: line " + std::to_string(line) + ": Split");
        CheckMargins(item->FShadow, w ? w : rc.Width(), h ? h : rc.Height(),
                     "old skin file: line " + std::to_string(line) + ": Shadow");
        TBitmap32 part(rc.Width(), rc.Height());
        part.Clear(0);
        // The copy needs no bounds check, since rectangles reaching outside the picture were
        // skipped above.
        for (int y = 0; y < rc.Height(); ++y)
            for (int x = 0; x < rc.Width(); ++x)
                part.Pixel(x, y) = picture.Pixel(rc.Left() + x, rc.Top() + y);
        item->SetBmp(part);
        items.push_back(std::move(item));
    }
    // Reached only when all lines were read, so a bad line leaves the previous items and DPI set
    // in place.
    FSkins = std::move(items);
    FDPISet = dpi;
}

} // namespace kiv
