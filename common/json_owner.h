// Owns a json-c object (one reference, given back with json_object_put) or a json-c tokener.
#pragma once

#include <json-c/json.h>

#include <memory>

namespace drav {

struct JsonPut {
    void operator()(json_object *object) const { json_object_put(object); }
};
using JsonOwner = std::unique_ptr<json_object, JsonPut>;

struct TokenerFree {
    void operator()(json_tokener *tokener) const { json_tokener_free(tokener); }
};
using TokenerOwner = std::unique_ptr<json_tokener, TokenerFree>;

}  // namespace drav
