// The disk image containers read through their libraries, one adapter each.
// Each is recognised by its signature (a split raw set, which has none, by
// the name of its first segment) and opened read-only; Open gives null with
// one line naming the container and what is wrong when it cannot be read.
#pragma once

#include "platform/sources/ByteSource.h"

#include <memory>
#include <string>

namespace platform::sources {

struct Container {
    const char *Name;
    bool (*Recognises)(const std::string &path);
    std::shared_ptr<ByteSource> (*Open)(const std::string &path, std::string *error);
};

// The containers this build reads, in the order they are tried; empty where
// the libraries are not linked.
const Container *Containers(std::size_t &count);
// The container a build without the libraries cannot read (from the first
// and last bytes of the file), null when it is none of them.
const char *UnreadableContainer(const ByteSource &raw, const std::string &path);

bool IsEwf(const std::string &path);
std::shared_ptr<ByteSource> OpenEwf(const std::string &path, std::string *error);
bool IsVhd(const std::string &path);
std::shared_ptr<ByteSource> OpenVhd(const std::string &path, std::string *error);
bool IsVmdk(const std::string &path);
std::shared_ptr<ByteSource> OpenVmdk(const std::string &path, std::string *error);
bool IsQcow(const std::string &path);
std::shared_ptr<ByteSource> OpenQcow(const std::string &path, std::string *error);
// The first segment of a split raw set: NAME.000, NAME.001 or NAME.aa (also NAME.raw.001...).
bool IsSplitRaw(const std::string &path);
std::shared_ptr<ByteSource> OpenSplitRaw(const std::string &path, std::string *error);

// The file that follows path in a numbered set ("x.E01" -> "x.E02", "x.001" -> "x.002",
// "x.aa" -> "x.ab"), empty when its name ends in no number or letters to count up.
std::string NextSegmentName(const std::string &path);

} // namespace platform::sources
