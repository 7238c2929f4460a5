// Owns a core string (a string that the core layer or the library handed out): given back with
// DLIBCStrPut on every way out.
#pragma once

#include "dravcore.h"

namespace drav {

class CoreString {
public:
    CoreString() = default;
    explicit CoreString(char *str) : str_(str) {}
    CoreString(const CoreString &) = delete;
    CoreString &operator=(const CoreString &) = delete;
    ~CoreString() { DLIBCStrPut(str_); }
    void reset(char *str) {
        DLIBCStrPut(str_);
        str_ = str;
    }
    char *get() const { return str_; }
    char *release() {
        char *str = str_;
        str_ = nullptr;
        return str;
    }
    explicit operator bool() const { return str_ != nullptr; }

private:
    char *str_ = nullptr;
};

}  // namespace drav
