// A model of one file system under a power cut: it takes the tree below a directory as it is,
// replays the changes that record_changes (syscall_recorder.h) noted, and lists every tree
// that a power cut at that point may leave, by the persistence rules stated at the top of
// test_power_cuts.cpp, where they are also argued.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "syscall_recorder.h"

namespace drav::test {

// A tree below a directory: each path relative to it, with the file's bytes, or nothing for a
// directory. Parents sort before their children.
using Tree = std::map<std::string, std::optional<std::string>>;

// The tree below root, as it is now (regular files and directories; anything else fails).
Tree read_tree(const std::string &root);
// Makes root hold tree and nothing else: directories 0755, files 0644.
void write_tree(const std::string &root, const Tree &tree);
// The tree on lines, each file with its size and its first bytes.
std::string text(const Tree &tree);
// A change as one line.
std::string text(const FsChange &change);

class PowerCutModel {
public:
    // The tree below root as it is, all of it on disk.
    explicit PowerCutModel(const std::string &root);

    // Replays one change; false, with why, for a change that the rules do not cover.
    bool apply(const FsChange &change, std::string &why);
    // Every tree that a power cut now may leave below root; false when there would be more
    // than limit of them.
    bool cut_states(std::size_t limit, std::set<Tree> &states) const;

private:
    // A change to a directory's entries that its next sync makes durable.
    struct EntryChange {
        enum Kind { link, move, drop } kind;
        std::string name, to;
        int node = -1;
    };
    struct Node {
        bool dir = false;
        // A file: its bytes now, those on disk, and whether they differ from the disk's.
        std::string data, synced_data;
        bool dirty = false;
        // A directory: its entries now, those on disk, and the changes in between, in order.
        std::map<std::string, int> entries, synced_entries;
        std::vector<EntryChange> pending;
    };

    // The node of an id, an index into nodes_ (-1, no node, is checked for before).
    Node &at(int id) { return nodes_[static_cast<std::size_t>(id)]; }
    const Node &at(int id) const { return nodes_[static_cast<std::size_t>(id)]; }
    int node_of(const Inode &inode) const;
    int add_node(const Inode &inode, bool dir);
    bool subtrees(int node, const std::string &path, std::size_t limit,
                  std::vector<Tree> &out) const;

    std::vector<Node> nodes_;
    std::map<Inode, int> ids_;
    int root_ = -1;
};

}  // namespace drav::test
