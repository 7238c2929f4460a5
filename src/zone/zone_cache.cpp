// The thread's kept zones, the least recently used one given up for a new one, and the zone
// check through them. What is kept is what a full read would give: a zone is kept only with
// what its reading rests on (timezone_check.h), and looked at again on every use.
#include "zone/zone_cache.h"

#include <cstdint>
#include <new>
#include <string>

#include "base/retention_error.h"
#include "dravretention.h"
#include "zone/callers_zone.h"
#include "zone/timezone_check.h"
#include "zone/zone_environment.h"

namespace dravretention {

namespace {

struct Kept {
    uint32_t generation = 0;  // of the environment read; 0: an empty place
    bool callers = false;     // the caller's zone, which has no text of its own
    std::string zone;
    ZoneSource source;
    ZoneRef read;
    uint64_t used = 0;
};

struct KeptZones {
    Kept kept[4];
    uint64_t clock = 0;
};

thread_local KeptZones kept_zones;

// The kept zone of that text (or the caller's) read through the environment in force, when
// it holds still; a kept zone that no longer holds is given up.
ZoneRef find(bool callers, const char *zone, uint32_t generation) {
    KeptZones &zones = kept_zones;
    for (Kept &k : zones.kept) {
        if (k.generation != generation || k.callers != callers || (!callers && k.zone != zone))
            continue;
        if (!zone_source_holds(k.source)) {
            k = Kept{};
            return nullptr;
        }
        k.used = ++zones.clock;
        return k.read;
    }
    return nullptr;
}

// Keeps a zone just read in the place used longest ago; without memory for it, nothing.
void keep(bool callers, const char *zone, uint32_t generation, ZoneSource &source,
          const ZoneRef &read) noexcept {
    try {
        KeptZones &zones = kept_zones;
        Kept *place = &zones.kept[0];
        for (Kept &k : zones.kept)
            if (k.used < place->used) place = &k;
        Kept entry;
        entry.generation = generation;
        entry.callers = callers;
        entry.zone = zone;
        entry.source = std::move(source);
        entry.read = read;
        entry.used = ++zones.clock;
        *place = std::move(entry);
    } catch (const std::bad_alloc &) {
    }
}

}  // namespace

int load_zone(const char *zone, ZoneRef *out) noexcept {
    if (zone == nullptr || zone[0] == '\0') {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    const uint32_t generation = zone_environment().generation;
    try {
        if (ZoneRef found = find(false, zone, generation)) {
            *out = std::move(found);
            return 0;
        }
        auto read = std::make_shared<Zone>();
        ZoneSource source;
        if (read_zone(zone, read.get(), &source) != nullptr) {
            RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
            return -1;
        }
        if (source.keep) keep(false, zone, generation, source, read);
        *out = std::move(read);
        return 0;
    } catch (const std::bad_alloc &) {
        RETENTION_ERR(CORE_ERR_NO_MEMORY);
        return -1;
    }
}

int load_callers_zone(ZoneRef *out) noexcept {
    const uint32_t generation = zone_environment().generation;
    try {
        if (ZoneRef found = find(true, "", generation)) {
            *out = std::move(found);
            return 0;
        }
        auto read = std::make_shared<Zone>();
        ZoneSource source;
        if (!read_callers_zone(read.get(), &source)) {
            out->reset();
            return 0;
        }
        keep(true, "", generation, source, read);
        *out = std::move(read);
        return 0;
    } catch (const std::bad_alloc &) {
        RETENTION_ERR(CORE_ERR_NO_MEMORY);
        return -1;
    }
}

int check_timezone(const char *zone) noexcept {
    if (zone != nullptr && zone[0] == '\0') return 0;
    ZoneRef read;
    return load_zone(zone, &read);
}

int load_zone(const char *zone, Zone *out) noexcept {
    ZoneRef read;
    if (load_zone(zone, &read) != 0) return -1;
    try {
        *out = *read;
        return 0;
    } catch (const std::bad_alloc &) {
        RETENTION_ERR(CORE_ERR_NO_MEMORY);
        return -1;
    }
}

}  // namespace dravretention
