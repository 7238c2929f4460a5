// The store's rules beyond those of its tree (tree/tree_layout.h, invariants 1 to 4: roots,
// layout, the directory rule, no symlink followed), stated once here; the other files of the
// store refer to them.
//  5. What each lock guards. A pair's policy lock guards its policy record, its timezone lock
//     its timezone record: held shared by a read, exclusive by a write, from before the first
//     access to the file to after the last. Rename and remove act on the pair's directory, so
//     they hold both locks of each pair they touch, exclusive; the walk of the store for a
//     record so happens under one of the pair's locks, and the directory that it opened stays
//     the pair's until both are free. A call that reads both records (a run) reads them through
//     the one directory that its first walk opened: a rename between the two moves both.
//  6. Lock order: the table of the pair's locks in locks/lock_order.h, which the operations
//     that hold several locks take them by.
//  7. Release order. A record operation gives back its lock, then its path string, then its
//     hash: the guards are declared hash, path, lock (RecordAccess); the directories of the
//     call's walks (PairTrees) go after its last record.
//  8. Records are replaced whole, a first one included (the core layer's atomic section write,
//     one per record write). A record's file that is no section file any more is replaced
//     whole too: the record is written as the section file of its replacement name
//     (replacement_name) and that is renamed over it. The temporary files of killed writers,
//     and their replacements, are cleared before a remove or rename (clear_dead_temporaries).
//     A first write that fails takes away the directories that its walk made
//     (PairDir::undo_made), and a call beside it that loses a directory so walks again.
//  9. A pair goes at once: a remove first renames its directory to a hidden removal name in
//     the prefix directory (is_removal_name; no pair may take such a name), which it holds an
//     flock on, and only then empties and removes it. The removal name derives from the pair's
//     name (removal_names: the first of two candidates that nothing holds, else a random one),
//     so that what a killed remover leaves lies where a later call looks without listing the
//     prefix, whatever the number of pairs in it: the next remove or rename of that name
//     clears it (clear_dead_removals). A directory under any other removal name (a random
//     one, as earlier versions made every time) is never looked at and stays hidden.
#pragma once

#include <string_view>

namespace dravretention {

// The name beside a record under which a write makes the record afresh, to rename it over a
// damaged one: "." record kReplacementSuffix (store_names.h).
inline constexpr std::string_view kReplacementSuffix = ".new";

}  // namespace dravretention
