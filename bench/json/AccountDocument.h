// A generated account document for the JSON benchmark: the shape of the
// cloud's account record (owner, devices with their protection modules,
// applications and events), mostly ASCII with some accented, CJK and emoji
// names, escapes, numbers of every form, booleans and nulls. The same seed
// gives the same bytes on every run and machine.
#pragma once

#include <cstddef>
#include <string>

namespace jsonbench {

// Compact UTF-8 JSON text of at least `minBytes` bytes.
std::string MakeAccountDocument(std::size_t minBytes);

} // namespace jsonbench
