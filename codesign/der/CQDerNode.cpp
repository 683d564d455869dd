// CQDerNode's tree: construction, the children parsed on demand, the
// node's extents and content questions. Reading the node's bytes (window,
// memory copy) is in CQDerNodeWindow.cpp, header octets in CQDerHeader.cpp.
#include "codesign/der/CQDerNode.h"

#include "base/crypto/OrnByteRangeDigest.h"
#include "base/streams/OrnMemoryStream.h"
#include "codesign/der/CQDerPositions.h"

#include <cstring>

namespace {

constexpr std::uint32_t kIndefiniteLength = 2; // CQDerHeader::lengthForm

using derpos::AddChecked;
using derpos::kMaxPosition;

} // namespace

// Deleting an entry takes down the whole subtree, because the node's destructor deletes its own
// entries in turn.
CQDerChildEntry::~CQDerChildEntry()
{
    delete node;
    node = nullptr;
}

// The header is still unparsed here, so Init would answer BadData; a root has to go through
// ParseHeaderAndInit, which Open calls.
CQDerNode::CQDerNode(IOrnStream* rootSource, std::uint64_t rootOffset, RangeList* rangeList)
{
    ranges = rangeList;
    source = rootSource;
    offset = rootOffset;
    sourceMode = kFileSource;
    valid = 1;
}

// The child borrows its parent's window and range list; ownsWindow stays 0. It reads either the
// file or the parent's memory copy, depending on what the parent does.
CQDerNode::CQDerNode(const CQDerHeader& childHeader, IOrnStream* childSource, std::uint64_t childOffset,
                     CQDerNode* parentNode)
{
    parent = parentNode;
    header = childHeader;
    if (parentNode != nullptr) {
        window = parentNode->window;
        ranges = parentNode->ranges;
        // The flag is inherited, so everything below a node with a memory copy reads that copy,
        // however deep it lies.
        parentInMemory = (parentNode->loadIntoMemory != 0 || parentNode->parentInMemory != 0) ? 1 : 0;
        depth = parentNode->depth + 1;
    }
    if (parentInMemory == 0) {
        source = childSource;
        offset = childOffset;
        baseOffset = 0;
        sourceMode = kFileSource;
    } else {
        // A parent that is marked for memory but has no copy yet has nothing to share. The child
        // then keeps valid at 0, and its length queries answer NotOpened.
        if (parentNode->sourceMode != kOwnMemory && parentNode->sourceMode != kParentMemory) {
            return; // stays invalid
        }
        source = parentNode->source;
        memory = parentNode->memory;
        // The base is carried over so that AbsoluteOffset still gives a file position: with base
        // 1000 and a child offset of 4 it is 1004.
        baseOffset = parentNode->baseOffset;
        offset = childOffset;
        sourceMode = kParentMemory;
    }
    valid = 1;
}

CQDerNode::~CQDerNode()
{
    parent = nullptr;
    header.parsed = 0;
    // The children go before the memory stream, because those in mode 3 read through it. Reset is
    // called with its class name since derived overrides are already gone at this point.
    delete[] contentSha1;
    contentSha1 = nullptr;
    (void)CQDerNode::Reset(); // only frees the children; a destructor has no one to tell
    DestroyWindow();
    // In mode 3 the stream belongs to an ancestor, so only the node that made the copy deletes it.
    if (sourceMode == kOwnMemory) {
        delete memory;
    }
    memory = nullptr;
    source = nullptr;
    sourceMode = kNoSource;
    valid = 0;
}

