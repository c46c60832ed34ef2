// A build without libvshadow (the Windows one) reads no shadow copies.
#include "platform/sources/ShadowCopies.h"

namespace platform::sources {

// Lets a caller ask beforehand instead of running into the errors below.
bool ReadsShadowCopies() { return false; }

// False, not true with an empty list, so that "cannot tell" is kept apart from "has none". The
// stores vector is left as it was.
bool ListShadowStores(const std::shared_ptr<ByteSource> &, std::uint64_t, std::uint64_t, std::vector<ShadowStore> &,
                      std::string *error) {
    if (error) *error = "shadow copies: this build cannot read them";
    return false;
}

std::shared_ptr<ByteSource> OpenShadowStore(const std::shared_ptr<ByteSource> &, std::uint64_t, std::uint64_t, int,
                                            std::string *error) {
    if (error) *error = "shadow copies: this build cannot read them";
    return nullptr;
}

} // namespace platform::sources
