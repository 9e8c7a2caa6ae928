#include "engine/ff_base.h"

namespace engine {

TFFBaseComponent::TFFBaseComponent(plat::TComponent* AOwner) : plat::TComponent(AOwner) {}

} // namespace engine