// Second stage of building a child, run by the parent right after the factory. The order matters:
// the length is checked against the source before anything is copied, and Validate runs once the
// bytes are in their final place.
OrnCode CQDerNode::Init()
{
    CQMappedFileWindow* w = nullptr;
    OrnCode code = GetWindow(&w);
    if (OrnFailed(code)) {
        return code;
    }
    if (w == nullptr || header.parsed == 0) {
        return rc::BadData;
    }
    if (header.lengthForm == 2) {
        // Clearing valid makes later calls such as GetFirstChild and GetTotalLength answer
        // NotOpened instead of working with a length that is not one.
        valid = 0;
        return qsig::BadLength;
    }
    std::uint64_t total = 0;
    code = GetTotalLength(&total);
    if (OrnSucceeded(code)) {
        code = CheckSourceLength(total);
    }
    // A node below a memory copy already reads stable bytes and needs no second copy.
    if (OrnSucceeded(code) && loadIntoMemory != 0 && parentInMemory == 0) {
        code = LoadIntoMemory(&w);
    }
    if (OrnSucceeded(code)) {
        code = Validate();
    }
    // This recurses, as ParseChildren runs Init on each child; kMaxDerDepth bounds it.
    if (OrnSucceeded(code) && parseAllOnInit != 0 && header.constructed != 0) {
        code = ParseChildren();
    }
    return code;
}

