#include "platform/desktop/Desktop.h"

namespace platform {

namespace {
TDesktop *g_desktop = nullptr;
} // namespace

TDesktop &Desktop() {
    static const std::unique_ptr<TDesktop> system = SystemDesktop();
    return g_desktop ? *g_desktop : *system;
}

void SetDesktop(TDesktop *desktop) { g_desktop = desktop; }

} // namespace platform
