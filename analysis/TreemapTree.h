// The sizes a treemap draws: one node per directory and file, each
// directory's children kept largest first. Built once per scan; layouts of
// any of its subtrees then only read it, from any thread.
#pragma once

#include "SizeBasis.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

class TVolumeAnalysis;

struct TTreemapNode {
    std::int64_t Size = 0;       // bytes in the tree's basis; a directory's whole subtree
    std::int32_t Entry = -1;     // file-table index; -1: none
    std::int32_t Parent = -1;    // -1 at the top
    std::int32_t FirstChild = 0; // into TTreemapTree::Children
    std::int32_t ChildCount = 0;
    std::uint32_t Extension = 0; // into TTreemapTree::Extensions; 0: none
    bool Directory = false;
};

class TTreemapTree {
public:
    std::vector<TTreemapNode> Nodes;
    std::vector<std::int32_t> Children; // each node's children, a run per node, largest first
    std::vector<std::string> Extensions{std::string()};
    std::int32_t Root = -1;
    TSizeBasis Basis = TSizeBasis::Used; // which size the nodes hold

    // Links every node to parent[k] (-1: none) and orders the children.
    // False when stop was requested meanwhile.
    bool Link(const std::vector<std::int32_t> &parent, const std::stop_token &stop = {});
    // The node whose file-table entry is entry, -1 when none.
    std::int32_t NodeOfEntry(std::int32_t entry) const;
    const std::int32_t *ChildrenOf(std::int32_t node) const {
        return Children.data() + Nodes[static_cast<std::size_t>(node)].FirstChild;
    }

private:
    std::vector<std::int32_t> nodeOfEntry_;
};

// The tree of a scanned volume: directories (with their subtree's size in
// basis) and every other entry under its parent directory, coloured by the
// extension of its name. Empty when stop was requested meanwhile.
TTreemapTree BuildTreemapTree(const TVolumeAnalysis &analysis, TSizeBasis basis = TSizeBasis::Used,
                              const std::stop_token &stop = {});

// The lower-case extension of a name ("" when it has none worth showing).
std::string ExtensionOf(std::u16string_view name);
