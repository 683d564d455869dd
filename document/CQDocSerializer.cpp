#include "document/CQDocSerializer.h"

#include <new>
#include <string>

#include "base/sync/OrnCriticalSection.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnStreamCopy.h"
#include "base/streams/WideStringStream.h"
#include "document/DocLimits.h"

static constexpr char16_t kOrnLogFileId[] = u"{70C8E87B-8258-419D-A0C4-55B472CF84DE}";

namespace {

constexpr std::uint32_t kMaxNodeType = 5;
// The smallest child entry: an empty key's count and a record without children.
constexpr std::uint64_t kMinChildBytes = 8 + 8 + 4 + 8;

OrnCode WriteU64(IOrnStream& stream, std::uint64_t value)
{
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return stream.Write(bytes, sizeof bytes, nullptr);
}

OrnCode WriteU32(IOrnStream& stream, std::uint32_t value)
{
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return stream.Write(bytes, sizeof bytes, nullptr);
}

template <class T>
OrnCode ReadLittleEndian(IOrnStream& stream, T& value)
{
    std::uint8_t bytes[sizeof(T)];
    const OrnCode result = stream.Read(bytes, sizeof bytes, nullptr);
    if (OrnFailed(result)) {
        return result;
    }
    // A short read with information is no full value.
    if (result != rc::Ok) {
        return rc::EndOfData;
    }
    T out = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out |= static_cast<T>(bytes[i]) << (8 * i);
    }
    value = out;
    return rc::Ok;
}

OrnCode WriteRecord(IOrnStream& stream, const CQDataNode& node, std::size_t depth)
{
    if (!node.children.empty() && depth >= doclimits::kMaxTreeDepth) {
        return rc::BadData;
    }
    OrnCode result = WriteU64(stream, node.revision);
    if (OrnFailed(result)) {
        return result;
    }
    if (node.type > kMaxNodeType) {
        return rc::BadData;
    }
    result = WriteU32(stream, node.type);
    if (OrnFailed(result)) {
        return result;
    }
    result = WriteU64(stream, node.children.size());
    if (OrnFailed(result)) {
        return result;
    }
    for (const auto& child : node.children) {
        result = WriteWideStringToStream(stream, child.first);
        if (OrnFailed(result)) {
            return result;
        }
        result = WriteRecord(stream, child.second, depth + 1);
        if (OrnFailed(result)) {
            return result;
        }
    }
    return rc::Ok;
}

// Reads into a fresh node; the caller keeps it only on success.
OrnCode ReadRecord(IOrnStream& stream, CQDataNode& node, std::size_t depth)
{
    OrnCode result = ReadLittleEndian(stream, node.revision);
    if (OrnFailed(result)) {
        return result;
    }
    result = ReadLittleEndian(stream, node.type);
    if (OrnFailed(result)) {
        return result;
    }
    if (node.type > kMaxNodeType) {
        return rc::BadData;
    }
    std::uint64_t count = 0;
    result = ReadLittleEndian(stream, count);
    if (OrnFailed(result)) {
        return result;
    }
    if (count == 0) {
        return rc::Ok;
    }
    if (depth >= doclimits::kMaxTreeDepth) {
        return rc::BadData;
    }
    std::uint64_t remaining = 0;
    if (OrnRemainingBytes(stream, &remaining) && count > remaining / kMinChildBytes) {
        return rc::EndOfData;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::u16string key;
        result = ReadWideStringFromStream(stream, key);
        if (OrnFailed(result)) {
            return result;
        }
        CQDataNode child;
        result = ReadRecord(stream, child, depth + 1);
        if (OrnFailed(result)) {
            return result;
        }
        try {
            node.children.insert_or_assign(std::move(key), std::move(child));
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
    }
    return rc::Ok;
}

OrnCode ReadWholeRecord(IOrnStream& stream, CQDataNode& out)
{
    CQDataNode fresh;
    OrnCode result = rc::Ok;
    try {
        result = ReadRecord(stream, fresh, 0);
    } catch (const std::bad_alloc&) {
        result = rc::OutOfMemory;
    }
    if (OrnSucceeded(result)) {
        std::swap(out, fresh);
    }
    return result;
}

} // namespace

CQDocSerializer::CQDocSerializer(OrnLogger* logger) : m_logger(logger) {}

OrnCode CQDocSerializer::Save(IOrnStream& stream, CQDocStore& store)
{
    ORN_LOG_TRACE(m_logger);
    OrnCriticalSectionLock lock;
    OrnCode result = lock.Acquire(store.criticalSection);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    CQDataNode snapshot;
    result = CQDocNode::ToDataNode(snapshot, store.root);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    result = WriteRecord(stream, snapshot, 0);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    result = WriteRecord(stream, store.secondRecord, 0);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    return result;
}

OrnCode CQDocSerializer::Load(CQDocStore& store, IOrnStream& stream)
{
    ORN_LOG_TRACE(m_logger);
    OrnCriticalSectionLock lock;
    OrnCode result = lock.Acquire(store.criticalSection);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    CQDataNode root;
    result = ReadWholeRecord(stream, root);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    bool replaced = false;
    const OrnCode applied = CQDocNode::LoadChildrenFromDataNode(store.root, root, &replaced);
    if (OrnFailed(applied)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{applied});
    }
    if (!replaced) {
        return applied;
    }
    // The root stays as loaded even when the second record fails: the
    // caller learns of the failure from the code and decides what to keep.
    result = ReadWholeRecord(stream, store.secondRecord);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        return result;
    }
    return applied;
}

OrnCode CQDocSerializer::SaveRecord(IOrnStream& stream, const CQDataNode& node)
{
    ORN_LOG_TRACE(m_logger);
    const OrnCode result = WriteRecord(stream, node, 0);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    return result;
}

OrnCode CQDocSerializer::LoadRecord(CQDataNode& node, IOrnStream& stream)
{
    ORN_LOG_TRACE(m_logger);
    const OrnCode result = ReadWholeRecord(stream, node);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
    }
    return result;
}
