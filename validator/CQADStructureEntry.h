// Where application data sits in the document, as the definitions archive's
// "struct.xml" describes it: one path of entries from the root down to the
// application nodes. The validator fills it once and hands it out by
// reference (GetStructureInfo); data storage walks it under the document
// store's lock. Plain data: no locking of its own, no failure modes.
#pragma once

#include "document/Utf16Order.h"

#include <cstdint>
#include <map>
#include <string>

enum class CQADStructureKind : std::uint32_t {
    None = 0,
    // The node must hold exactly this one key.
    SingleKey = 1,
    // Every key of the change is one element (the key "x" in the map).
    AnyKey = 2,
    // Every key of the change is one application (the key "x" in the map).
    Apps = 3,
    // The key may be there; when it is, its entries apply below it.
    OptionalKey = 4,
};

struct CQADStructureEntry;

// Keyed like every text map of the document (UTF-16 units, shorter first).
using CQADStructureMap = std::map<std::u16string, CQADStructureEntry, docorder::Utf16Less>;

struct CQADStructureEntry {
    CQADStructureMap children;
    CQADStructureKind kind = CQADStructureKind::None;
    // This level holds the devices; its child "local" is this device.
    std::uint8_t isDevice = 0;
};
