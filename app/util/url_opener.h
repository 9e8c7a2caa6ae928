// Who opens addresses and files for the program: the desktop's opener in the
// program, a recording fake in tests.
#pragma once

#include <string>

namespace app {

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    // Hands ATarget to the desktop; false when that could not be started.
    virtual bool Open(const std::string& ATarget) = 0;
};

// Starts "xdg-open" with the target as its one argument, no shell involved.
class TXdgOpenOpener : public IUrlOpener {
public:
    bool Open(const std::string& ATarget) override;
};

IUrlOpener& GetUrlOpener();
// Not owned; nullptr brings back the xdg-open opener.
void SetUrlOpener(IUrlOpener* AOpener);

} // namespace app
