// Applies a patch tree to the document on behalf of the cloud link (the
// cloud component implements it over IQDataStorage::ApplyTree). Called from
// cloud-link threads under the session's call lock; answers the storage's
// code (0xE001F630: applied with parts left out).
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "document/CQDataNode.h"

class IQPatchSink {
public:
    [[nodiscard]] virtual OrnCode PostPatch(CQDataNode& tree) = 0;
    [[nodiscard]] virtual OrnCode PostPatchFrom(CQDataNode& tree, const char16_t* sourceName,
                                                IOrnStream* reply) = 0;

protected:
    ~IQPatchSink() = default;
};
