#include "System.h"
#include "winapi.h"

namespace win {

namespace {
std::function<int(const char *, const char *, UINT)> g_box;
std::function<void(UINT)> g_beep;
} // namespace

void SetMessageBoxHandler(std::function<int(const char *, const char *, UINT)> handler) { g_box = std::move(handler); }
void SetMessageBeepHandler(std::function<void(UINT)> handler) { g_beep = std::move(handler); }

int MessageBoxA(void *, const char *text, const char *caption, UINT type) {
    if (g_box) return g_box(text ? text : "", caption ? caption : "", type);
    return platform::DefaultMessageBox(text ? text : "", caption ? caption : "", type);
}

BOOL MessageBeep(UINT type) {
    if (g_beep) g_beep(type);
    else
        platform::DefaultMessageBeep(type);
    return 1;
}

} // namespace win
