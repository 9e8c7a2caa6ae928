// The small part of the VCL object model that the components rely on:
// class names for log prefixes, owned components, the base exception.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace plat {

// The run-time library's ordinary exception class.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TObject {
public:
    virtual ~TObject() = default;
    // The class name without namespaces, e.g. "TFFLogger".
    std::string ClassName() const;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component frees the components it owns when it is freed itself.
class TComponent : public TObject {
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

private:
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);

    TComponent* FOwner = nullptr;
    std::string FName;
    std::vector<TComponent*> FComponents;
};

} // namespace plat
