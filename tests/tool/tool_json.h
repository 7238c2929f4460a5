// Reading the tool's JSON output in the tool's tests.
#pragma once

#include <json-c/json.h>

#include <gtest/gtest.h>

namespace drav::test {

// The member key of obj; a missing one fails the test and gives null.
inline json_object *member(json_object *obj, const char *key) {
    json_object *value = nullptr;
    EXPECT_TRUE(json_object_object_get_ex(obj, key, &value)) << "no member " << key;
    return value;
}

}  // namespace drav::test
