// Picks the source a path holds: a container by its signature, a split raw
// set by the name of its first segment, else the raw file or device.
#include "platform/sources/Containers.h"

#include "platform/standin/winapi.h"

#include <cctype>
#include <filesystem>

namespace platform {

std::shared_ptr<ByteSource> ByteSource::Open(const std::string &path, std::uint32_t *errorCode, std::string *error) {
    // Opened raw first: that says why a path cannot be read at all, and
    // refuses what is no file, before a library opens it by name.
    std::shared_ptr<RawSource> raw = RawSource::Open(path, errorCode, error);
    if (!raw || raw->IsBlockDevice()) return raw;
    auto refuse = [&](const std::string &why) -> std::shared_ptr<ByteSource> {
        if (errorCode) *errorCode = win::ERROR_FILE_CORRUPT;
        if (error) *error = why;
        return nullptr;
    };
    if (const char *kind = sources::UnreadableContainer(*raw, path))
        return refuse(std::string(kind) + " image: this build reads raw images only");
    std::size_t count = 0;
    const sources::Container *containers = sources::Containers(count);
    for (std::size_t i = 0; i < count; ++i) {
        const sources::Container &c = containers[i];
        if (!c.Recognises(path)) continue;
        std::string why;
        if (auto source = c.Open(path, &why)) return source;
        return refuse(why);
    }
    return raw;
}

namespace sources {

bool IsSplitRaw(const std::string &path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ext = name.substr(dot + 1);
    return ext == "000" || ext == "001" || ext == "aa";
}

std::string NextSegmentName(const std::string &path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 >= path.size()) return {};
    std::string next = path;
    const std::size_t first = dot + 1;
    // EWF: E01 ... E99, then EAA ... EZZ, FAA, ...
    if (next.size() - first == 3 && std::isalpha(static_cast<unsigned char>(next[first])) &&
        next.compare(first + 1, 2, "99") == 0) {
        const bool upper = std::isupper(static_cast<unsigned char>(next[first]));
        next[first + 1] = next[first + 2] = upper ? 'A' : 'a';
        return next;
    }
    const bool digits = std::isdigit(static_cast<unsigned char>(next.back()));
    for (std::size_t i = next.size(); i-- > first;) {
        char &c = next[i];
        const bool digit = std::isdigit(static_cast<unsigned char>(c));
        if (digit != digits || (!digit && !std::isalpha(static_cast<unsigned char>(c)))) return {};
        if (c == '9' || c == 'z' || c == 'Z') {
            c = c == '9' ? '0' : c == 'z' ? 'a' : 'A';
            continue;
        }
        ++c;
        return next;
    }
    return {}; // past the last name of its width
}

} // namespace sources

} // namespace platform
