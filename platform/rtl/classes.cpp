/*
 * Keeps trees of components in which an owner deletes what it owns. Besides ownership, two
 * components can be linked so that each hears of the other's end; both hold the link, and it is
 * undone on both sides. Loading and destroying states are spread from a component over everything
 * below it, and removals travel down the tree through Notification.
 */
#include "platform/rtl/classes.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace plat {

std::string TObject::ClassName() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // Drop namespaces but keep template arguments intact.
    size_t end = name.find('<');
    // The search ends at the first "<", so colons in template arguments do not count:
    // "plat::TList<std::string>" gives "TList<std::string>".
    size_t colon = name.rfind("::", end);
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

void TPersistent::Assign(TPersistent* Source) {
    if (Source) {
        // The source knows how to copy itself, so its AssignTo does the work; the base version
        // throws.
        Source->AssignTo(this);
        return;
    }
    AssignTo(this); // nil: the VCL reports it as a "nil" source
}

void TPersistent::AssignTo(TPersistent* Dest) {
    std::string source = Dest == this ? "nil" : ClassName();
    throw EConvertError("Cannot assign a " + source + " to a " + Dest->ClassName());
}

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner) {
        FOwner->InsertComponent(this);
        // Made while its owner is being built in code: it loads with it.
        if (FOwner->FComponentState.Contains(csLoading)) FComponentState.Include(csLoading);
    }
}

TComponent::~TComponent() {
    // Marks the whole subtree first, so handlers called below can see what is going away.
    Destroying();
    // Whoever asked to hear of this component's end hears it before it goes.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        // The link is gone from both sides before the handler runs, so the loop ends and other
        // keeps no pointer to this component.
        std::erase(other->FFreeNotifies, this);
        other->Notification(this, opRemove);
    }
    // Children remove themselves from FComponents as they go.
    while (!FComponents.empty())
        delete FComponents.back();
    // Through the owner, siblings hear of the removal without having asked.
    if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
    // Unnamed components are never found. Only direct children are searched, and the first match
    // wins.
    if (AName.empty()) return nullptr;
    for (TComponent* c : FComponents)
        if (c->FName.size() == AName.size() &&
            std::equal(c->FName.begin(), c->FName.end(), AName.begin(), [](char A, char B) {
                return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
            }))
            return c;
    return nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this) return;
    // Stored on both sides, since either may go first; asking twice adds nothing.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
    if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
        AComponent->FFreeNotifies.end())
        AComponent->FFreeNotifies.push_back(this);
    FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent) return;
    std::erase(FFreeNotifies, AComponent);
    std::erase(AComponent->FFreeNotifies, this);
}

void TComponent::CollectOwned(std::vector<TComponent*>& Out) {
    Out.push_back(this);
    for (TComponent* c : FComponents)
        c->CollectOwned(Out);
}

void TComponent::BeginLoading() {
    std::vector<TComponent*> all;
    CollectOwned(all);
    for (TComponent* c : all)
        c->FComponentState.Include(csLoading);
}

void TComponent::EndLoading() {
    std::vector<TComponent*> all;
    CollectOwned(all);
    for (TComponent* c : all)
        c->FComponentState.Exclude(csLoading);
    // A second pass, so every flag is cleared before the first Loaded runs and no handler meets a
    // component of the tree still loading.
    for (TComponent* c : all)
        c->Loaded();
}

void TComponent::Destroying() {
    // Each child's destructor calls this again; the flag stops a second walk.
    if (FComponentState.Contains(csDestroying)) return;
    FComponentState.Include(csDestroying);
    for (TComponent* c : FComponents)
        c->Destroying();
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
    // The owner's list is kept by InsertComponent/RemoveComponent; pass the
    // news to what this component owns, as the VCL does.
    if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
    // By index, because a handler may change the list, which would invalidate iterators.
    for (size_t i = 0; i < FComponents.size(); ++i)
        FComponents[i]->Notification(AComponent, Operation);
}

void TComponent::Loaded() {}

void TComponent::SetComponentState(TComponentState State, bool On) {
    if (On)
        FComponentState.Include(State);
    else
        FComponentState.Exclude(State);
}

void TComponent::InsertComponent(TComponent* AComponent) {
    FComponents.push_back(AComponent);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    // Taken out first, so the notification below does not reach the component being removed.
    FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
    Notification(AComponent, opRemove);
}

} // namespace plat
