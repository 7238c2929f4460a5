#!/usr/bin/env bash
# tests/scripts/mutations.sh [SCRATCH_DIR] [NAME...]: does the suite catch the faults that matter?
# tests/scripts/mutations.sh --check: only says which faults no longer match the code (quick).
# Copies the working tree to SCRATCH_DIR (default build-mutations), builds it once with the
# default preset (warnings not fatal: a fault often leaves a variable or a function unused) and
# checks that the suite passes, then applies each deliberate fault below on its own, rebuilds,
# runs the suite and puts the file back. Prints one table line per fault: caught (by which
# test), SURVIVED, no build, or STALE when its pattern no longer matches the code exactly once
# (the list then needs updating). A tool for us, not a CI gate; it takes a while (about a minute per fault).
#   DRAV_MUTATION_JOBS   build parallelism (default 4, to leave the machine to others)
#   DRAV_MUTATION_TESTS  ctest parallelism (default 8)
#   DRAV_MUTATION_ONLY   a ctest -R pattern: only the tests it matches run against each fault
#                        (which of them catch it), e.g. PowerCuts
# NAME... runs only the named faults.
set -uo pipefail
# Runs from a copy of itself: bash reads a script as it goes, and a run takes long enough for
# the script to be edited meanwhile.
if [ -z "${DRAV_MUTATION_TOP:-}" ]; then
    copy=$(mktemp "${TMPDIR:-/tmp}/mutations.XXXXXX")
    cp "$0" "$copy"
    DRAV_MUTATION_TOP=$(cd "$(dirname "$0")/../.." && pwd) exec bash "$copy" "$@"
fi
rm -f "$0"
cd "$DRAV_MUTATION_TOP"
top=$PWD
case "${1:-}" in
    -h | --help) sed -n '2,15p' tests/scripts/mutations.sh | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) [ "$1" = --check ] || { echo "mutations: unknown option $1 (see --help)" >&2; exit 2; } ;;
