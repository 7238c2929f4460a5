// The power-cut model of power_cut_model.h.
#include "power_cut_model.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "hardening.h"

namespace drav::test {

namespace {

// Walks depth first and adds to tree, with each path written relative to root, which itself gets
// no entry. inodes is optional and null when the caller wants only names and bytes.
void read_below(const std::string &root, const std::string &relative, Tree &tree,
                std::map<std::string, Inode> *inodes) {
    const std::string dir_path = relative.empty() ? root : root + "/" + relative;
    DIR *dir = opendir(dir_path.c_str());
    if (dir == nullptr) throw std::runtime_error("cannot read " + dir_path);
    std::vector<std::string> names;
    while (const struct dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    // All names are collected and the directory closed before any recursion, so a deep tree holds
    // one directory stream open at a time.
    closedir(dir);
    for (const std::string &name : names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        const std::string whole = root + "/" + path;
        struct stat st {};
        // lstat does not follow a symbolic link, so a link ends in the throw below instead of
        // being read as its target.
        if (lstat(whole.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + whole);
        if (inodes) (*inodes)[path] = {st.st_dev, st.st_ino};
        if (S_ISDIR(st.st_mode)) {
            // nullopt marks a directory; an empty file is an empty string, and the two must stay
            // distinct.
            tree[path] = std::nullopt;
            read_below(root, path, tree, inodes);
        } else if (S_ISREG(st.st_mode)) {
            tree[path] = read_file(whole);
        } else {
            throw std::runtime_error(whole + " is neither a file nor a directory");
        }
    }
}

// Each subset of n changes, as a bit mask, in which every change comes with the earlier ones
// that it follows on (follows[j] holds the earlier changes that touch a name that j touches).
std::vector<unsigned> closed_subsets(const std::vector<unsigned> &follows) {
    std::vector<unsigned> subsets;
    const unsigned n = static_cast<unsigned>(follows.size());
    // Bit j stands for change j. With follows = {0, 1}, change 1 needs change 0, so masks 0, 1 and
    // 3 pass and mask 2 is dropped. Checking direct predecessors is enough, because each of those
    // must meet the same test. The shift needs n below the width of unsigned; subtrees stops at
    // 16.
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
        bool closed = true;
        for (unsigned j = 0; j < n && closed; ++j)
            closed = (mask & (1u << j)) == 0 || (follows[j] & ~mask) == 0;
        if (closed) subsets.push_back(mask);
    }
    return subsets;
}

// What may be on disk of a file whose bytes were not synced since they last changed: the
// bytes of its last sync, or any prefix of its bytes now (empty, half, all but the last one,
// all), or as many zero bytes (its size reached the disk, its data did not).
std::set<std::string> unsynced_data(const std::string &synced, const std::string &now) {
    // The set merges equal outcomes. With synced "ab" and now "abcd" it holds five: "ab", "",
    // "abc", "abcd" and four zero bytes. If both are empty, one remains.
    return {synced,
            std::string(),
            now.substr(0, now.size() / 2),
            now.substr(0, now.empty() ? 0 : now.size() - 1),
            now,
            std::string(now.size(), '\0')};
}

}  // namespace

Tree read_tree(const std::string &root) {
    Tree tree;
    read_below(root, "", tree, nullptr);
    return tree;
}

void write_tree(const std::string &root, const Tree &tree) {
    // Only top-level names are removed, as every deeper path lies inside one of them. read_tree
    // finishes its listing before the first removal, so the walk never meets a half-emptied
    // directory.
    for (const auto &[path, data] : read_tree(root))
        if (path.find('/') == std::string::npos) hardening::remove_tree(root + "/" + path);
    for (const auto &[path, data] : tree) {
        const std::string whole = root + "/" + path;
        if (!data) {
            // mkdir's mode is cut by the umask, so chmod sets it again: under umask 077 the
            // directory would otherwise be 0700. The map's order makes a parent before its
            // contents.
            if (mkdir(whole.c_str(), 0755) != 0 || chmod(whole.c_str(), 0755) != 0)
                throw std::runtime_error("cannot make " + whole);
            continue;
        }
        const int fd = open(whole.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // A short write counts as a failure. An empty file passes, since zero bytes written equals
        // its size.
        const bool written =
            fd >= 0 && fchmod(fd, 0644) == 0 &&
            ::write(fd, data->data(), data->size()) == static_cast<ssize_t>(data->size());
        if (fd >= 0) close(fd);
        if (!written) throw std::runtime_error("cannot write " + whole);
    }
}

std::string text(const Tree &tree) {
    std::string out;
    // Each entry starts with a line break, so the result can follow directly after a caption.
    for (const auto &[path, data] : tree) {
        out += "\n    " + path;
        if (!data) {
            out += "/";
            continue;
        }
        std::string shown;
        // Line feeds and zero bytes are spelled out to keep an entry on one line and make
        // zero-filled data visible; other bytes go through unchanged.
        for (char c : data->substr(0, 24))
            shown += c == '\n'   ? std::string("\\n")
                     : c == '\0' ? std::string("\\0")
                                 : std::string(1, c);
        out += " (" + std::to_string(data->size()) + " bytes: \"" + shown +
               (data->size() > 24 ? "...\")" : "\")");
    }
    return out.empty() ? "\n    (nothing)" : out;
}

std::string text(const FsChange &change) {
    // Only the inode number is shown, not the device, as in "rename #12/a -> #12/b".
    auto inode = [](const Inode &i) { return "#" + std::to_string(i.ino); };
    switch (change.kind) {
        case FsChange::create:
            return "create " + inode(change.dir) + "/" + change.name + " = " + inode(change.object);
        case FsChange::make_dir:
            return "mkdir " + inode(change.dir) + "/" + change.name + " = " + inode(change.object);
        case FsChange::write:
            return "write " + inode(change.object) + " " + std::to_string(change.data.size()) +
                   " bytes at " + std::to_string(change.offset);
        case FsChange::truncate:
            return "truncate " + inode(change.object) + " to " + std::to_string(change.offset);
        case FsChange::sync:
            return "sync " + inode(change.object);
        case FsChange::rename:
            return "rename " + inode(change.dir) + "/" + change.name + " -> " +
                   inode(change.to_dir) + "/" + change.to_name;
        case FsChange::unlink:
            return "unlink " + inode(change.dir) + "/" + change.name;
    }
    return "?";
}

PowerCutModel::PowerCutModel(const std::string &root) {
    struct stat st {};
    if (stat(root.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + root);
    root_ = add_node({st.st_dev, st.st_ino}, true);
    std::map<std::string, Inode> inodes;
    Tree tree;
    read_below(root, "", tree, &inodes);
    // Parents come first in the tree's order.
    std::map<std::string, int> by_path = {{"", root_}};
    // "a" sorts before "a/b", so by_path already holds the parent when a child looks it up; at()
    // would throw otherwise. Current and synced state start out equal, with nothing pending.
    for (const auto &[path, data] : tree) {
        const int node = add_node(inodes.at(path), !data);
        if (data) at(node).data = at(node).synced_data = *data;
        const std::size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        Node &dir = at(by_path.at(parent));
        dir.entries[name] = dir.synced_entries[name] = node;
        by_path[path] = node;
    }
}

int PowerCutModel::node_of(const Inode &inode) const {
    const auto found = ids_.find(inode);
    return found == ids_.end() ? -1 : found->second;
}

// An inode number may come back for a new file once the old one is gone: the new file is a
// node of its own.
int PowerCutModel::add_node(const Inode &inode, bool dir) {
    // Nodes are named by index because growing the vector may move them: a reference from at()
    // must not be kept across this call. Nodes are never removed, since a directory's synced
    // entries may still name a file that has been unlinked or replaced.
    nodes_.push_back(Node{});
    nodes_.back().dir = dir;
    ids_[inode] = static_cast<int>(nodes_.size()) - 1;
    return static_cast<int>(nodes_.size()) - 1;
}

bool PowerCutModel::apply(const FsChange &change, std::string &why) {
    // why is filled on success too, so it means something only when the result is false.
    why = text(change) + ": ";
    if (change.kind == FsChange::write || change.kind == FsChange::truncate ||
        change.kind == FsChange::sync) {
        const int node = node_of(change.object);
        if (node < 0) return why += "an inode the model does not know", false;
        Node &n = at(node);
        if (change.kind == FsChange::sync) {
            if (n.dir) {
                // Syncing a directory settles its names, not the bytes of the files in it. Syncing
                // a file does the reverse, so a new file with synced data can still be missing
                // after a cut until its directory is synced.
                n.synced_entries = n.entries;
                n.pending.clear();
            } else {
                n.synced_data = n.data;
                n.dirty = false;
            }
            return true;
        }
        if (n.dir) return why += "not a file", false;
        const auto end = static_cast<std::size_t>(change.offset);
        if (change.kind == FsChange::truncate) {
            n.data.resize(end, '\0');
        } else {
            // A write past the end leaves a gap of zeros: "XY" at offset 5 of "abc" gives seven
            // bytes, the fourth and fifth zero.
            if (n.data.size() < end) n.data.resize(end, '\0');
            n.data.replace(end, change.data.size(), change.data);
        }
        n.dirty = true;
        return true;
    }
    const int dir = node_of(change.dir);
    if (dir < 0 || !at(dir).dir) return why += "a directory the model does not know", false;
    switch (change.kind) {
        case FsChange::create:
        case FsChange::make_dir: {
            const int node = add_node(change.object, change.kind == FsChange::make_dir);
            at(dir).entries[change.name] = node;
            // The new node has empty synced content, so a file created and then written "hi"
            // without a sync may come back empty, as "h", as "hi" or as two zero bytes.
            at(dir).pending.push_back({EntryChange::link, change.name, "", node});
            return true;
        }
        case FsChange::rename: {
            if (change.to_dir != change.dir)
                return why += "a rename between directories, which the rules leave out", false;
            if ((change.flags & RENAME_EXCHANGE) != 0)
                return why += "an exchange, which the rules leave out", false;
            Node &n = at(dir);
            // Without this return, the erase below would delete the entry just assigned.
            if (change.name == change.to_name) return true;
            const auto from = n.entries.find(change.name);
            if (from == n.entries.end()) return why += "no such entry", false;
            // An existing target is replaced here, but synced_entries keeps the old node, so a cut
            // before the directory's sync can still bring it back.
            n.entries[change.to_name] = from->second;
            n.entries.erase(change.name);
            n.pending.push_back({EntryChange::move, change.name, change.to_name, -1});
            return true;
        }
        case FsChange::unlink: {
            Node &n = at(dir);
            if (n.entries.erase(change.name) == 0) return why += "no such entry", false;
            n.pending.push_back({EntryChange::drop, change.name, "", -1});
            return true;
        }
        default:
            return why += "unknown change", false;
    }
}

// Appends each state that the node may have after a cut, as trees with full paths below root.
// False means giving up, and out may then be partly filled.
bool PowerCutModel::subtrees(int node, const std::string &path, std::size_t limit,
                             std::vector<Tree> &out) const {
    const Node &n = at(node);
    if (!n.dir) {
        for (const std::string &data :
             n.dirty ? unsynced_data(n.synced_data, n.data) : std::set<std::string>{n.data})
            out.push_back(Tree{{path, data}});
        return out.size() <= limit;
    }
    // Which pending changes each one follows on: those before it on one of its names.
    const std::size_t count = n.pending.size();
    // This bounds the loop below to 65536 masks; a longer list is reported like an exceeded limit.
    if (count > 16) return false;
    std::vector<unsigned> follows(count, 0);
    for (std::size_t j = 0; j < count; ++j)
        for (std::size_t k = 0; k < j; ++k) {
            const EntryChange &a = n.pending[j], &b = n.pending[k];
            // to is empty for link and drop, hence the checks. After "create t" and "rename t to
            // f", the rename shares t and follows the create, so a cut leaves neither change, the
            // create alone, or both.
            const bool shared = a.name == b.name || (!a.to.empty() && a.to == b.name) ||
                                (!b.to.empty() && (a.name == b.to || a.to == b.to));
            if (shared) follows[j] |= 1u << k;
        }
    for (unsigned mask : closed_subsets(follows)) {
        // Each mask starts from the entries on disk and replays its chosen changes in their
        // original order.
        std::map<std::string, int> entries = n.synced_entries;
        for (std::size_t j = 0; j < count; ++j) {
            if ((mask & (1u << j)) == 0) continue;
            const EntryChange &c = n.pending[j];
            if (c.kind == EntryChange::link) {
                entries[c.name] = c.node;
            } else if (c.kind == EntryChange::drop) {
                // A closed mask includes the earlier changes to the source name, so a move finds
                // its source.
                entries.erase(c.name);
            } else if (const auto from = entries.find(c.name); from != entries.end()) {
                const int moved = from->second;
                entries.erase(from);
                entries[c.to] = moved;
            }
        }
        // Root has an empty path and so no entry of its own. An empty directory yields this single
        // tree.
        std::vector<Tree> trees = {path.empty() ? Tree{} : Tree{{path, std::nullopt}}};
        for (const auto &[name, child] : entries) {
            std::vector<Tree> children;
            if (!subtrees(child, path.empty() ? name : path + "/" + name, limit, children))
                return false;
            // Children vary independently, so their states multiply: files with three and two
            // states give six trees.
            std::vector<Tree> product;
            for (const Tree &tree : trees)
                for (const Tree &below : children) {
                    product.push_back(tree);
                    product.back().insert(below.begin(), below.end());
                }
            if (product.size() > limit) return false;
            trees = std::move(product);
        }
        out.insert(out.end(), trees.begin(), trees.end());
        if (out.size() > limit) return false;
    }
    return true;
}

bool PowerCutModel::cut_states(std::size_t limit, std::set<Tree> &states) const {
    std::vector<Tree> trees;
    // states is untouched on failure. On success it is added to, not cleared, and equal trees
    // reached through different masks merge here, after limit was applied to the unmerged lists.
    if (!subtrees(root_, "", limit, trees)) return false;
    states.insert(trees.begin(), trees.end());
    return true;
}

}  // namespace drav::test
