#include "engine/ff_options.h"

namespace engine {

std::string OptionErrorText;

} // namespace engine