esac
check_only=0
if [ "${1:-}" = "--check" ]; then check_only=1; shift; fi
scratch=${1:-build-mutations}
shift $(( $# > 0 ? 1 : 0 ))
only=("$@")
jobs=${DRAV_MUTATION_JOBS:-4}
test_jobs=${DRAV_MUTATION_TESTS:-8}
only_tests=${DRAV_MUTATION_ONLY:-}

# Each fault: "@ name: what it breaks", then one or more substitutions, each three lines:
# "F file", "- text" (literal, must occur exactly once in the file) and "+ replacement"
# (literal; "+" alone deletes the text; "\n" in either stands for a line break). Anchored on
# text, never on line numbers.
read -r -d '' faults <<'EOF'
@ fsync-temp: the temporary file is renamed over the record without being synced
F core/core_section_file.cpp
- if (fsync(fd.get()) != 0) return discard(Status::io);
+
@ fsync-temp-late: the temporary file is synced only after its rename over the record
F core/core_section_file.cpp
- if (fsync(fd.get()) != 0) return discard(Status::io);
+
F core/core_section_file.cpp
- if (renameat(dir_fd, temp_name.c_str(), dir_fd, name.c_str()) != 0) return discard(Status::io);
+ if (renameat(dir_fd, temp_name.c_str(), dir_fd, name.c_str()) != 0) return discard(Status::io);\n    if (fsync(fd.get()) != 0) return Status::io;
@ fsync-dir: the directory is not synced after the rename
F core/core_section_file.cpp
- if (fsync(dir_fd) != 0) return Status::io;
+
@ mkdir-unsynced: a directory made for a pair is not made durable (its parent is not synced)
F src/tree/tree_walk.cpp
- if (walk == Walk::make && unsynced(st)) {\n        drav::Fd prefix(
+ if (false) {\n        drav::Fd prefix(
@ rename-unsynced: a rename's prefix directory is not synced after the rename
F src/store/pair_moves.cpp
- return fsync(prefix_dir.get()) == 0 ? Status::ok() : Status::failed();
+ return Status::ok();
@ remove-pair-unsynced: a remove does not sync the pair's directory after unlinking its records
F src/store/pair_moves.cpp
- steps.step(fsync(pair_dir) == 0);
+
@ remove-hidden-unsynced: a remove empties the pair's directory before its removal name is durable
F src/store/pair_moves.cpp
- bring the pair back, whole.\n    steps.step(fsync(prefix_dir) == 0);
+ bring the pair back, whole.
@ remove-prefix-unsynced: a remove does not sync the prefix directory after removing the pair's
F src/store/pair_moves.cpp
-     steps.step(fsync(prefix_dir) == 0);\n    return steps.status();
+     return steps.status();
@ remove-in-place: a remove empties the pair's directory under its own name
F src/store/pair_moves.cpp
- RETENTION_TRY(take_removal_name(prefix_dir.get(), name, hidden));
+ hidden = name;
@ removals-not-cleared: what killed removers left is never cleared
F src/store/store_sweeps.cpp
- clear_removal(prefix_dir, candidate.c_str());
+ (void)candidate; (void)&clear_removal;
@ removals-live-cleared: a removal directory that its remover still holds is cleared
F src/store/store_sweeps.cpp
- if (fd.get() < 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
+ if (fd.get() < 0) return;
@ removal-name-random: a remove takes a removal name of chance, where no later call looks
F src/store/pair_moves.cpp
- hidden = attempt < 2 ? own[attempt] : random_removal_name();
+ hidden = random_removal_name();
@ removal-name-replaces: a remove's directory takes its removal name over a live remover's empty one
F src/store/pair_moves.cpp
- if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
+ if (renameat(dir, from, dir, to) == 0) return 0;
@ removals-listed: a remove and a rename list the prefix directory
F src/store/store_sweeps.cpp
-     try {\n        for (const std::string &candidate : removal_names(name))
+     try {\n        if (Fd scan(openat(prefix_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); scan.get() >= 0)\n            if (DIR *listing = fdopendir(scan.release())) closedir(listing);\n        for (const std::string &candidate : removal_names(name))
@ first-write-empty-section: a first write stores an empty section before the record
F src/store/records.cpp
-         if (DLIBCFileSetSection(path.get(), record, nullptr, hash.get(), 0) != 1)
+         HashOwner empty;\n        empty.reset(DLIBCSzHashAlloc(0));\n        if (DLIBCFileAddSection(path.get(), record, empty.get(), 0) < 0) return Status::failed();\n        if (DLIBCFileSetSection(path.get(), record, nullptr, hash.get(), 0) != 1)
@ damaged-not-replaced: a write fails on a record file that is no section file any more
F src/store/records.cpp
-             RETENTION_TRY(replace_damaged(dir, record));
+             return Status::failed();
@ damaged-replaced-in-place: a damaged record file is unlinked before the new one is written
F src/store/records.cpp
-         if (unlinkat(dir, fresh.c_str(), 0) != 0 && errno != ENOENT)
+         if (unlinkat(dir, record, 0) != 0 || DLIBCFileSetSection(path.get(), record, nullptr, hash.get(), 0) != 1)\n            return Status::failed();\n        return Status::ok();\n        if (unlinkat(dir, fresh.c_str(), 0) != 0 && errno != ENOENT)
@ damaged-replace-unsynced: the directory is not synced after the replacement's rename
F src/store/records.cpp
- if (renameat(dir, fresh.c_str(), dir, record) != 0 || fsync(dir) != 0)
+ if (renameat(dir, fresh.c_str(), dir, record) != 0)
@ replacements-not-swept: what a killed replacement of a damaged record leaves is never cleared
F src/store/store_sweeps.cpp
-         if (is_temporary_of(name, is_record) || is_replacement(name, record) ||\n            is_temporary_of(name, is_record_replacement))
+         (void)is_record_replacement;\n        if (is_temporary_of(name, is_record))
@ damaged-record-uncoded: a damaged policy record fails with nothing recorded
F src/store/records.cpp
- if (text == nullptr) return Status::error(CORE_ERR_CORRUPT);
+ if (text == nullptr) return Status::failed();
F src/store/records.cpp
-                 return Status::error(CORE_ERR_CORRUPT);
+                 return Status::failed();
@ store-dir-wide-accepted: a store directory that others may write, or another user's, is used
F src/tree/tree_walk.cpp
- if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return DirFit::refused;
+ if (false) return DirFit::refused;
@ fsync-none: every fsync is left out
F core/core_section_file.cpp
- if (fsync(fd.get()) != 0) return discard(Status::io);
+
F core/core_section_file.cpp
- if (fsync(dir_fd) != 0) return Status::io;
+
F src/tree/tree_walk.cpp
- if (fsync(parent) != 0) return -1;
+
F src/store/pair_moves.cpp
- return fsync(prefix_dir.get()) == 0 ? Status::ok() : Status::failed();
+ return Status::ok();
F src/store/pair_moves.cpp
- steps.step(fsync(pair_dir) == 0);
+
F src/store/pair_moves.cpp
- bring the pair back, whole.\n    steps.step(fsync(prefix_dir) == 0);
+ bring the pair back, whole.
F src/store/pair_moves.cpp
-     steps.step(fsync(prefix_dir) == 0);\n    return steps.status();
+     return steps.status();
@ section-read-follows: a section file is opened following a symlink at its path
F core/core_section_file.cpp
- openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC
+ openat(dir_fd, name, O_RDONLY | O_CLOEXEC
@ section-non-regular: a section file that is not a regular file is read
F core/core_section_file.cpp
- if (!S_ISREG(st.st_mode)) {
+ if (false) {
@ section-mode-lost: a replaced file loses its mode
F core/core_section_file.cpp
- mode_t mode = old ? (old->st_mode & 07777) : 0644;
+ mode_t mode = 0644;
@ section-size-unbounded: a file above the size limit is written
F core/core_section_file.cpp
- if (text.size() > dravcore::kMaxSectionFileSize) return Status::bad_argument;
+
@ temporaries-not-swept: temporary files of killed writers are left behind
F core/core_section_file.cpp
- sweep_dead_temporaries(dir_fd.get(), name);
+ (void)&sweep_dead_temporaries;
@ lock-follows-symlink: a lock file is opened following a symlink
F core/core_file_lock.cpp
- O_RDWR | O_CREAT | O_NOFOLLOW |
+ O_RDWR | O_CREAT |
@ lock-foreign-owner: a lock file of another user is accepted
F core/core_file_lock.cpp
- st->st_uid != geteuid() || st->st_nlink > 1
+ st->st_nlink > 1
@ lock-hard-link: a lock file with further links is accepted
F core/core_file_lock.cpp
- st->st_uid != geteuid() || st->st_nlink > 1
+ st->st_uid != geteuid()
@ lock-mode-kept: a lock file's wider mode is kept
F core/core_file_lock.cpp
- (st->st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0
+ false
@ lock-recheck-after-flock: a granted flock is not checked against the file at the path
F common/lock_protocol.h
- if (!still_at_path(request_.path, *request_.opened)) {
+ if (false) {
@ lock-recheck-while-waiting: a waiter does not move on to the file now at the path
F common/lock_protocol.h
- !still_at_path(request_.path, *request_.opened))\n                return Outcome::moved;
+ false)\n                return Outcome::moved;
@ lock-rechecks-both: neither inode re-check
F common/lock_protocol.h
- if (!still_at_path(request_.path, *request_.opened)) {
+ if (false) {
F common/lock_protocol.h
- !still_at_path(request_.path, *request_.opened))\n                return Outcome::moved;
+ false)\n                return Outcome::moved;
@ lock-no-unlock: the last handle is closed without an explicit LOCK_UN
F common/lock_protocol.h
- flock(fd, LOCK_UN);
+
@ lock-shared-upgraded: an exclusive request on this process's shared hold is granted
F core/core_file_lock.cpp
- if (mode == CORE_LOCK_EXCLUSIVE && hold.mode == CORE_LOCK_SHARED) {
+ if (false) {
@ lock-child-keeps-copies: a forked child keeps its copies of the parent's lock handles
F core/core_file_lock.cpp
- for (int fd : hold.handles) close(fd);
+ (void)hold;
@ release-order-reversed: a multi-lock operation releases its locks in reverse order
F src/locks/lock_order.h
- for (LockHolder &holder : holders_) holder.release();
+ for (size_t i = std::size(holders_); i-- > 0;) holders_[i].release();
@ record-release-order: a record operation frees its path and hash before releasing its lock
F src/store/records.cpp
-     HashOwner hash;\n    CoreString path;\n    LockHolder lock;
+     LockHolder lock;\n    HashOwner hash;\n    CoreString path;
@ rename-without-new-timezone-lock: a rename does not lock the new name's timezone
F src/store/pair_moves.cpp
-         int *handle = locks.slot(1, lock);
+         if (lock == PairLock::timezone) continue;\n        int *handle = locks.slot(1, lock);
@ component-dotdot: ".." is accepted as a path component
F src/tree/pair_name.cpp
- std::strcmp(component, ".") != 0 && std::strcmp(component, "..") != 0;
+ std::strcmp(component, ".") != 0;
@ component-symlink: a symlinked prefix or name directory is entered
F src/tree/tree_walk.cpp
- constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
+ constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
F src/tree/tree_walk.cpp
- if (fstatat(root, prefix, &st, AT_SYMLINK_NOFOLLOW) != 0) {
+ if (fstatat(root, prefix, &st, 0) != 0) {
@ lock-root-foreign: a lock root made by another user is adopted
F src/tree/lock_root.cpp
- switch (dir_fit(st)) {
+ switch (DirFit::fit) {
@ ensure-section-follows: the section's mode and owner are set following a symlink
F src/store/section_files.cpp
- open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
+ open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
@ sort-unstable: equal times end in reverse listing order
F src/engine/retention_sort.cpp
- keys[i] = ((targets[i].time - low) << index_bits) | i;
+ keys[i] = ((targets[i].time - low) << index_bits) | (count - 1 - i);
@ sort-wide-unstable: equal times of a widely spread listing lose their listing order
F src/engine/retention_sort.cpp
- return a.time != b.time ? a.time < b.time : a.index < b.index;
+ return a.time != b.time ? a.time < b.time : a.index > b.index;
@ tz-not-removed: a TZ that was unset is left set after the run
F common/tz_switch.h
- unsetenv("TZ");
+
@ week-start-dst-flag: the week start ignores the target's daylight-saving flag
F src/engine/retention_engine.cpp
- start.tm_isdst = isdst_;
+ start.tm_isdst = -1;
@ newest-hour-span: the newest hour ends a second early
F src/engine/retention_engine.cpp
- if (newest - time <= kNewestHourSpan)
+ if (newest - time < kNewestHourSpan)
@ period-counts-newest-hour: period rules count the newest hour's bucket starts
F src/engine/retention_engine.cpp
- if (starts[i] == 0 || (reasons[i] & RETENTION_REASON_NEWEST_HOUR) != 0) continue;
+ if (starts[i] == 0) continue;
@ app-lock-ignored: an application lock does not keep a target
F src/engine/retention_sort.cpp
- target.user_lock == 1 || target.app_lock == 1 ? 1 : 0
+ target.user_lock == 1 ? 1 : 0
F src/engine/retention_engine.h
- return (*this)[i].user_lock == 1 || (*this)[i].app_lock == 1;
+ return (*this)[i].user_lock == 1;
@ extra-drop-locked: the extra drop gives up locked targets
F src/engine/retention_engine.cpp
- constexpr uint32_t kHeld = RETENTION_REASON_LOCKED | RETENTION_REASON_WITHIN;
+ constexpr uint32_t kHeld = RETENTION_REASON_WITHIN;
@ extra-drop-within: the extra drop gives up targets within the keep-within duration
F src/engine/retention_engine.cpp
- constexpr uint32_t kHeld = RETENTION_REASON_LOCKED | RETENTION_REASON_WITHIN;
+ constexpr uint32_t kHeld = RETENTION_REASON_LOCKED;
@ within-boundary: a target exactly the keep-within duration old counts as within
F src/engine/retention_engine.cpp
- if (time > newest || newest - time >= keep_within) break;
+ if (time > newest || newest - time > keep_within) break;
@ within-guarded-as-kept: the prune-all guard takes the within rule for a keep of the policy's
F src/guards/plan_check.cpp
-     RETENTION_REASON_LOCKED | RETENTION_REASON_NEWEST_HOUR | RETENTION_REASON_WITHIN;
+     RETENTION_REASON_LOCKED | RETENTION_REASON_NEWEST_HOUR;
@ batch-continues: the batch run goes on after a failed run and reports success
F src/runs/retention_run_policy.cpp
- RETENTION_TRY(run_policy(prefix, DLIBCSzListGet(names, i), listTargets, notRetained, ids));
+ (void)run_policy(prefix, DLIBCSzListGet(names, i), listTargets, notRetained, ids);
@ batch-runs-on: the batch run makes the runs after a failed one, then fails
F src/runs/retention_run_policy.cpp
- for (int32_t i = 0; i < names->count; ++i) {
+ Status failed = Status::ok();\n    for (int32_t i = 0; i < names->count; ++i) {
F src/runs/retention_run_policy.cpp
- RETENTION_TRY(run_policy(prefix, DLIBCSzListGet(names, i), listTargets, notRetained, ids));\n    }\n    return Status::ok();
+ const Status run = run_policy(prefix, DLIBCSzListGet(names, i), listTargets, notRetained, ids);\n        if (!run.is_ok()) failed = run;\n    }\n    return failed;
@ json-crash-ours: our JSON reader crashes when json-c's parser fails for want of memory
F src/json/json_documents.cpp
-     if (!document) return Status::failed();\n    json_object *object = document.get();\n    RETENTION_TRY(read_pair(object, prefix, name));\n    json_object *value = nullptr;
+     if (!document) return Status::error(*static_cast<volatile int *>(nullptr));\n    json_object *object = document.get();\n    RETENTION_TRY(read_pair(object, prefix, name));\n    json_object *value = nullptr;
@ empty-pair-name: an empty prefix or name addresses a pair
F src/tree/pair_name.cpp
- return is_path_component(component) && *component != '\0' && !is_removal_name(component);
+ return is_path_component(component) && !is_removal_name(component);
@ non-root-makes-lock-root: a call of another user than root makes the lock root
F src/tree/lock_root.cpp
- if (geteuid() != 0) break;\n                if (mkdir
+ if (mkdir
@ failed-first-write-kept: a first write that fails leaves the directories it made
F src/store/records.cpp
- trees.undo_made();
+
@ proc-missing-unsaid: without /proc a call fails as if a file were missing
F src/tree/tree_paths.cpp
- if (access(self.c_str(), F_OK) == 0) return failure;
+ return failure;
@ sweep-live-temporaries: a sweep unlinks temporaries that their writers still hold
F core/core_section_file.cpp
- if (fd.get() < 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // alive
+ if (fd.get() < 0) continue;
@ threads-share-exclusive: a thread joins another thread's conflicting hold at once
F core/core_file_lock.cpp
- if (hold.thread != self || hold.dev != st.st_dev || hold.ino != st.st_ino) continue;
+ if (hold.dev != st.st_dev || hold.ino != st.st_ino) continue;\n        (void)self;
@ rename-moves-dead-temporaries: a rename carries the old name's dead temporaries along
F src/store/pair_moves.cpp
- clear_dead_temporaries(old_dir.get());
+
@ rename-blocked-by-dead-temporaries: a killed writer's temporaries under the new name block the rename
F src/store/pair_moves.cpp
- if (new_dir.get() >= 0) clear_dead_temporaries(new_dir.get());
+
@ rename-waits-for-new-name: a rename waits for the new name's locks while it holds the old's
F src/store/pair_moves.cpp
- const Status status = try_lock_exclusive(lock, dirs.to, handle);\n        if (!status.is_ok()) return {status.error_code() == CORE_ERR_BUSY, status};
+ const Status status = lock_pair(lock, dirs.to, CORE_LOCK_EXCLUSIVE, handle);\n        if (!status.is_ok()) return {false, status};
@ later-lock-shared: a call's later lock (a remove's or a rename's timezone lock) is taken shared
F src/locks/pair_lock.cpp
- const bool exclusive = mode == CORE_LOCK_EXCLUSIVE;\n    drav::lock::Request request{path, &file, exclusive,
+ const bool exclusive = false;\n    drav::lock::Request request{path, &file, exclusive,
@ remove-follows-symlink: a remove enters a symlink at the pair's name and unlinks the files it finds there
F src/store/pair_moves.cpp
- Fd pair_dir(open_subdir(prefix_dir.get(), name));
+ Fd pair_dir(openat(prefix_dir.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
@ rename-follows-symlink: a rename takes a symlink at the old name for the pair's directory
F src/store/pair_moves.cpp
- Fd old_dir(open_subdir(prefix_dir.get(), oldName));
+ Fd old_dir(openat(prefix_dir.get(), oldName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
@ zone-outside-accepted: a zone name that resolves outside the zone data directory is used
F src/zone/timezone_check.cpp
-     if (!inside) {\n        *why = kOutside;\n        return -1;\n    }
+
@ zone-first-block-only: a zone file that ends after its version 1 block is used
F src/zone/zone_file.cpp
- if (const char *why = read_header(data + at, size - at, version, &c)) return why;
+ if (read_header(data + at, size - at, version, &c)) return nullptr;
@ zone-rule-before-file: a rule string is read as a rule although a file of that name is there
F src/zone/timezone_check.cpp
- &&\n        !file_named(zone, zoneinfo, source)) {
+ ) {
@ zone-tzdir-untrusted: a TZDIR that other users can change is read
F src/zone/timezone_check.cpp
- else if (!only_root_writes(dir))
+ else if (false)
@ zone-rule-year-unchecked: a rule whose changes glibc places in another year is used
F src/zone/timezone_check.cpp
- if (const char *year = rule_year_problem(rule)) return year;
+
@ zone-footer-ignored: after a zone file's last transition its last type rules, not its footer
F src/zone/zone_time.cpp
- if (has_rule_) {\n            span = rule_span(t);
+ if (false) {\n            span = rule_span(t);
@ zone-leaps-ignored: leap seconds of a zone file are not applied
F src/zone/zone_time.cpp
- if (leaps_.empty()) return span;
+ return span;
@ plan-switches-tz: the plan sets TZ while its rules run
F src/runs/plan_targets.cpp
- if (key_order(targets, count, &keys)) {
+ if (false && key_order(targets, count, &keys)) {
F src/runs/plan_targets.cpp
- decide_retention(*policy, zone.get(), nullptr, extraDropNum,
+ decide_retention(*policy, zone.get(), own ? posixTz : nullptr, extraDropNum,
@ json-nul-accepted: a JSON string with a NUL is read as the C string before it
F src/json/json_documents.cpp
-     if (json_object_get_type(value) == json_type_string &&\n        static_cast<size_t>(json_object_get_string_len(value)) != std::strlen(string))\n        return Status::error(CORE_ERR_BAD_ARGUMENT);
+     if (false) return Status::error(CORE_ERR_BAD_ARGUMENT);
@ run-zone-unchecked: a run goes on with a stored zone the zone check refuses
F src/runs/retention_run_policy.cpp
- if (stored.own && load_zone(stored.timezone, &stored.zone) != 0) return Status::failed();
+ if (stored.own) (void)load_zone(stored.timezone, &stored.zone);
@ run-zone-unread: a run goes on in the caller's zone when the pair's zone cannot be read
F src/runs/retention_run_policy.cpp
- if (zone_read.is_failed()) return zone_read;
+ (void)zone_read;
@ id-control-accepted: the tool takes ids holding control characters
F tools/input/targets_input.cpp
- if (byte < 0x20 || byte == 0x7f) return i;
+
@ plan-ties-reversed: the tool takes targets with equal times in reverse listing order, unlike the run
F tools/plan/plan.cpp
- return a.time != b.time ? a.time < b.time : a.caller_data < b.caller_data;
+ return a.time != b.time ? a.time < b.time : a.caller_data > b.caller_data;
@ number-plus-accepted: a numeric option takes a leading "+"
F tools/cli/number_options.cpp
- if (c < '0' || c > '9') return std::nullopt;
+ if (c == '+' && value == 0) continue;\n        if (c < '0' || c > '9') return std::nullopt;
@ simulate-thinned-last-run: a simulate picture thinned to its size bound leaves out the last sampled run
F tools/simulate/simulate_staircase.cpp
- if (s % stride == 0 || s + 1 == marks.size()) shown.push_back(s);
+ if (s % stride == 0) shown.push_back(s);
EOF

# Splits the list into one file per fault: DIR/NNN holds its lines.
split_faults() {
    rm -rf "$1"
    mkdir -p "$1"
    awk -v dir="$1" '/^@ / { n++ } n { print > sprintf("%s/%03d", dir, n) }' <<<"$faults"
}

if [ "$check_only" -eq 1 ]; then
    dir=$(mktemp -d)
    split_faults "$dir"
    stale=0 count=0
    for f in "$dir"/*; do
        count=$((count + 1))
        name=$(head -1 "$f" | sed 's/^@ \([^:]*\):.*/\1/')
        while IFS= read -r line; do
            case "$line" in
                "F "*) file=${line#F } ;;
                "- "*)
                    from=${line#- }
                    matches=$([ -f "$file" ] && FROM="$from" perl -0ne '($f = $ENV{FROM}) =~ s/\\n/\n/g; print scalar(() = /\Q$f\E/g)' "$file" || echo 0)
                    if [ "$matches" != 1 ]; then
                        echo "STALE $name: matches $matches times in $file: $from"
                        stale=$((stale + 1))
                    fi
                    ;;
            esac
        done < <(tail -n +2 "$f")
    done
    rm -rf "$dir"
    echo "mutations: $count faults, $stale stale patterns"
    exit $(( stale > 0 ))
fi

# ---- the scratch copy ----
if [ "${scratch#/}" = "$scratch" ]; then scratch="$top/$scratch"; fi
mkdir -p "$scratch/src" "$scratch/pristine"
# The tracked and new files of the working tree, as they are now.
git ls-files -z --cached --others --exclude-standard | grep -zv '^build' |
    tar -C "$top" --null -T - -cf - | tar -C "$scratch/src" -xf -
cd "$scratch/src"
log="$scratch/log"
: >"$log"

build() { cmake --build --preset default -j "$jobs" >>"$log" 2>&1; }
# Without the whole-program runs (label whole): they hold the same assertions, and take longest.
suite() {
    ctest --preset default -j "$test_jobs" --stop-on-failure -LE '^whole$' \
        ${only_tests:+-R "$only_tests"} >"$scratch/ctest.out" 2>&1
}
failed_tests() {
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Exception\|Child aborted\|Not Run\)).*/\1/p' \
        "$scratch/ctest.out" | head -3 | paste -sd ' '
}

echo "building the unchanged copy in $scratch/src"
cmake --preset default -DDRAV_WERROR=OFF >>"$log" 2>&1 && build || { echo "the unchanged copy does not build (log: $log)"; exit 1; }
suite || { echo "the suite fails on the unchanged copy:"; failed_tests; exit 1; }

split_faults "$scratch/faults"

count=0 caught=0 survived=0 stale=0
printf '%-34s %s\n' "fault" "result"
for f in "$scratch"/faults/*; do
    header=$(head -1 "$f")
    name=${header#@ }
    name=${name%%:*}
    if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qx "$name"; then continue; fi
    count=$((count + 1))
    # The substitutions, applied to the scratch copy with perl (literal texts).
    files=()
    result=""
    while IFS= read -r line; do
        case "$line" in
            "F "*) file=${line#F } ;;
            "- "*) from=${line#- } ;;
            "+"*)
                to=${line#+}
                to=${to# }
                [ -f "$file" ] || { result="STALE ($file is gone)"; break; }
                [ -f "$scratch/pristine/$file" ] || { mkdir -p "$scratch/pristine/$(dirname "$file")"; cp -p "$file" "$scratch/pristine/$file"; files+=("$file"); }
                matches=$(FROM="$from" perl -0ne '($f = $ENV{FROM}) =~ s/\\n/\n/g; print scalar(() = /\Q$f\E/g)' "$file")
                if [ "$matches" != 1 ]; then
                    result="STALE (pattern matches $matches times in $file: $from)"
                    break
                fi
                FROM="$from" TO="$to" perl -0pi -e '($f = $ENV{FROM}) =~ s/\\n/\n/g; ($t = $ENV{TO}) =~ s/\\n/\n/g; s/\Q$f\E/$t/' "$file"
                ;;
        esac
    done < <(tail -n +2 "$f")
    if [ -z "$result" ]; then
        if ! build; then
            result="no build"
        elif suite; then
            result="SURVIVED"
        else
            result="caught: $(failed_tests)"
        fi
    fi
    for file in "${files[@]}"; do cp -p "$scratch/pristine/$file" "$file"; rm -f "$scratch/pristine/$file"; touch "$file"; done
    case "$result" in
        caught*) caught=$((caught + 1)) ;;
        SURVIVED) survived=$((survived + 1)) ;;
        STALE*) stale=$((stale + 1)) ;;
    esac
    printf '%-34s %s\n' "$name" "$result"
done
build >/dev/null 2>&1
echo "mutations: $count faults, $caught caught, $survived survived, $stale stale"