// Does the work of Init for a node whose header nobody has parsed yet: it moves the window to the
// node's first byte and reads the header there, then follows the same order of checks.
OrnCode CQDerNode::ParseHeaderAndInit()
{
    CQMappedFileWindow* w = nullptr;
    OrnCode code = GetWindow(&w);
    if (OrnFailed(code)) {
        return code;
    }
    if (w == nullptr) {
        return rc::BadData;
    }
    code = SeekWindow(0, w);
    if (OrnSucceeded(code)) {
        code = ReadHeaderAtWindow(w, &header);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (header.parsed == 0) {
        return rc::BadData;
    }
    if (header.lengthForm == 2) {
        valid = 0;
        return qsig::BadLength;
    }
    std::uint64_t total = 0;
    code = GetTotalLength(&total);
    if (OrnSucceeded(code)) {
        code = CheckSourceLength(total);
    }
    if (OrnSucceeded(code) && loadIntoMemory != 0 && parentInMemory == 0) {
        code = LoadIntoMemory(&w);
    }
    if (OrnSucceeded(code)) {
        code = Validate();
    }
    if (OrnSucceeded(code) && parseAllOnInit != 0 && header.constructed != 0) {
        code = ParseChildren();
    }
    return code;
}

// Steps from *entry to the next child, or to the first when *entry is null. Children already
// parsed come from the list; otherwise exactly one more is parsed and appended. The end gives
// NoMoreChildren, while a primitive node gives Ok with a null entry, so callers must check both.
OrnCode CQDerNode::FetchNextChild(CQDerChildEntry** entry)
{
    if (entry == nullptr) {
        return rc::BadArgument;
    }
    CQMappedFileWindow* w = nullptr;
    OrnCode code = GetWindow(&w);
    if (OrnFailed(code)) {
        return code;
    }
    if (w == nullptr) {
        return rc::BadData;
    }
    CQDerChildEntry* prev = *entry;
    *entry = nullptr;
    std::uint64_t index = 0;
    std::uint64_t position = 0;
    if (prev != nullptr) {
        const std::uint64_t at = prev->index;
        // The all-ones index is refused because at + 1 would wrap to 0.
        if (at == ~std::uint64_t{0} || at >= children.size()) {
            return rc::BadArgument;
        }
        CQDerChildEntry* stored = children[at];
        if (stored->node == nullptr) {
            return rc::BadData;
        }
        // The index alone could fit an entry of another node, so offset and size must match the
        // stored entry too.
        if (stored->offset != prev->offset || stored->size != prev->size) {
            return rc::BadArgument;
        }
        if (at + 1 < children.size()) {
            if (children[at + 1]->node == nullptr) {
                return rc::BadData;
            }
            *entry = children[at + 1];
            return rc::Ok;
        }
        index = at + 1;
        // The next child starts where the previous one ends: offset 4 and size 10 give position
        // 14.
        if (!AddChecked(prev->offset, prev->size, &position) || position > kMaxPosition) {
            return rc::BadData;
        }
    } else {
        if (!children.empty()) {
            if (children[0]->node == nullptr || children[0]->index != 0) {
                return rc::BadData;
            }
            *entry = children[0];
            return rc::Ok;
        }
        // Positions count from the node's first byte, so the first child lies right behind the
        // header.
        code = GetHeaderLength(&position);
        if (OrnFailed(code)) {
            return code;
        }
    }
    if (header.constructed == 0) {
        return rc::Ok;
    }
    std::uint64_t end = 0;
    code = GetTotalLength(&end);
    if (OrnFailed(code)) {
        return code;
    }
    // An empty sequence, 30 00, ends here on the first call: header length and total are both 2.
    if (position == end) {
        return qsig::NoMoreChildren;
    }
    if (position > end) {
        return rc::BadData;
    }
    // The root has depth 0, so nodes exist down to depth 48 and one at that depth may not have
    // children.
    if (depth + 1 > kMaxDerDepth) {
        return qsig::BadStructure;
    }
    CQDerHeader childHeader;
    code = SeekWindow(position, w);
    if (OrnSucceeded(code)) {
        code = ReadHeaderAtWindow(w, &childHeader);
    }
    if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t size = 0;
    // The content length comes straight from the file and may be close to 2^64, so adding the
    // header bytes can overflow.
    if (!AddChecked(childHeader.tagByteCount + std::uint64_t{childHeader.lengthByteCount}, childHeader.length,
                    &size)) {
        return qsig::BadLength;
    }
    // A child must end inside its parent. One running past the end would be
    // walked over its parent's later siblings, which its own overrunning
    // children walk again: a crafted block of a hundred bytes made millions
    // of nodes that way. (An indefinite length is refused by the child's
    // Init with its own code.)
    if (childHeader.lengthForm != kIndefiniteLength && size > end - position) {
        return rc::BadData;
    }
    auto* made = new (std::nothrow) CQDerChildEntry;
    if (made == nullptr) {
        return rc::OutOfMemory;
    }
    made->index = index;
    made->offset = position;
    made->size = size;
    made->header = childHeader;
    CQDerChildFactory factory = nullptr;
    std::uint8_t stop = 0;
    // The class picks the child's type here and can refuse it by returning a failure. A factory
    // left null means a plain node.
    code = GetChildFactory(childHeader, &factory, &stop, static_cast<std::uint32_t>(index));
    if (OrnFailed(code)) {
        delete made;
        return code;
    }
    if (factory == nullptr) {
        factory = &CQDerNode::MakePlain;
    }
    if (sourceMode < kFileSource || sourceMode > kParentMemory || source == nullptr) {
        delete made;
        return rc::BadData;
    }
    CQDerNode* node = nullptr;
    // Parent offset and position are added because both nodes address the same source: a parent at
    // 100 with a child at 4 gives 104.
    code = factory(&node, childHeader, source, offset + position, this);
    if (OrnFailed(code)) {
        delete made;
        return code;
    }
    if (node == nullptr) {
        delete made;
        return rc::BadData;
    }
    // From here the entry owns the node, so deleting made on a later failure frees both.
    made->node = node;
    made->factory = factory;
    code = node->Init();
    std::uint64_t childTotal = 0;
    if (OrnSucceeded(code)) {
        code = node->GetTotalLength(&childTotal);
    }
    if (OrnSucceeded(code)) {
        // The hook runs before the entry joins the list, so a refused child is never stored and
        // ChildCount does not yet include it.
        code = OnChildAdded(made, &stop);
    }
    if (OrnSucceeded(code)) {
        try {
            children.push_back(made);
        } catch (const std::bad_alloc&) {
            code = rc::OutOfMemory;
        }
    }
    if (OrnFailed(code)) {
        delete made;
        return code;
    }
    *entry = made;
    return rc::Ok;
}

// Parses all children in one go. Entries and nodes obtained earlier are deleted by the Reset, so
// pointers to them must not be used afterwards. On a failure midway the children stored so far
// stay in the list.
OrnCode CQDerNode::ParseChildren()
{
    Reset();
    CQMappedFileWindow* w = nullptr;
    OrnCode code = GetWindow(&w);
    if (OrnFailed(code)) {
        return code;
    }
    if (w == nullptr) {
        return rc::BadData;
    }
    if (header.constructed == 0) {
        return rc::Ok;
    }
    std::uint64_t end = 0;
    code = GetTotalLength(&end);
    if (OrnSucceeded(code)) {
        code = CheckSourceLength(end);
    }
    std::uint64_t position = 0;
    if (OrnSucceeded(code)) {
        code = GetHeaderLength(&position);
    }
    if (OrnFailed(code)) {
        return code;
    }
    // Tested once for the whole loop, since all children share one depth; a constructed node
    // without content passes even at the limit.
    if (position < end && depth + 1 > kMaxDerDepth) {
        return qsig::BadStructure;
    }
    while (position < end) {
        if (position > kMaxPosition) {
            return rc::BadData;
        }
        CQDerHeader childHeader;
        code = SeekWindow(position, w);
        if (OrnSucceeded(code)) {
            code = ReadHeaderAtWindow(w, &childHeader);
        }
        if (OrnFailed(code)) {
            return code;
        }
        std::uint64_t size = 0;
        if (!AddChecked(childHeader.tagByteCount + std::uint64_t{childHeader.lengthByteCount},
                        childHeader.length, &size)) {
            return qsig::BadLength;
        }
        if (childHeader.lengthForm != kIndefiniteLength && size > end - position) {
            return rc::BadData; // a child must end inside its parent, as above
        }
        auto* made = new (std::nothrow) CQDerChildEntry;
        if (made == nullptr) {
            return rc::OutOfMemory;
        }
        made->index = children.size();
        made->offset = position;
        made->size = size;
        made->header = childHeader;
        CQDerChildFactory factory = nullptr;
        std::uint8_t stop = 0;
        code = GetChildFactory(childHeader, &factory, &stop, static_cast<std::uint32_t>(made->index));
        // A stop from the factory hook ends the walk with success: the children before this one
        // are kept, and the rest of the content is not parsed.
        if (OrnFailed(code) || stop != 0) {
            delete made;
            return OrnFailed(code) ? code : rc::Ok;
        }
        if (factory == nullptr) {
            factory = &CQDerNode::MakePlain;
        }
        CQDerNode* node = nullptr;
        code = factory(&node, childHeader, source, offset + position, this);
        if (OrnSucceeded(code) && node == nullptr) {
            code = rc::BadData;
        }
        if (OrnFailed(code)) {
            delete made;
            return code;
        }
        made->node = node;
        made->factory = factory;
        code = node->Init();
        std::uint64_t childTotal = 0;
        if (OrnSucceeded(code)) {
            code = node->GetTotalLength(&childTotal);
        }
        if (OrnSucceeded(code)) {
            code = OnChildAdded(made, &stop);
        }
        // A stop from OnChildAdded also drops the child just made, so a hook that wants to keep it
        // must not set the flag.
        if (OrnFailed(code) || stop != 0) {
            delete made;
            return OrnFailed(code) ? code : rc::Ok;
        }
        try {
            children.push_back(made);
        } catch (const std::bad_alloc&) {
            delete made;
            return rc::OutOfMemory;
        }
        // Advances by the total the node reports after its Init.
        if (!AddChecked(position, childTotal, &position)) {
            return rc::BadData;
        }
    }
    // The children have to fill the content exactly. With a header of 2 and a total of 10,
    // children of 3 and 5 bytes move position from 2 to 5 to 10.
    return position == end ? rc::Ok : rc::BadData;
}

// Deletes the entries with their nodes, after which the next walk parses from the first child
// again. The cached content digest is left as it is.
OrnCode CQDerNode::Reset()
{
    for (CQDerChildEntry* entry : children) {
        delete entry;
    }
    children.clear();
    return rc::Ok;
}

// Compares content bytes only; tag and header length play no part, so 02 01 05 and 04 01 05 count
// as equal. Differing content is not an error: the result is Ok with *equal false.
OrnCode CQDerNode::ContentEquals(CQDerNode* other, bool* equal)
{
    if (equal == nullptr) {
        return rc::BadArgument;
    }
    *equal = false;
    if (other == nullptr) {
        return rc::BadArgument;
    }
    CQDerExtents mine;
    CQDerExtents theirs;
    OrnCode code = GetExtents(&mine);
    if (OrnSucceeded(code)) {
        code = other->GetExtents(&theirs);
    }
    if (OrnFailed(code)) {
        return code;
    }
    // Comparing lengths first settles many cases without fetching bytes, and it lets one length
    // serve for both sides in memcmp.
    if (mine.contentLength != theirs.contentLength) {
        return rc::Ok;
    }
    // Placed after the extents, so a node whose extents cannot be read reports that failure even
    // when compared with itself.
    if (other == this) {
        *equal = true;
        return rc::Ok;
    }
    const std::uint8_t* a = nullptr;
    const std::uint8_t* b = nullptr;
    code = GetEncoding(&mine, &a);
    if (OrnSucceeded(code)) {
        code = other->GetEncoding(&theirs, &b);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (a == nullptr || b == nullptr) {
        return rc::BadData;
    }
    *equal = std::memcmp(a + mine.headerLength, b + theirs.headerLength, mine.contentLength) == 0;
    return rc::Ok;
}

// Computes the SHA-1 of the content, without the header, on the first call and returns the cached
// copy later. The 20 bytes belong to the node and last until it is destroyed; the caller must not
// free them.
OrnCode CQDerNode::GetContentSha1(const std::uint8_t** sha1)
{
    if (sha1 == nullptr) {
        return rc::BadArgument;
    }
    *sha1 = nullptr;
    if (contentSha1 == nullptr) {
        CQDerExtents e;
        const std::uint8_t* p = nullptr;
        OrnCode code = GetEncoding(&e, &p);
        if (OrnFailed(code)) {
            return code;
        }
        auto* digest = new (std::nothrow) std::uint8_t[20];
        if (digest == nullptr) {
            return rc::OutOfMemory;
        }
        code = ComputeSha1(p + e.headerLength, e.contentLength, digest, 20);
        if (OrnFailed(code)) {
            delete[] digest;
            return code;
        }
        // Stored only after success, so a failed attempt leaves the cache empty and the next call
        // tries again.
        contentSha1 = digest;
    }
    *sha1 = contentSha1;
    return rc::Ok;
}

// Entry point for a root; a child gets its Init from the parent instead.
OrnCode CQDerNode::Open()
{
    return valid != 0 ? ParseHeaderAndInit() : rc::NotOpened;
}

OrnCode CQDerNode::ParseAllChildren()
{
    return valid != 0 ? ParseChildren() : rc::NotOpened;
}

// Header plus content, so 4 header bytes and a content of 266 give 270. The parent uses this as
// the end position for its children.
OrnCode CQDerNode::GetTotalLength(std::uint64_t* length)
{
    std::uint64_t headerLength = 0;
    const OrnCode code = GetHeaderLength(&headerLength);
    if (OrnFailed(code)) {
        return code;
    }
    if (!AddChecked(headerLength, header.effectiveLength, length)) {
        return qsig::BadLength;
    }
    return rc::Ok;
}

OrnCode CQDerNode::GetHeaderLength(std::uint64_t* length)
{
    if (length == nullptr) {
        return rc::BadArgument;
    }
    if (valid == 0 || header.parsed == 0) {
        return rc::NotOpened;
    }
    *length = std::uint64_t{header.tagByteCount} + header.lengthByteCount;
    return rc::Ok;
}

OrnCode CQDerNode::GetContentLength(std::uint64_t* length)
{
    if (length == nullptr) {
        return rc::BadArgument;
    }
    if (valid == 0 || header.parsed == 0) {
        return rc::NotOpened;
    }
    *length = header.effectiveLength;
    return rc::Ok;
}

// Default hook: it leaves the factory null and the stop flag clear, which makes the callers build
// a plain node.
OrnCode CQDerNode::GetChildFactory(const CQDerHeader&, CQDerChildFactory*, std::uint8_t*, std::uint32_t)
{
    return rc::Ok;
}

OrnCode CQDerNode::OnChildAdded(CQDerChildEntry*, std::uint8_t*)
{
    return rc::Ok;
}

// Called once the node's length is checked; a class overrides it to refuse an element, and the
// failure travels up through Init to the parent, which discards the child.
OrnCode CQDerNode::Validate()
{
    return rc::Ok;
}

OrnCode CQDerNode::GetFirstChild(CQDerChildEntry** entry)
{
    if (entry == nullptr) {
        return rc::BadArgument;
    }
    *entry = nullptr;
    // With the entry cleared, whatever the caller held before, the walk starts over at the first
    // child.
    return GetNextChild(entry);
}

OrnCode CQDerNode::GetNextChild(CQDerChildEntry** entry)
{
    return valid != 0 ? FetchNextChild(entry) : rc::NotOpened;
}

// Appends the node's file range as start and exclusive end: absolute offset 1004 with a total of
// 270 gives (1004, 1274). Without a list it does nothing and succeeds; calling it twice records
// the range twice.
OrnCode CQDerNode::RecordRange()
{
    if (ranges == nullptr) {
        return rc::Ok;
    }
    std::uint64_t total = 0;
    const OrnCode code = GetTotalLength(&total);
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint64_t start = AbsoluteOffset();
    std::uint64_t end = 0;
    if (!AddChecked(start, total, &end)) {
        return rc::BadData;
    }
    try {
        ranges->emplace_back(start, end);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

CQDerNode* CQDerNode::AsKind(std::uint32_t asked)
{
    // DerAs casts on the strength of this answer, so AlsoKind may accept a kind only when the
    // object really has that kind's class as a base. Kind 0 matches any node.
    return (asked == 0 || asked == kind || AlsoKind(asked)) ? this : nullptr;
}

// Folds the two ways a walk can end into a null entry with Ok. A caller must stop on null, because
// passing it back in starts again from the first child.
OrnCode CQDerNode::NextChildNode(CQDerChildEntry** entry, CQDerNode** node)
{
    *node = nullptr;
    const OrnCode code = *entry == nullptr ? GetFirstChild(entry) : GetNextChild(entry);
    if (code == qsig::NoMoreChildren) {
        *entry = nullptr;
        return rc::Ok;
    }
    if (OrnFailed(code)) {
        *entry = nullptr;
        return code;
    }
    if (*entry != nullptr) {
        *node = (*entry)->node;
    }
    return rc::Ok;
}

// Takes index + 1 steps, so index 0 returns the first child. Children on the way that are not
// parsed yet are parsed and kept, which means a damaged earlier sibling makes the lookup fail.
OrnCode CQDerNode::ChildAt(std::uint64_t index, CQDerChildEntry** entry)
{
    *entry = nullptr;
    CQDerChildEntry* at = nullptr;
    for (std::uint64_t i = 0; i <= index; ++i) {
        CQDerNode* node = nullptr;
        const OrnCode code = NextChildNode(&at, &node);
        if (OrnFailed(code)) {
            return code;
        }
        if (at == nullptr) {
            return rc::Ok;
        }
    }
    *entry = at;
    return rc::Ok;
}

// Adapts the MakeDerNode template to the CQDerChildFactory signature, so the fetch and parse loops
// can treat plain nodes like the class-specific ones.
OrnCode CQDerNode::MakePlain(CQDerNode** out, const CQDerHeader& h, IOrnStream* s, std::uint64_t off,
                             CQDerNode* p)
{
    return MakeDerNode<CQDerNode>(out, h, s, off, p);
}
