/*
 * Builds the colour sets of a theme and carries a changed colour from a set's writer to the
 * manager's OnColorChange handler. A writer stores through TKivColorSet::Write, which calls
 * ColorChange on the owner with the set as sender. Member tables, derived constructors and the set
 * listing are expanded from the header's macro lists, so a colour or set added to those lists
 * turns up here too.
 */
#include "ui/KivUI/color_manager.h"

namespace kiv {

namespace {
TKivColorManager* GDefaultColorManager = nullptr;
}

void TKivColorSet::Write(TColor& Field, TColor Value, TKivColorWrite Mode) {
    if (Field == Value) return;
    Field = Value;
    // The field is stored first, so a handler that reads the set sees the new colour. A set
    // without an owner keeps the colour and reports nothing.
    if (Mode != cwSilent && FOwner) FOwner->ColorChange(this);
}

// The member tables, from the same lists as the fields and writers.
#define KIV_COLOR_MEMBERS_DEF(Class, MEMBERS)                                                                          \
    std::span<const TKivColorMember> Class::Members() const {                                                          \
        using Self = Class;                                                                                            \
        static const TKivColorMember kMembers[] = {MEMBERS(KIV_COLOR_MEMBER_ENTRY)};                                   \
        return kMembers;                                                                                               \
    }
// The getter and setter downcast without a check, so use an entry only on a set whose own
// Members() returned it. Derived sets inherit their base's table.
#define KIV_COLOR_MEMBER_ENTRY(Name, Default, Mode)                                                                    \
    {#Name, [](const TKivColorSet& S) { return static_cast<const Self&>(S).Name(); },                                  \
     [](TKivColorSet& S, TColor V) { static_cast<Self&>(S).Set##Name(V); }, Mode},
KIV_COLOR_SET_CLASSES(KIV_COLOR_MEMBERS_DEF)
#undef KIV_COLOR_MEMBER_ENTRY
#undef KIV_COLOR_MEMBERS_DEF

// Derived sets take their defaults through the base's writers; nothing
// listens yet.
#define KIV_DEFAULT_WRITE(Name, Value) Set##Name(Value);
#define KIV_DERIVED_COLOR_CTOR(Class, Base, DEFAULTS)                                                                  \
    Class::Class(TKivColorManager* AOwner) : Base(AOwner) {                                                            \
        DEFAULTS(KIV_DEFAULT_WRITE)                                                                                    \
    }
KIV_DERIVED_COLOR_SETS(KIV_DERIVED_COLOR_CTOR)
#undef KIV_DERIVED_COLOR_CTOR
#undef KIV_DEFAULT_WRITE

TKivFontColor::TKivFontColor(TKivColorManager* AOwner) {
#define KIV_FONT_SET_MAKE(Name, Class) F##Name = std::make_unique<Class>(AOwner);
    KIV_FONT_COLOR_SETS(KIV_FONT_SET_MAKE)
#undef KIV_FONT_SET_MAKE
}

TKivFontColor::~TKivFontColor() = default;

TKivColorManager::TKivColorManager(plat::TComponent* AOwner) : plat::TComponent(AOwner) {
    // Derived sets already call ColorChange on this manager while they write their defaults; that
    // works because OnColorChange was constructed, empty, before this body runs.
    FFont = std::make_unique<TKivFontColor>(this);
#define KIV_MANAGER_SET_MAKE(Name, Class) F##Name = std::make_unique<Class>(this);
    KIV_COLOR_MANAGER_SETS(KIV_MANAGER_SET_MAKE)
#undef KIV_MANAGER_SET_MAKE
    if (!GDefaultColorManager) GDefaultColorManager = this;
}

TKivColorManager::~TKivColorManager() {
    // No surviving manager is promoted: with A and then B created, destroying A leaves Default()
    // null although B lives, and the next manager constructed takes the place.
    if (GDefaultColorManager == this) GDefaultColorManager = nullptr;
}

TKivColorManager* TKivColorManager::Default() {
    return GDefaultColorManager;
}

// Builds a new vector of 22 entries on each call, six of them under "Font."; the set pointers stay
// owned by the manager and die with it.
std::vector<std::pair<std::string, TKivColorSet*>> TKivColorManager::Sets() const {
    std::vector<std::pair<std::string, TKivColorSet*>> r;
#define KIV_FONT_SET_LIST(Name, Class) r.emplace_back("Font." #Name, FFont->Name());
    KIV_FONT_COLOR_SETS(KIV_FONT_SET_LIST)
#undef KIV_FONT_SET_LIST
#define KIV_MANAGER_SET_LIST(Name, Class) r.emplace_back(#Name, F##Name.get());
    KIV_COLOR_MANAGER_SETS(KIV_MANAGER_SET_LIST)
#undef KIV_MANAGER_SET_LIST
    return r;
}

void TKivColorManager::ColorChange(plat::TPersistent* Aitem) {
    if (OnColorChange) OnColorChange(Aitem);
}

} // namespace kiv
