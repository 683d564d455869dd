// The DER node tree of the signature engine: one node per DER element of a
// signature block, read where its bytes lie (through a CQMappedFileWindow
// over the file, or from a memory copy made by the classes that need stable
// pointers), children parsed only when asked for, and every node checked by
// its class's Validate right after it was made.
//
// Invariants: a node's absolute file offset is baseOffset + offset; a node
// in mode 3 reads its parent's memory copy, which outlives it (a node
// destroys its children first); children are kept in their order, each
// entry owning its node. Only definite lengths are accepted.
//
// A tree belongs to the one thread of the handler that made it; nodes have
// no locks. Failures are result codes: 0xE0010078 for an invalid node,
// 0xE001004C after the last child, 0xA0018FA7 for structure and 0xA0018FA8
// for length forms the engine refuses; the rest as each operation says.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "codesign/der/CQDerHeader.h"
#include "codesign/der/CQMappedFileWindow.h"
#include "codesign/QSignatureErrorCode.h"

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

class OrnMemoryStream;

struct CQDerExtents {
    std::uint64_t known = 0;
    std::uint64_t contentLength = 0;
    std::uint64_t headerLength = 0;
    std::uint64_t totalLength = 0;
};

class CQDerNode;
class CQDerChildEntry;

// Allocates one class over (header, source, offset, parent): 0 or 0xE0010001.
using CQDerChildFactory = OrnCode (*)(CQDerNode** out, const CQDerHeader& header, IOrnStream* source,
                                      std::uint64_t offset, CQDerNode* parent);

// The record a parent keeps for each child it made; owns the node.
class CQDerChildEntry {
public:
    virtual ~CQDerChildEntry();
    virtual std::uint64_t GetOffset() const { return offset; }
    virtual std::uint64_t GetSize() const { return size; }
    virtual CQDerChildFactory* FactoryAddress() { return &factory; }
    virtual CQDerNode** NodeAddress() { return &node; }
    virtual std::uint64_t GetIndex() const { return index; }

    std::uint64_t offset = 0; // relative to the parent's first byte
    std::uint64_t size = 0;   // header and content of the child
    CQDerChildFactory factory = nullptr;
    CQDerNode* node = nullptr;
    CQDerHeader header;
    std::uint64_t index = 0;
};

// Nesting bound of a tree: a crafted signature (time-stamp tokens inside
// time-stamp tokens) must not exhaust the stack while it is validated.
constexpr std::uint32_t kMaxDerDepth = 48;

class CQDerNode {
public:
    enum SourceMode : std::uint32_t { kNoSource = 0, kFileSource = 1, kOwnMemory = 2, kParentMemory = 3 };
    using RangeList = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

    // A root over a stream at a file offset; its header is parsed by Open.
    CQDerNode(IOrnStream* source, std::uint64_t offset, RangeList* ranges);
    // A child whose header its parent parsed.
    CQDerNode(const CQDerHeader& header, IOrnStream* source, std::uint64_t offset, CQDerNode* parent);
    virtual ~CQDerNode();
    CQDerNode(const CQDerNode&) = delete;
    CQDerNode& operator=(const CQDerNode&) = delete;

    [[nodiscard]] virtual OrnCode Init();
    [[nodiscard]] virtual OrnCode ParseHeaderAndInit();
    [[nodiscard]] virtual OrnCode ParseChildren();
    [[nodiscard]] virtual OrnCode FetchNextChild(CQDerChildEntry** entry);
    [[nodiscard]] virtual OrnCode SeekWindow(std::uint64_t relative, CQMappedFileWindow* window);
    [[nodiscard]] virtual OrnCode GrowWindow(CQMappedFileWindow* window, std::uint32_t needed);
    [[nodiscard]] virtual OrnCode DoubleWindow(CQMappedFileWindow* window);
    [[nodiscard]] virtual OrnCode MapWindowAt(std::uint64_t relative, CQMappedFileWindow* window,
                                              std::uint64_t length);
    [[nodiscard]] virtual OrnCode CheckSourceLength(std::uint64_t length);
    [[nodiscard]] virtual OrnCode ReleaseSource();
    [[nodiscard]] virtual OrnCode Reset();
    [[nodiscard]] virtual OrnCode LoadIntoMemory(CQMappedFileWindow** window);
    [[nodiscard]] virtual OrnCode GetWindow(CQMappedFileWindow** window);
    [[nodiscard]] virtual OrnCode GetExtents(CQDerExtents* extents);
    [[nodiscard]] virtual OrnCode GetEncodingPointer(const std::uint8_t** pointer);
    [[nodiscard]] virtual OrnCode GetEncoding(CQDerExtents* extents, const std::uint8_t** pointer);
    [[nodiscard]] virtual OrnCode ContentEquals(CQDerNode* other, bool* equal);
    [[nodiscard]] virtual OrnCode GetContentSha1(const std::uint8_t** sha1);
    [[nodiscard]] virtual OrnCode Open();
    [[nodiscard]] virtual OrnCode ParseAllChildren();
    [[nodiscard]] virtual OrnCode GetTotalLength(std::uint64_t* length);
    [[nodiscard]] virtual OrnCode GetHeaderLength(std::uint64_t* length);
    [[nodiscard]] virtual OrnCode GetContentLength(std::uint64_t* length);
    [[nodiscard]] virtual OrnCode GetChildFactory(const CQDerHeader& header, CQDerChildFactory* factory,
                                                  std::uint8_t* stop, std::uint32_t position);
    [[nodiscard]] virtual OrnCode OnChildAdded(CQDerChildEntry* entry, std::uint8_t* stop);
    [[nodiscard]] virtual OrnCode Validate();
    [[nodiscard]] virtual OrnCode GetFirstChild(CQDerChildEntry** entry);
    [[nodiscard]] virtual OrnCode GetNextChild(CQDerChildEntry** entry);
    [[nodiscard]] virtual OrnCode RecordRange();
    virtual const std::uint64_t* GetTag() const { return &header.tag; }
    CQDerNode* AsKind(std::uint32_t asked);

