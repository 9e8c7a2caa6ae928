#include "engine/ff_utils.h"

#include "platform/rtl/main_thread.h"

namespace engine {

std::atomic<bool> SyncEnabled{true};
std::atomic<bool> AppTerminating{false};

void CallInMainThread(const std::function<void()>& Method) {
    if (SyncEnabled && !plat::IsMainThread())
        plat::Synchronize(Method);
    else
        Method();
}

void PumpMessages() { plat::PumpMessages(); }

} // namespace engine
