// The Windows shell: the verbs "explore", "properties" and "open" handed to
// ShellExecuteExW, as Explorer's own menu does.
#include "platform/desktop/Desktop.h"

#include "platform/SystemText.h"

#include <windows.h>

#include <shellapi.h>

namespace platform {

namespace {

class TWindowsShell final : public TDesktop {
public:
    bool ShowFolder(const std::string &path, std::string &why) override { return Execute(L"explore", path, why); }
    bool ShowProperties(const std::string &path, std::string &why) override {
        return Execute(L"properties", path, why);
    }
    bool Open(const std::string &path, std::string &why) override { return Execute(L"open", path, why); }

private:
    static bool Execute(const wchar_t *verb, const std::string &path, std::string &why) {
        const std::wstring file = WidePath(path);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // Properties needs an item list; the shell's own error box stays off:
        // the caller shows the reason.
        info.fMask = SEE_MASK_INVOKEIDLIST | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = verb;
        info.lpFile = file.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (::ShellExecuteExW(&info)) return true;
        why = ErrorText(::GetLastError());
        return false;
    }
};

} // namespace

std::unique_ptr<TDesktop> SystemDesktop() { return std::make_unique<TWindowsShell>(); }

} // namespace platform
