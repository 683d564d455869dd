// The parsed trees of the three libraries in one form, nlohmann-json's, so
// that the benchmark can check that they read and write the same document
// before it times them. Objects compare as sets of members and numbers by
// value, so member order and number spelling do not count; texts are UTF-8.
// Plain functions for the benchmark's thread; a tree deeper than the stack
// allows is not expected (the document is shallow).
#pragma once

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "document/CQJsonValue.h"

namespace jsonbench {

nlohmann::json CommonTree(const CQJsonValue& value);
nlohmann::json CommonTree(const rapidjson::Value& value);

} // namespace jsonbench
