// The tree a generated volume holds, decided before anything is written:
// the same shape as make_image.py's volumes (folders by preferential
// attachment, Pareto-weighted files per folder, sizes, hard links, streams,
// deleted files), from a seed alone.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace gen {

enum : std::uint8_t { FILE_DELETED = 1, FILE_LINKED = 2, FILE_STREAMED = 4 };

class VolumePlan {
public:
    VolumePlan(std::int64_t files, std::uint64_t seed);

    std::int32_t Directories() const { return static_cast<std::int32_t>(DirParent.size()); }
    std::int64_t Slots() const { return static_cast<std::int64_t>(Owner.size()); }
    // Folder names in folder order; folder 0 is the root.
    std::string DirectoryName(std::int32_t d);

    std::vector<std::int32_t> DirParent; // folder of each folder (the root: 0)
    std::vector<std::int32_t> Owner;     // folder of each file, ascending
    std::vector<std::uint8_t> Flags;     // FILE_* of each file
    std::int64_t Deleted = 0;

    // Name and size of the next file, in file order (called once per file).
    void NextFile(std::int64_t j, std::string &name, std::int64_t &size);
    // Folders a linked file gets its extra names in (one to four).
    std::vector<std::int32_t> LinkFolders();
    // The extra name of a linked file in its k-th folder.
    std::string LinkName(const std::string &name, std::int64_t j, int k);

private:
    std::mt19937_64 treeRng_, fileRng_, linkRng_;
    std::vector<std::string> dirNames_;
};

} // namespace gen
