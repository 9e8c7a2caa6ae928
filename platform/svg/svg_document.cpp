/*
 * Keeps an SVG both as a libxml2 tree, which answers queries and takes edits, and as a librsvg
 * handle, which measures and draws. An edit changes the tree and marks the handle stale; the next
 * measuring or drawing call serialises the tree and builds a new handle. Drawing goes through a
 * cairo image surface, whose pixels are converted to straight alpha in the target bitmap. The
 * animation timer advances document clocks from a worker thread or the UI queue, and shares its
 * state with both through a shared_ptr and one mutex.
 */
#include "platform/svg/svg_document.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/main_thread.h"

namespace plat {

namespace {

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ParserFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
// unique_ptr skips its deleter for null, which matters here because g_object_unref does not accept
// null.
struct HandleFree {
    void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using HandlePtr = std::unique_ptr<RsvgHandle, HandleFree>;

const char* Str(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}
// The result points into s and is valid only as long as s; a temporary argument lasts until the
// end of the full expression.
const xmlChar* X(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

// Cuts blanks and line ends from the back only, since libxml2 ends its messages with a newline.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Returns a well-formed tree whose root is an svg element, or throws. The parser context lives to
// the end of the function because the error text is read from it.
DocPtr ParseXml(const std::string& Text) {
    std::unique_ptr<xmlParserCtxt, ParserFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) throw Exception("Out of memory");
    // No network, no entity substitution: a document cannot reach outside.
    DocPtr doc(xmlCtxtReadMemory(ctxt.get(), Text.data(), static_cast<int>(Text.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc || !ctxt->wellFormed) {
        const xmlError* err = xmlCtxtGetLastError(ctxt.get());
        throw Exception("Invalid SVG document" + (err && err->message ? ": " + Trimmed(err->message) : std::string()));
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    // The name is compared without its namespace, so a root written svg:svg with a declared prefix
    // passes too.
    if (!root || std::strcmp(Str(root->name), "svg") != 0) throw Exception("Invalid SVG document: no svg element");
    return doc;
}

// Returns null on failure instead of throwing; Error may be null when the caller does not need the
// reason.
HandlePtr MakeHandle(const void* Data, size_t Size, std::string* Error) {
    GError* error = nullptr;
    HandlePtr handle(rsvg_handle_new_from_data(static_cast<const guint8*>(Data), Size, &error));
    if (!handle) {
        if (Error) *Error = error && error->message ? error->message : "unknown error";
        // The caller owns a GError, so it is freed once its message has been copied.
        if (error) g_error_free(error);
        return nullptr;
    }
    // 96 dpi matches the factors in LengthPx, so that one inch is 96 pixels in drawing and
    // measuring alike.
    rsvg_handle_set_dpi(handle.get(), 96);
    return handle;
}

// Searches Node, its following siblings and their descendants in document order; with duplicate
// ids the first one wins.
xmlNode* FindById(xmlNode* Node, const std::string& Id) {
    for (xmlNode* n = Node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        xmlChar* v = xmlGetProp(n, BAD_CAST "id");
        const bool hit = v && Id == Str(v);
        // xmlGetProp returns a copy that the caller frees, so it is released before either return.
        xmlFree(v);
        if (hit) return n;
        if (xmlNode* found = FindById(n->children, Id)) return found;
    }
    return nullptr;
}

bool Contains(const xmlChar* Text, const char* Word) {
    return Text && std::strstr(Str(Text), Word) != nullptr;
}

// Looks for SMIL elements and for the word "animation" in style sheets and style attributes. CSS
// is searched as plain text, so a mention in a CSS comment counts too.
bool Animated(xmlNode* Node) {
    static const char* const smil[] = {"animate", "animateTransform", "animateMotion", "animateColor", "set"};
    for (xmlNode* n = Node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        for (const char* name : smil)
            if (std::strcmp(Str(n->name), name) == 0) return true;
        if (std::strcmp(Str(n->name), "style") == 0) {
            xmlChar* css = xmlNodeGetContent(n);
            const bool css3 = Contains(css, "@keyframes") || Contains(css, "animation");
            xmlFree(css);
            if (css3) return true;
        }
        xmlChar* style = xmlGetProp(n, BAD_CAST "style");
        const bool inline3 = Contains(style, "animation");
        xmlFree(style);
        if (inline3 || Animated(n->children)) return true;
    }
    return false;
}

// Tells whether a style element mentions "filter". Selectors are not resolved, so the caller then
// has to count each element as filtered.
bool StyleSheetFilters(xmlNode* Node) {
    for (xmlNode* n = Node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (std::strcmp(Str(n->name), "style") == 0) {
            xmlChar* css = xmlNodeGetContent(n);
            const bool filters = Contains(css, "filter");
            xmlFree(css);
            if (filters) return true;
        }
        if (StyleSheetFilters(n->children)) return true;
    }
    return false;
}

// Noise costs per octave: it counts as that many filters (at least 1).
int Octaves(xmlNode* Node, int Limit) {
    xmlChar* v = xmlGetProp(Node, BAD_CAST "numOctaves");
    const long n = v ? std::strtol(Str(v), nullptr, 10) : 1;
    xmlFree(v);
    // Limit + 1 is already enough to pass the limit, so with Limit 50 a value of 1000000 counts as
    // 51; a missing or unreadable number counts as 1. Limit is at least 0 here, as CountFilters
    // stops at once for a negative one.
    return static_cast<int>(std::clamp<long>(n, 1, Limit + 1L));
}

// Walks entity references too: their content is drawn like any other.
void CountFilters(xmlNode* Node, bool Every, int Limit, int& Count) {
    // Stops as soon as Count exceeds Limit, which saves walking the rest of a document that is
    // already over it.
    for (xmlNode* n = Node; n && Count <= Limit; n = n->next) {
        if (n->type == XML_ENTITY_REF_NODE) {
            // A reference node's child is the entity declaration, and the parsed content hangs
            // below that. The content is counted again for each reference to it.
            if (n->children && n->children->type == XML_ENTITY_DECL)
                CountFilters(n->children->children, Every, Limit, Count);
            continue;
        }
        if (n->type != XML_ELEMENT_NODE) continue;
        // Both filter primitives and the elements that use a filter count: one feGaussianBlur
        // applied to two shapes gives 3.
        bool counts = Every || std::strncmp(Str(n->name), "fe", 2) == 0 || xmlHasProp(n, BAD_CAST "filter");
        if (!counts) {
            xmlChar* style = xmlGetProp(n, BAD_CAST "style");
            counts = Contains(style, "filter");
            xmlFree(style);
        }
        if (counts) Count += std::strcmp(Str(n->name), "feTurbulence") == 0 ? Octaves(n, Limit) : 1;
        CountFilters(n->children, Every, Limit, Count);
    }
}

// Converts a length to pixels at 96 dpi: 72 pt, 2.54 cm and 6 pc are each 96. Percentages come as
// fractions, so 50% is 0.5 times Reference. Em and ex assume a 12-pixel font.
double LengthPx(const RsvgLength& L, double Reference) {
    switch (L.unit) {
    case RSVG_UNIT_PERCENT: return L.length * Reference;
    case RSVG_UNIT_EM: return L.length * 12;
    case RSVG_UNIT_EX: return L.length * 6;
    case RSVG_UNIT_IN: return L.length * 96;
    case RSVG_UNIT_CM: return L.length * 96 / 2.54;
    case RSVG_UNIT_MM: return L.length * 96 / 25.4;
    case RSVG_UNIT_PT: return L.length * 96 / 72;
    case RSVG_UNIT_PC: return L.length * 96 / 6;
    default: return L.length;
    }
}

} // namespace

struct TSvgDocument::Impl {
    DocPtr Doc;
    // The text as loaded; SetAttribute changes the tree but not this.
    std::string Source;
    mutable HandlePtr Handle; // made again after an edit
    mutable bool Stale = false;
    bool HasAnimations = false;
    uint32_t Time = 0;
    std::string Element; // rendered alone when not empty
    // Not owned, and kept when the document is cleared or loaded again.
    std::vector<ISvgRootObserver*> Observers;

    // Returns the handle for the present tree, rebuilding it first if an edit made it stale. It
    // may replace the cached handle although it is const, so a pointer from an earlier call must
    // not be kept across an edit. Null means an empty document or a failed rebuild.
    RsvgHandle* Current() const {
        if (Stale && Doc) {
            xmlChar* buf = nullptr;
            int size = 0;
            xmlDocDumpMemory(Doc.get(), &buf, &size);
            Handle = buf ? MakeHandle(buf, static_cast<size_t>(size), nullptr) : nullptr;
            xmlFree(buf);
            // Cleared even when the rebuild failed, so it is not tried again until the next edit.
            Stale = false;
        }
        return Handle.get();
    }
};

TSvgDocument::TSvgDocument() : FImpl(std::make_unique<Impl>()) {}
TSvgDocument::~TSvgDocument() = default;

// Observers stay registered and are not told.
void TSvgDocument::Clear() {
    FImpl->Doc.reset();
    FImpl->Source.clear();
    FImpl->Handle.reset();
    FImpl->Stale = false;
    FImpl->HasAnimations = false;
    FImpl->Time = 0;
    FImpl->Element.clear();
}

bool TSvgDocument::SelectElement(const std::string& ElementId) {
    // A refused id leaves the earlier selection in place. An empty one is refused as well, so it
    // takes Clear or a new load to go back to the whole document.
    if (ElementId.empty() || !HasElement(ElementId)) return false;
    FImpl->Element = ElementId;
    return true;
}

const std::string& TSvgDocument::SelectedElement() const {
    return FImpl->Element;
}

bool TSvgDocument::IsEmpty() const {
    return !FImpl->Doc;
}

const std::string& TSvgDocument::Source() const {
    return FImpl->Source;
}

// Blank text empties the document. Other text is parsed completely into locals before a member
// changes, so an exception leaves the former document as it was.
void TSvgDocument::LoadFromText(const std::string& Text) {
    if (Text.find_first_not_of(" \t\r\n") == std::string::npos) {
        Clear();
        return;
    }
    DocPtr doc = ParseXml(Text);
    std::string error;
    HandlePtr handle = MakeHandle(Text.data(), Text.size(), &error);
    if (!handle) throw Exception("Invalid SVG document: " + Trimmed(error));
    // Determined at load only; later attribute edits do not change it.
    FImpl->HasAnimations = Animated(xmlDocGetRootElement(doc.get()));
    FImpl->Doc = std::move(doc);
    FImpl->Source = Text;
    FImpl->Handle = std::move(handle);
    FImpl->Stale = false;
    FImpl->Time = 0;
    FImpl->Element.clear();
}

void TSvgDocument::LoadFromStream(std::istream& Stream) {
    std::string text((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
    LoadFromText(text);
}

void TSvgDocument::LoadFromFile(const std::string& FileName) {
    // Binary mode hands the bytes to the parser unchanged.
    std::ifstream f(FileName, std::ios::binary);
    if (!f) throw Exception("Cannot open file \"" + FileName + "\"");
    LoadFromStream(f);
}

// Returns a size at origin 0,0, or an empty rectangle when there is no handle or the selected
// element cannot be measured. Reference serves only to resolve percentages.
TFloatRect TSvgDocument::IntrinsicSize(const TFloatRect& Reference) const {
    RsvgHandle* handle = FImpl->Current();
    if (!handle) return {};
    gboolean hasW = FALSE, hasH = FALSE, hasVb = FALSE;
    RsvgLength w{}, h{};
    RsvgRectangle vb{};
    if (!FImpl->Element.empty()) {
        // librsvg expects an element id in the form of a fragment, with a leading "#".
        const std::string id = "#" + FImpl->Element;
        RsvgRectangle ink{}, logical{};
        GError* error = nullptr;
        if (!rsvg_handle_get_geometry_for_element(handle, id.c_str(), &ink, &logical, &error)) {
            if (error) g_error_free(error);
            return {};
        }
        // A selected element has no declared size, so the area it paints is used.
        return {0, 0, static_cast<float>(std::max(0.0, ink.width)), static_cast<float>(std::max(0.0, ink.height))};
    }
    rsvg_handle_get_intrinsic_dimensions(handle, &hasW, &w, &hasH, &h, &hasVb, &vb);
    double width = hasW ? LengthPx(w, Reference.Width()) : 0;
    double height = hasH ? LengthPx(h, Reference.Height()) : 0;
    // Each axis falls back to the view box by itself. With a zero Reference, width 200, no height
    // and a view box of 100 by 50 give 200 by 50.
    if (width <= 0 && hasVb) width = vb.width;
    if (height <= 0 && hasVb) height = vb.height;
    return {0, 0, static_cast<float>(std::max(0.0, width)), static_cast<float>(std::max(0.0, height))};
}

bool TSvgDocument::HasAnimations() const {
    return FImpl->Doc && FImpl->HasAnimations;
}
uint32_t TSvgDocument::AnimationTime() const {
    return FImpl->Time;
}
void TSvgDocument::SetAnimationTime(uint32_t Value) {
    // Only the number is stored; the handle is not made stale, and Render does not read the time.
    FImpl->Time = Value;
}

// Counting ends once Limit is passed, so a result above Limit means "too many" and is not an exact
// total.
int TSvgDocument::FilterCount(int Limit) const {
    if (!FImpl->Doc) return 0;
    xmlNode* root = xmlDocGetRootElement(FImpl->Doc.get());
    int count = 0;
    CountFilters(root, StyleSheetFilters(root), Limit, count);
    return count;
}

bool TSvgDocument::HasElement(const std::string& ElementId) const {
    return FImpl->Doc && FindById(xmlDocGetRootElement(FImpl->Doc.get()), ElementId);
}

// An empty document, an unknown element, a missing attribute and an empty value all give an empty
// string.
std::string TSvgDocument::GetAttribute(const std::string& ElementId, const std::string& Attribute) const {
    if (!FImpl->Doc) return {};
    xmlNode* node = FindById(xmlDocGetRootElement(FImpl->Doc.get()), ElementId);
    if (!node) return {};
    xmlChar* v = xmlGetProp(node, X(Attribute));
    std::string result = v ? Str(v) : "";
    xmlFree(v);
    return result;
}

bool TSvgDocument::SetAttribute(const std::string& ElementId, const std::string& Attribute, const std::string& Value) {
    if (!FImpl->Doc || Attribute.empty()) return false;
    xmlNode* node = FindById(xmlDocGetRootElement(FImpl->Doc.get()), ElementId);
    if (!node) return false;
    // A prefixed name ("xlink:href") must reach the attribute in its namespace,
    // or the element would carry the name twice.
    const size_t colon = Attribute.find(':');
    xmlNs* ns = nullptr;
    // The prefix is looked up from the element's own scope. If it is not declared, ns stays null
    // and the full name is set as it stands.
    if (colon != std::string::npos) ns = xmlSearchNs(FImpl->Doc.get(), node, X(Attribute.substr(0, colon)));
    const bool done = ns ? xmlSetNsProp(node, ns, X(Attribute.substr(colon + 1)), X(Value)) != nullptr
                         : xmlSetProp(node, X(Attribute), X(Value)) != nullptr;
    if (!done) return false;
    // Set before the observers run, so one that draws from its callback gets the edited picture.
    FImpl->Stale = true;
    // The loop runs over a copy, so a callback may add or remove observers. One removed during the
    // loop may still be called and has to live until it ends.
    for (ISvgRootObserver* o : std::vector<ISvgRootObserver*>(FImpl->Observers))
        o->RootChanged(true);
    return true;
}

void TSvgDocument::Render(TBitmap32& Target, int Width, int Height, bool AutoViewBox,
                          TSVGAspectRatioAlign Align) const {
    // Sizing and clearing come before the first return, so the target is blank when there is no
    // handle or cairo cannot make the surface.
    Target.SetSize(std::max(0, Width), std::max(0, Height));
    Target.Clear(0);
    Target.SetCombineMode(cmMerge);
    Target.SetDrawMode(dmBlend);
    RsvgHandle* handle = FImpl->Current();
    if (!handle || Target.Empty()) return;

    const int w = Target.Width(), h = Target.Height();
    // The document's own box: its absolute size, else its view box, else the
    // target. Relative sizes count as unknown so that the view box decides.
    const TFloatRect own = IntrinsicSize({0, 0, 0, 0});
    // An axis without a size of its own takes the target's, which also keeps the divisions below
    // from dividing by zero.
    double bw = own.Width() > 0 ? own.Width() : w;
    double bh = own.Height() > 0 ? own.Height() : h;
    double sx = 1, sy = 1, tx = 0, ty = 0;
    if (AutoViewBox) {
        sx = w / bw;
        sy = h / bh;
        if (Align != arNone) {
            // The smaller factor fits the whole picture in. A 100 by 50 box in a 200 by 200 target
            // has factors 2 and 4, so it is scaled by 2, and a middle row moves it down by (200 -
            // 100) / 2 = 50. With arNone both factors stay and the picture is stretched.
            const double s = std::min(sx, sy);
            sx = sy = s;
            // Relies on the nine alignments being consecutive from arXMinYMin, with x changing
            // fastest. Column and row 0, 1 and 2 put none, half or all of the spare space in
            // front.
            const int col = (Align - arXMinYMin) % 3, row = (Align - arXMinYMin) / 3;
            tx = (w - bw * s) * col / 2.0;
            ty = (h - bh * s) * row / 2.0;
        }
    }

    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    {
        // The inner block destroys the context before the surface's pixels are read.
        std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
        // Translating before scaling keeps tx and ty in target pixels; the other way round they
        // would be scaled too.
        cairo_translate(cr.get(), tx, ty);
        cairo_scale(cr.get(), sx, sy);
        const RsvgRectangle viewport{0, 0, bw, bh};
        GError* error = nullptr;
        if (FImpl->Element.empty()) {
            // A failed rendering is not reported; whatever was drawn up to then is still copied.
            if (!rsvg_handle_render_document(handle, cr.get(), &viewport, &error) && error) g_error_free(error);
        } else {
            const std::string id = "#" + FImpl->Element;
            if (!rsvg_handle_render_element(handle, cr.get(), id.c_str(), &viewport, &error) && error)
                g_error_free(error);
        }
    }
    // cairo requires a flush before its pixels are read directly, so that pending drawing is in
    // memory.
    cairo_surface_flush(surface.get());

    // cairo keeps premultiplied native-endian ARGB; ours is straight.
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < h; ++y) {
        // Rows lie stride bytes apart, a distance that cairo chooses.
        const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        TColor32* dst = Target.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t p = src[x];
            const uint32_t a = p >> 24;
            // Fully transparent and opaque pixels need no conversion, and a zero alpha must not
            // reach the division below.
            if (a == 0 || a == 255) {
                dst[x] = a == 0 ? 0 : p;
                continue;
            }
            // Divides by alpha with rounding: with a = 128, a stored 64 becomes (64 * 255 + 64) /
            // 128 = 128. The cap guards against a channel larger than its alpha.
            auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
            dst[x] = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
        }
    }
}

void TSvgDocument::AddObserver(ISvgRootObserver* Observer) {
    // Null and already registered observers are ignored. The pointer is not owned, so an observer
    // has to be removed before it is destroyed.
    if (Observer && std::find(FImpl->Observers.begin(), FImpl->Observers.end(), Observer) == FImpl->Observers.end())
        FImpl->Observers.push_back(Observer);
}

void TSvgDocument::RemoveObserver(ISvgRootObserver* Observer) {
    std::erase(FImpl->Observers, Observer);
}

// The timer's state outlives the timer while samples wait in the UI queue.
struct TSvgAnimationTimer::State {
    // Guards the fields that change after construction. Interval is fixed by the constructor and
    // is therefore read without it.
    std::mutex Lock;
    std::condition_variable Wake;
    std::thread Worker;
    bool Running = false;
    // Ends the worker's loop, while Running decides whether a sample may still act.
    bool Quit = false;
    bool Paused = false;
    // Goes false in the timer's destructor, so a sample still in the queue returns without effect.
    bool Alive = true;
    bool Pending = false; // a sample waits in the UI queue
    bool Sync = true;
    uint32_t Interval = 125;
    std::vector<TSvgDocument*> Targets;
    // Points at the timer's own OnSample member, so a handler assigned later is seen; null once
    // the timer is gone.
    std::function<void()>* OnSample = nullptr;
    // The moment up to which the targets' clocks have been advanced.
    std::chrono::steady_clock::time_point Last;
};

TSvgAnimationTimer::TSvgAnimationTimer(uint32_t IntervalMs) : FState(std::make_shared<State>()) {
    // At least 1 ms, so the worker really waits and FPS does not divide by zero.
    FState->Interval = std::max<uint32_t>(1, IntervalMs);
    FState->OnSample = &OnSample;
}

TSvgAnimationTimer::~TSvgAnimationTimer() {
    // Stop has to run before the lock is taken: it joins the worker, which needs the same lock to
    // leave its wait.
    Stop();
    std::lock_guard lock(FState->Lock);
    FState->Alive = false;
    FState->OnSample = nullptr;
    FState->Targets.clear();
}

uint32_t TSvgAnimationTimer::Interval() const {
    return FState->Interval;
}

bool TSvgAnimationTimer::SyncToMainThread() const {
    std::lock_guard lock(FState->Lock);
    return FState->Sync;
}

void TSvgAnimationTimer::SetSyncToMainThread(bool Value) {
    std::lock_guard lock(FState->Lock);
    FState->Sync = Value;
}

// Ignores null and duplicates; a document listed twice would advance at double speed. Documents
// are not owned and have to be removed before they are destroyed.
void TSvgAnimationTimer::AddTarget(TSvgDocument* Document) {
    std::lock_guard lock(FState->Lock);
    if (Document && std::find(FState->Targets.begin(), FState->Targets.end(), Document) == FState->Targets.end())
        FState->Targets.push_back(Document);
}

void TSvgAnimationTimer::RemoveTarget(TSvgDocument* Document) {
    // Sample advances the clocks under this lock, so once the call returns the timer no longer
    // touches the document.
    std::lock_guard lock(FState->Lock);
    std::erase(FState->Targets, Document);
}

int TSvgAnimationTimer::TargetCount() const {
    std::lock_guard lock(FState->Lock);
    return static_cast<int>(FState->Targets.size());
}

bool TSvgAnimationTimer::Started() const {
    std::lock_guard lock(FState->Lock);
    return FState->Running;
}

bool TSvgAnimationTimer::Paused() const {
    std::lock_guard lock(FState->Lock);
    return FState->Paused;
}

void TSvgAnimationTimer::SetPaused(bool Value) {
    std::lock_guard lock(FState->Lock);
    FState->Paused = Value;
    // Restarting the measurement here keeps the paused time out of the documents' clocks.
    FState->Last = std::chrono::steady_clock::now();
}

double TSvgAnimationTimer::FPS() const {
    return 1000.0 / FState->Interval;
}

void TSvgAnimationTimer::Start() {
    std::lock_guard lock(FState->Lock);
    if (FState->Running) return;
    FState->Running = true;
    // Reset so that a stopped timer can be started again.
    FState->Quit = false;
    FState->Last = std::chrono::steady_clock::now();
    // The worker and the queued samples hold their own reference and not the timer, so the state
    // lives until the last of them is done.
    std::shared_ptr<State> state = FState;
    FState->Worker = std::thread([state] {
        std::unique_lock lock(state->Lock);
        while (!state->Quit) {
            // Waiting releases the lock. The result is true only when Quit is set; a plain timeout
            // goes on to take a sample.
            if (state->Wake.wait_for(lock, std::chrono::milliseconds(state->Interval), [&] { return state->Quit; }))
                break;
            // At most one sample waits in the UI queue, however slow the UI is. Skipped ticks lose
            // no time, because Last moves only in Sample: after two of them at 125 ms the next
            // sample adds about 375.
            if (state->Paused || state->Pending) continue;
            if (state->Sync) {
                state->Pending = true;
                plat::Queue([state] { Sample(state); });
            } else {
                // Sample locks the same non-recursive mutex, so holding it here would deadlock.
                lock.unlock();
                Sample(state);
                lock.lock();
            }
        }
    });
}

void TSvgAnimationTimer::Stop() {
    std::thread worker;
    {
        std::lock_guard lock(FState->Lock);
        if (!FState->Running) return;
        FState->Running = false;
        FState->Quit = true;
        // Moved out so that the join below happens without the lock, which the worker needs in
        // order to see Quit.
        worker = std::move(FState->Worker);
    }
    FState->Wake.notify_all();
    if (!worker.joinable()) return;
    // Stopped from a sample on the timer's own thread: it ends by itself.
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else
        worker.join();
}

void TSvgAnimationTimer::Sample(const std::shared_ptr<State>& S) {
    // The handler is copied under the lock and called after it is released, so it may itself stop
    // the timer or change its targets.
    std::function<void()> handler;
    {
        std::lock_guard lock(S->Lock);
        // Cleared before the early return; otherwise a sample dropped during a pause would keep
        // the worker from queuing another.
        S->Pending = false;
        if (!S->Alive || !S->Running || S->Paused) return;
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - S->Last).count());
        S->Last = now;
        // The picture is the first frame; the clocks still run for whoever reads them.
        for (TSvgDocument* d : S->Targets)
            d->SetAnimationTime(d->AnimationTime() + elapsed);
        if (S->OnSample) handler = *S->OnSample;
    }
    if (handler) handler();
}

} // namespace plat
