// Base of the media components. (Interface outline; completed with its unit.)
#pragma once

#include "platform/rtl/classes.h"

namespace engine {

class TFFBaseComponent : public plat::TComponent {
public:
    explicit TFFBaseComponent(plat::TComponent* AOwner = nullptr);
};

} // namespace engine
