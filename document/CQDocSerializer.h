// Binary form of the live document and of single detached trees. A node
// record is the revision (u64), the type (u32, 0 to 5), the child count (u64)
// and per child its key (a counted wide string) and its record; children are
// written in key order and read in any order, a repeated key's later node
// winning. A document is the root's record followed by the store's second
// record. Little-endian, no header.
//
// Readers check every count against the bytes that remain and bound the depth
// like every tree operation. A record that fails to read changes nothing.
// Writers and readers keep the levels they are inside on the heap, not on the
// stack, so the deepest storable document is saved and loaded on the smallest
// thread stack that runs callbacks.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "document/CQDataNode.h"
#include "document/CQDocStore.h"
#include "platform/framework/log/OrnLogger.h"

class CQDocSerializer {
public:
    // Each operation logs at trace level and its failures at error level
    // through the logger (not owned; none logs nothing).
    explicit CQDocSerializer(OrnLogger* logger = nullptr);
    virtual ~CQDocSerializer() = default;

    // Writes the document under the store's critical section. A failure may
    // leave part of the document in the stream.
    [[nodiscard]] virtual OrnCode Save(IOrnStream& stream, CQDocStore& store);
    // Reads the root's record and puts it in place, then the second record.
    // A failing root record changes nothing; when only the second record
    // fails, the root stays as loaded, the second record as it was, and the
    // failure is returned.
    [[nodiscard]] virtual OrnCode Load(CQDocStore& store, IOrnStream& stream);
    [[nodiscard]] virtual OrnCode SaveRecord(IOrnStream& stream, const CQDataNode& node);
    // The node changes only on success.
    [[nodiscard]] virtual OrnCode LoadRecord(CQDataNode& node, IOrnStream& stream);

private:
    OrnLogger* m_logger;
};
