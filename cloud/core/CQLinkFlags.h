// Reads the device's link flags (admin, linked) from the document through a
// tree reader. The core and the component both need it; kept in a unit of
// its own so that neither includes the reader's header.
#pragma once

#include "base/core/ResultCodes.h"

class CQDataTreeReader;

// Takes over the reader's reference (released in every case); 0xE0010002
// for a null reader, else the reader's code. Both flags start false.
[[nodiscard]] OrnCode CQReadLinkFlags(CQDataTreeReader* reader, bool& admin, bool& linked);
