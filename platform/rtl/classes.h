// The small part of the VCL object model that the components rely on:
// class names for log prefixes, assignment between persistent objects, owned
// components with their state and free notifications, the base exception.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/enum_set.h"

namespace plat {

// The run-time library's ordinary exception class.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed conversion, such as assigning one persistent class to another.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class TObject {
public:
    virtual ~TObject() = default;
    // The class name without namespaces, e.g. "TFFLogger".
    std::string ClassName() const;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// An object that can take the value of another. A class that does not know
// the source asks the source to assign itself (AssignTo); when neither knows
// the other, EConvertError "Cannot assign a <source> to a <dest>".
class TPersistent : public TObject {
public:
    virtual void Assign(TPersistent* Source);

protected:
    virtual void AssignTo(TPersistent* Dest);
};

// csDesigning exists for the names' sake only: nothing here ever sets it.
enum TComponentState {
    csLoading,
    csReading,
    csWriting,
    csDestroying,
    csDesigning,
    csAncestor,
    csUpdating,
    csFixups,
    csFreeNotification,
    csInline,
    csDesignInstance
};
using TComponentStates = TEnumSet<TComponentState>;

enum TOperation { opInsert, opRemove };

// A component frees the components it owns when it is freed itself, and
// tells those that asked for it (FreeNotification) when it goes.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const { return FComponents.at(static_cast<size_t>(Index)); }
    TComponent* FindComponent(const std::string& AName) const;

    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t Value) { FTag = Value; }
    TComponentStates ComponentState() const { return FComponentState; }

    // AComponent's Notification(this, opRemove) runs when this one goes, and
    // the other way round; the links are dropped by whichever goes first.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // A form built in code: BeginLoading sets csLoading on this component and
    // every one it owns (recursively); EndLoading clears it and calls Loaded
    // on each in creation order, owners before what they own.
    void BeginLoading();
    void EndLoading();

    // Marks the component as going (csDestroying on it and what it owns) and
    // sends the removal notifications early, as the VCL's Destroying does.
    void Destroying();

protected:
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    virtual void Loaded();
    void SetComponentState(TComponentState State, bool On);

private:
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    void CollectOwned(std::vector<TComponent*>& Out);

    TComponent* FOwner = nullptr;
    std::string FName;
    intptr_t FTag = 0;
    TComponentStates FComponentState;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
};

// Points Field at Value and moves Self's free notification with it, so the
// link is cleared when its target goes. False when nothing changed.
template <class T>
bool SetFreeNotified(TComponent* Self, T*& Field, T* Value) {
    if (Value == Field) return false;
    if (Field) Field->RemoveFreeNotification(Self);
    Field = Value;
    if (Field) Field->FreeNotification(Self);
    return true;
}

} // namespace plat