    // Further kinds this class answers AsKind for (family "is-a").
    virtual bool AlsoKind(std::uint32_t) const { return false; }

    // Convenience for class code: the child after `entry` (the first when
    // null) and its node. A walk that ends, or a primitive node, leaves both
    // null and answers 0; any other failure is returned.
    [[nodiscard]] OrnCode NextChildNode(CQDerChildEntry** entry, CQDerNode** node);
    // The entry of child `index`, walking from the first; null (with 0) when
    // the children end before it.
    [[nodiscard]] OrnCode ChildAt(std::uint64_t index, CQDerChildEntry** entry);
    std::uint64_t Tag() const { return header.tag; }
    std::uint32_t Kind() const { return kind; }
    bool IsValid() const { return valid != 0; }
    bool HasMemoryCopy() const { return loadIntoMemory != 0 || parentInMemory != 0; }
    std::uint64_t AbsoluteOffset() const { return baseOffset + offset; }
    std::uint32_t Depth() const { return depth; }
    std::size_t ChildCount() const { return children.size(); }

    // The default factory: a plain node of kind 0.
    [[nodiscard]] static OrnCode MakePlain(CQDerNode** out, const CQDerHeader& header, IOrnStream* source,
                                           std::uint64_t offset, CQDerNode* parent);

protected:
    // Reads a header at the window's position, growing the window when the
    // header crosses its end.
    [[nodiscard]] OrnCode ReadHeaderAtWindow(CQMappedFileWindow* window, CQDerHeader* out);
    [[nodiscard]] OrnCode SourceSize(std::uint64_t* size);
    void DestroyWindow();

public:
    std::uint32_t kind = 0;
    CQDerHeader header;
    CQMappedFileWindow* window = nullptr;
    std::uint8_t ownsWindow = 0;
    RangeList* ranges = nullptr;
    std::uint32_t sourceMode = kNoSource;
    IOrnStream* source = nullptr;
    OrnMemoryStream* memory = nullptr; // the memory copy read in modes 2 and 3
    std::uint64_t baseOffset = 0;
    std::uint64_t offset = 0;
    std::vector<CQDerChildEntry*> children;
    CQDerNode* parent = nullptr;
    std::uint8_t valid = 0;
    std::uint8_t loadIntoMemory = 0;
    std::uint8_t parseAllOnInit = 0;
    std::uint8_t parentInMemory = 0;
    std::uint8_t* contentSha1 = nullptr;
    CQDerExtents extents;
    std::uint32_t depth = 0;
};

// Allocates a T over the child arguments; T's constructor sets kind and flags.
template <class T>
[[nodiscard]] OrnCode MakeDerNode(CQDerNode** out, const CQDerHeader& header, IOrnStream* source,
                                  std::uint64_t offset, CQDerNode* parent)
{
    auto* node = new (std::nothrow) T(header, source, offset, parent);
    if (node == nullptr) {
        return rc::OutOfMemory;
    }
    *out = node;
    return rc::Ok;
}

// The node of `node` viewed as T when it answers `kindAsked`, else null.
template <class T>
T* DerAs(CQDerNode* node, std::uint32_t kindAsked)
{
    return node != nullptr ? static_cast<T*>(node->AsKind(kindAsked)) : nullptr;
}
