// SZLIST: a growable list of copied strings whose count callers read directly.
#include <cstdlib>
#include <cstring>

#include "core_private.h"

using dravcore::SzListImpl;

namespace {
// Valid only for a list made by DLIBCSzListAlloc, since capacity and items lie beyond the public
// part.
SzListImpl *impl(SZLIST *list) {
    return reinterpret_cast<SzListImpl *>(list);
}
const SzListImpl *impl(const SZLIST *list) {
    return reinterpret_cast<const SzListImpl *>(list);
}
}  // namespace

extern "C" SZLIST *DLIBCSzListAlloc(int initialCapacity) noexcept {
    auto *list = static_cast<SzListImpl *>(std::calloc(1, sizeof(SzListImpl)));
    if (list == nullptr) {
        CORE_ERR(CORE_ERR_NO_MEMORY);
        return nullptr;
    }
    if (initialCapacity > 0) {
        list->items =
            static_cast<char **>(std::calloc(static_cast<size_t>(initialCapacity), sizeof(char *)));
        if (list->items == nullptr) {
            std::free(list);
            CORE_ERR(CORE_ERR_NO_MEMORY);
            return nullptr;
        }
        list->capacity = initialCapacity;
    }
    return &list->pub;
}

extern "C" void DLIBCSzListFree(SZLIST *list) noexcept {
    if (list == nullptr) return;
    SzListImpl *l = impl(list);
    // Stops at count, not capacity: slots past count hold no string, and after a realloc they are
    // uninitialised.
    for (int32_t i = 0; i < l->pub.count; ++i) std::free(l->items[i]);
    std::free(l->items);
    std::free(l);
}

// The list keeps ownership of the string. Later pushes may move the pointer array but not the
// strings, so the result stays valid until DLIBCSzListFree.
extern "C" const char *DLIBCSzListGet(const SZLIST *list, int index) noexcept {
    if (list == nullptr || index < 0 || index >= list->count) {
        CORE_ERR(CORE_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    return impl(list)->items[index];
}

extern "C" int DLIBCSzListPush(SZLIST **list, const char *item) noexcept {
    if (list == nullptr || item == nullptr) {
        CORE_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (*list == nullptr && (*list = DLIBCSzListAlloc(0)) == nullptr) return -1;
    SzListImpl *l = impl(*list);
    if (l->pub.count == INT32_MAX) {
        CORE_ERR(CORE_ERR_NO_MEMORY);
        return -1;
    }
    if (l->pub.count == l->capacity) {
        int32_t grown =
            l->capacity < 8 ? 8 : (l->capacity > INT32_MAX / 2 ? INT32_MAX : l->capacity * 2);
        auto *items = static_cast<char **>(
            std::realloc(l->items, sizeof(char *) * static_cast<size_t>(grown)));  // at least 8
        if (items == nullptr) {
            CORE_ERR(CORE_ERR_NO_MEMORY);
            return -1;
        }
        l->items = items;
        l->capacity = grown;
    }
    char *copy = strdup(item);
    if (copy == nullptr) {
        CORE_ERR(CORE_ERR_NO_MEMORY);
        return -1;
    }
    l->items[l->pub.count++] = copy;
    return 0;
}
