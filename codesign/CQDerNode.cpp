/*
 * Parses a DER encoding into a tree of nodes, reading the stream through a mapped window that is
 * moved and enlarged on demand. A node gets its header, checks that its whole encoding lies in the
 * source, may copy itself into memory, validates itself and, if asked, builds its children, which
 * pass through the same steps; children can also be fetched one at a time. A child borrows its
 * parent's window and memory copy, so a reader must seek before it reads, and children must go
 * before what they borrow. Positions are relative to the node, and `offset` places the node in its
 * source.
 */
#include "codesign/CQDerNode.h"

#include "base/crypto/OrnByteRangeDigest.h"
#include "base/streams/OrnMemoryStream.h"

#include <cstring>
#include <limits>

namespace {

// View length asked for when nothing better is known: 64 KiB.
constexpr std::int64_t kWindowStep = 65536;
// Children starting beyond 4294967295 are refused, and views are cut to this size for the header
// parser, which counts in 32 bits.
constexpr std::uint64_t kMaxPosition = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kIndefiniteLength = 2; // CQDerHeader::lengthForm

// True when the sum fits; on false `*sum` holds the wrapped value and must not be used.
bool AddChecked(std::uint64_t a, std::uint64_t b, std::uint64_t* sum)
{
    return !__builtin_add_overflow(a, b, sum);
}

} // namespace

// Decodes the tag and length bytes at the front of `bytes`. BufferTooSmall is no verdict on the
// data: `*needed` then tells how many bytes, counted from the first, the next attempt must have,
// and the parse starts over. `parsed` is set last, so a half-filled header does not pass for a
// finished one. For 30 82 01 F4 the tag is 0x30, two length bytes follow, the length is 500 and
// the header takes 4 bytes.
OrnCode ParseDerHeader(const std::uint8_t* bytes, std::uint32_t available, CQDerHeader* header,
                       std::uint32_t* needed)
{
    if (available == 0 || bytes == nullptr || header == nullptr || needed == nullptr) {
        return rc::BadArgument;
    }
    *needed = 1;
    *header = CQDerHeader{};
    const std::uint8_t b = bytes[0];
    // The class stays in the two top bits instead of being shifted down: 0xA0 gives 0x80.
    header->tagClass = b & 0xC0;
    header->constructed = b & 0x20;
    header->tag = b;
    std::uint32_t i = 1;
    // Five set low bits announce a longer tag number: seven bits per following byte, with the top
    // bit set on all but the last. In 9F 87 68 the number is 7 * 128 + 104 = 1000 and the tag
    // takes 3 bytes.
    if ((b & 0x1F) == 0x1F) {
        header->tagForm = 2;
        std::uint64_t number = 0;
        std::uint32_t count = 0;
        for (;;) {
            *needed = i + 1;
            if (i >= available) {
                return rc::BufferTooSmall;
            }
            const std::uint8_t c = bytes[i++];
            ++count;
            number = (number << 7) | (c & 0x7F);
            if ((c & 0x80) == 0) {
                break;
            }
            // Eight bytes give at most 56 bits, which leaves the top byte of `tag` free for the
            // identifier byte.
            if (count == 8) {
                return qsig::BadLength;
            }
        }
        header->tagNumber = number;
        // Identifier byte on top, number below: 9F 87 68 becomes 0x9F000000000003E8, which cannot
        // equal a one-byte tag.
        header->tag = (static_cast<std::uint64_t>(b) << 56) | number;
        header->tagByteCount = 1 + count;
    } else {
        header->tagForm = 1;
        header->tagNumber = b & 0x1F;
        header->tagByteCount = 1;
    }
    *needed = i + 1;
    if (i >= available) {
        return rc::BufferTooSmall;
    }
    const std::uint8_t l = bytes[i++];
    // Indefinite length. The raw byte is stored as the length but is not a size; the parser
    // accepts the form, and the node's Init or ParseHeaderAndInit refuses it.
    if (l == 0x80) {
        header->lengthForm = 2;
        header->length = 0x80;
        header->lengthByteCount = 1;
    } else if (l < 0x80) {
        header->lengthForm = 1;
        header->length = l;
        header->lengthByteCount = 1;
    } else {
        // Long form: the low seven bits count the length bytes. The count is at least 1 here,
        // because 0x80 was handled above.
        const std::uint32_t n = l & 0x7F;
        if (n > 9) {
            return qsig::BadLength;
        }
        *needed = i + n;
        // `i` is at most `available` at this point, so the subtraction cannot wrap.
        if (available - i < n) {
            return rc::BufferTooSmall;
        }
        std::uint64_t length = 0;
        // Nine bytes pass only when the first is zero: otherwise the top byte is occupied after
        // eight, and the next shift would lose it.
        for (std::uint32_t k = 0; k < n; ++k) {
            // Nine length bytes are allowed, but the value must fit 64 bits.
            if ((length >> 56) != 0) {
                return qsig::BadLength;
            }
            length = (length << 8) | bytes[i++];
        }
        header->lengthForm = 1;
        header->length = length;
        header->lengthByteCount = 1 + n;
    }
    // The length getters work from the effective pair, which starts out equal to what was parsed.
    header->effectiveLengthForm = header->lengthForm;
    header->effectiveLength = header->length;
    header->parsed = 1;
    return rc::Ok;
}

// An entry owns its node, so deleting the entry of a half-made child also deletes the node and
// everything below it.
CQDerChildEntry::~CQDerChildEntry()
{
    delete node;
    node = nullptr;
}

// A root knows only where it starts: the header is read by Open, and the window is made at the
// first GetWindow. The range list is borrowed and shared with the descendants.
CQDerNode::CQDerNode(IOrnStream* rootSource, std::uint64_t rootOffset, RangeList* rangeList)
{
    ranges = rangeList;
    source = rootSource;
    offset = rootOffset;
    sourceMode = kFileSource;
    valid = 1;
}

// The parent has already parsed this header, so Init need not read it again. The window is
// borrowed, not owned. `childOffset` counts within the parent's source, which is either the file
// or the memory copy of an ancestor.
CQDerNode::CQDerNode(const CQDerHeader& childHeader, IOrnStream* childSource, std::uint64_t childOffset,
                     CQDerNode* parentNode)
{
    parent = parentNode;
    header = childHeader;
    if (parentNode != nullptr) {
        window = parentNode->window;
        ranges = parentNode->ranges;
        // Passed down the tree, so a node below a copied ancestor does not make a second copy.
        parentInMemory = (parentNode->loadIntoMemory != 0 || parentNode->parentInMemory != 0) ? 1 : 0;
        depth = parentNode->depth + 1;
    }
    if (parentInMemory == 0) {
        source = childSource;
        offset = childOffset;
        baseOffset = 0;
        sourceMode = kFileSource;
    } else {
        // A parent that is marked for loading but not yet loaded has no copy to share.
        if (parentNode->sourceMode != kOwnMemory && parentNode->sourceMode != kParentMemory) {
            return; // stays invalid
        }
        source = parentNode->source;
        memory = parentNode->memory;
        // `baseOffset` is where the copy begins in the file; added to `offset` it gives the
        // child's place in the file.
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
    delete[] contentSha1;
    contentSha1 = nullptr;
    // Children go first, while the window and the copy they borrow still exist; then the window,
    // then the copy it maps.
    CQDerNode::Reset();
    DestroyWindow();
    // In kParentMemory mode the copy belongs to an ancestor and is only forgotten here.
    if (sourceMode == kOwnMemory) {
        delete memory;
    }
    memory = nullptr;
    source = nullptr;
    sourceMode = kNoSource;
    valid = 0;
}

// A borrowed window is forgotten, an owned one deleted. A later GetWindow makes a new one if the
// node still has a source.
void CQDerNode::DestroyWindow()
{
    if (ownsWindow != 0) {
        delete window;
    }
    window = nullptr;
    ownsWindow = 0;
}

OrnCode CQDerNode::SourceSize(std::uint64_t* size)
{
    // The range test depends on the order of the source mode enumerators.
    if (sourceMode < kFileSource || sourceMode > kParentMemory || source == nullptr) {
        return rc::BadData;
    }
    return source->GetSize(size);
}

// Parses the header at the first byte of the window, so the caller must seek first. When the
// parser runs short, the window is remapped larger and the parse repeated. With views of exactly
// the size asked for, 30 82 01 F4 seen through one byte takes three passes: the first asks for 2
// bytes, the second for 4, the third succeeds.
OrnCode CQDerNode::ReadHeaderAtWindow(CQMappedFileWindow* w, CQDerHeader* out)
{
    if (w == nullptr || w->data == nullptr) {
        return rc::BadData;
    }
    // Each pass either parses or makes the window strictly larger; a header
    // is at most 19 bytes long, so a few passes always end it.
    for (int pass = 0; pass < 32; ++pass) {
        const std::uint32_t avail = w->available > kMaxPosition ? static_cast<std::uint32_t>(kMaxPosition)
                                                                 : static_cast<std::uint32_t>(w->available);
        std::uint32_t needed = 0;
        // Tested here because the parser would report an empty view as a bad argument.
        if (avail == 0) {
            return rc::BadData;
        }
        OrnCode code = ParseDerHeader(w->data, avail, out, &needed);
        if (code != rc::BufferTooSmall) {
            return code;
        }
        code = needed != 0 ? GrowWindow(w, needed) : DoubleWindow(w);
        if (OrnFailed(code)) {
            return code;
        }
    }
    return qsig::BadStructure;
}

// Finishes a node whose header is already filled in, as for a child. The order matters: the
// indefinite form is refused before its stored 0x80 is used as a length, the source is checked
// before memory for a claimed length is allocated, and the copy is made before any children, since
// they take over this node's source when constructed.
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
        // With `valid` cleared, later calls for a window, a length or a child answer NotOpened.
        valid = 0;
        return qsig::BadLength;
    }
    std::uint64_t total = 0;
    code = GetTotalLength(&total);
    if (OrnSucceeded(code)) {
        code = CheckSourceLength(total);
    }
    // Skipped below a copied ancestor, whose copy already contains this node.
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

// Does the work of Init for a node whose header is still unread, such as a root; Open leads here.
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
    // A window that was borrowed or used before may stand anywhere, and the header is parsed at
    // its first byte.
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
        // A length running past the end of the source is refused before LoadIntoMemory allocates
        // that many bytes.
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

// Steps through the children, parsing a child only when it is first reached. A null `*entry` asks
// for the first child, an entry returned earlier for the one after it. Children already made come
// from `children`, so repeated walks yield the same entries. The entries stay owned by this node.
// The end is reported as NoMoreChildren with a null entry.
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
        // The caller's entry must agree with the one stored at its index; a differing offset or
        // size means it does not belong here.
        const std::uint64_t at = prev->index;
        if (at == ~std::uint64_t{0} || at >= children.size()) {
            return rc::BadArgument;
        }
        CQDerChildEntry* stored = children[at];
        if (stored->node == nullptr) {
            return rc::BadData;
        }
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
        // The next child starts where the previous one ends: offset 2 and size 5 lead to position
        // 7.
        index = at + 1;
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
        // The first child starts directly behind this node's own header.
        code = GetHeaderLength(&position);
        if (OrnFailed(code)) {
            return code;
        }
    }
    // A primitive node answers success with a null entry, unlike a constructed one at its end;
    // NextChildNode makes both look alike.
    if (header.constructed == 0) {
        return rc::Ok;
    }
    std::uint64_t end = 0;
    code = GetTotalLength(&end);
    if (OrnFailed(code)) {
        return code;
    }
    // Also the answer to the first request on an empty node: 30 00 has position and end both at 2.
    if (position == end) {
        return qsig::NoMoreChildren;
    }
    if (position > end) {
        return rc::BadData;
    }
    // Init, ParseChildren and the destructors recurse once per level, so this limit also bounds
    // the stack they use.
    if (depth + 1 > kMaxDerDepth) {
        return qsig::BadStructure;
    }
    CQDerHeader childHeader;
    // The previous child shares this window and may have left it anywhere.
    code = SeekWindow(position, w);
    if (OrnSucceeded(code)) {
        code = ReadHeaderAtWindow(w, &childHeader);
    }
    if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t size = 0;
    // A claimed length near the 64-bit limit would wrap to a small size and slip past the bounds
    // test below.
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
    // Owned by this function until it is in `children`, so each failure below deletes it.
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
    code = GetChildFactory(childHeader, &factory, &stop, static_cast<std::uint32_t>(index));
    if (OrnFailed(code)) {
        delete made;
        return code;
    }
    // No choice by GetChildFactory means a plain node.
    if (factory == nullptr) {
        factory = &CQDerNode::MakePlain;
    }
    if (sourceMode < kFileSource || sourceMode > kParentMemory || source == nullptr) {
        delete made;
        return rc::BadData;
    }
    CQDerNode* node = nullptr;
    // The child gets this node's source and an offset in that same source, be it the file or the
    // copy.
    code = factory(&node, childHeader, source, offset + position, this);
    if (OrnFailed(code)) {
        delete made;
        return code;
    }
    if (node == nullptr) {
        delete made;
        return rc::BadData;
    }
    made->node = node;
    made->factory = factory;
    // May parse the child's whole subtree and move the shared window, so `w` must not be read
    // after this without a new seek.
    code = node->Init();
    std::uint64_t childTotal = 0;
    if (OrnSucceeded(code)) {
        code = node->GetTotalLength(&childTotal);
    }
    if (OrnSucceeded(code)) {
        // Runs before the child is stored: an override can still refuse it with a failure code,
        // and does not yet find it in `children`.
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

// Builds all children in one walk, replacing those already there. For 30 06 02 01 05 02 01 07 the
// end is 8; children are made at 2 and 5, and the walk stops at 8. After a failure the children
// made so far stay until the next Reset. A hook that sets `stop` ends the walk early with success.
OrnCode CQDerNode::ParseChildren()
{
    // Entries handed out before this call are deleted here and must not be used again.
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
    // Asked only when there is content, so an empty node is still accepted at the deepest level.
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
        // Keeps each entry's index equal to its place in `children`, which FetchNextChild relies
        // on.
        made->index = children.size();
        made->offset = position;
        made->size = size;
        made->header = childHeader;
        CQDerChildFactory factory = nullptr;
        std::uint8_t stop = 0;
        code = GetChildFactory(childHeader, &factory, &stop, static_cast<std::uint32_t>(made->index));
        // A stop at this point ends the walk before a node is made for this header.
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
        // A stop from OnChildAdded drops the very child it was called for, so an override must not
        // keep that entry.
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
        // Advances by the length the child reports after its Init.
        if (!AddChecked(position, childTotal, &position)) {
            return rc::BadData;
        }
    }
    return position == end ? rc::Ok : rc::BadData;
}

// Places the window so that its first byte is the given position of this node. How much is
// readable from there is not promised; MapWindowAt is for callers that need a certain length.
OrnCode CQDerNode::SeekWindow(std::uint64_t relative, CQMappedFileWindow* w)
{
    if (sourceMode < kFileSource || sourceMode > kParentMemory) {
        return rc::BadArgument;
    }
    if (w == nullptr) {
        return rc::BadArgument;
    }
    std::uint64_t target = 0;
    if (!AddChecked(offset, relative, &target) || target > static_cast<std::uint64_t>(INT64_MAX)) {
        return rc::BadData;
    }
    if (w->data != nullptr && w->position == target) {
        return rc::Ok;
    }
    std::uint64_t length = w->available;
    // Moving back, the view is stretched to its former end: from 500 bytes at 1000 to target 900
    // it asks for 600. Moving forward, it keeps its size.
    if (w->data != nullptr && w->position > target) {
        length = w->position + w->available - target;
    }
    if (length == 0 || length > static_cast<std::uint64_t>(INT64_MAX)) {
        length = kWindowStep;
    }
    const OrnCode code = w->Map(static_cast<std::int64_t>(target), static_cast<std::int64_t>(length), false);
    if (OrnFailed(code)) {
        return code;
    }
    // Callers read `data` as the byte at the target, so a view starting elsewhere is of no use.
    return w->position == target ? rc::Ok : rc::BadData;
}

// Remaps at the same start with at least `needed` bytes, the count the header parser asked for.
OrnCode CQDerNode::GrowWindow(CQMappedFileWindow* w, std::uint32_t needed)
{
    if (w == nullptr) {
        return rc::BadArgument;
    }
    // The bytes are already there, so a retry would make no progress.
    if (needed <= w->available) {
        return qsig::BadStructure;
    }
    const std::uint64_t before = w->available;
    const std::uint64_t at = w->position;
    const OrnCode code = w->Map(static_cast<std::int64_t>(at), needed, false);
    if (OrnFailed(code)) {
        return code;
    }
    // Strict growth is what ends the loop in ReadHeaderAtWindow.
    if (w->position != at || w->available <= before) {
        return qsig::BadStructure;
    }
    // Larger but still short: the source ends inside the header.
    return w->available < needed ? rc::EndOfData : rc::Ok;
}

// Enlarges the window when the number of missing bytes is not known; any growth counts as success.
OrnCode CQDerNode::DoubleWindow(CQMappedFileWindow* w)
{
    if (w == nullptr) {
        return rc::BadArgument;
    }
    if (w->available == 0) {
        return qsig::BadStructure;
    }
    const std::uint64_t before = w->available;
    const std::uint64_t at = w->position;
    const OrnCode code = w->Map(static_cast<std::int64_t>(at), static_cast<std::int64_t>(before * 2), false);
    if (OrnFailed(code)) {
        return code;
    }
    return (w->position != at || w->available <= before) ? qsig::BadStructure : rc::Ok;
}

// Like SeekWindow, but success also means that `length` bytes are readable from the start of the
// window.
OrnCode CQDerNode::MapWindowAt(std::uint64_t relative, CQMappedFileWindow* w, std::uint64_t length)
{
    if (sourceMode < kFileSource || sourceMode > kParentMemory) {
        return rc::BadArgument;
    }
    if (w == nullptr) {
        return rc::BadArgument;
    }
    std::uint64_t target = 0;
    if (!AddChecked(offset, relative, &target) || target > static_cast<std::uint64_t>(INT64_MAX) ||
        length > static_cast<std::uint64_t>(INT64_MAX)) {
        return rc::BadData;
    }
    // A view that starts at the target and is long enough is reused without mapping again.
    if (w->data != nullptr && w->position == target && w->available >= length) {
        return rc::Ok;
    }
    // A length of 0 would ask the stream for its largest view.
    const std::uint64_t asked = length == 0 ? 1 : length;
    const OrnCode code = w->Map(static_cast<std::int64_t>(target), static_cast<std::int64_t>(asked), false);
    if (OrnFailed(code)) {
        return code;
    }
    if (w->position != target) {
        return sourceMode == kFileSource ? rc::BadData : qsig::BadStructure;
    }
    return w->available < length ? rc::BadData : rc::Ok;
}

OrnCode CQDerNode::CheckSourceLength(std::uint64_t length)
{
    std::uint64_t size = 0;
    const OrnCode code = SourceSize(&size);
    if (OrnFailed(code)) {
        return code;
    }
    // Compared by subtraction, because offset plus length could overflow; the first test keeps the
    // subtraction from wrapping. With size 100, offset 90 and length 20, only 10 bytes remain and
    // the answer is BadData.
    if (offset > size || size - offset < length) {
        return rc::BadData;
    }
    return rc::Ok;
}

// Detaches the node from its source. The children go first, since they read through the same
// source. Outside kOwnMemory mode the window is left to the caller.
OrnCode CQDerNode::ReleaseSource()
{
    Reset();
    if (sourceMode == kOwnMemory) {
        // The own window reads the copy; it goes first.
        DestroyWindow();
        delete memory;
    }
    memory = nullptr;
    source = nullptr;
    sourceMode = kNoSource;
    return rc::Ok;
}

// Deletes the children with their subtrees; every entry or node pointer obtained from this node is
// invalid afterwards.
OrnCode CQDerNode::Reset()
{
    for (CQDerChildEntry* entry : children) {
        delete entry;
    }
    children.clear();
    return rc::Ok;
}

// Copies the whole encoding into a memory stream and switches the node over to it. `*w` is the
// window to read from on entry and, once a copy was made, the node's new window on return. When
// there is nothing to load it succeeds and leaves `*w` alone.
OrnCode CQDerNode::LoadIntoMemory(CQMappedFileWindow** w)
{
    if (w == nullptr || *w == nullptr) {
        return rc::BadArgument;
    }
    std::uint64_t total = 0;
    OrnCode code = GetTotalLength(&total);
    if (OrnFailed(code)) {
        return code;
    }
    if (loadIntoMemory == 0 || parentInMemory != 0 || sourceMode != kFileSource) {
        return rc::Ok;
    }
    CQMappedFileWindow* current = *w;
    code = SeekWindow(0, current);
    if (OrnFailed(code)) {
        return code;
    }
    auto* copy = new (std::nothrow) OrnMemoryStream;
    if (copy == nullptr) {
        return rc::OutOfMemory;
    }
    code = copy->SetSize(total);
    if (OrnSucceeded(code) && copy->Data() == nullptr) {
        code = rc::BadData;
    }
    std::uint8_t* out = OrnSucceeded(code) ? copy->Data() : nullptr;
    std::uint64_t wanted = total;
    // Copies whole views as long as the rest fills them; the tail follows after the loop. With 64
    // KiB views, 100000 bytes take one full view of 65536 and a tail of 34464.
    while (OrnSucceeded(code) && wanted >= current->available) {
        // An empty view would leave `wanted` unchanged and the loop without an end.
        if (current->available == 0) {
            code = rc::BadData;
            break;
        }
        std::memcpy(out, current->data, current->available);
        out += current->available;
        wanted -= current->available;
        // Stops before mapping beyond the encoding, which may be where the source ends.
        if (wanted == 0) {
            break;
        }
        code = current->Map(static_cast<std::int64_t>(current->position + current->available), kWindowStep, false);
        if (OrnSucceeded(code) && current->data == nullptr) {
            code = rc::BadData;
        }
    }
    if (OrnSucceeded(code) && wanted != 0) {
        std::memcpy(out, current->data, wanted);
    }
    // Up to here the node itself is unchanged apart from the window's position, so dropping the
    // copy is enough.
    if (OrnFailed(code)) {
        delete copy;
        return code;
    }
    const std::uint64_t fileOffset = offset;
    ReleaseSource();
    // The node was in file mode, where ReleaseSource keeps the window; an owned one would leak
    // when `window` is replaced below. `current` may be gone after this.
    DestroyWindow();
    sourceMode = kOwnMemory;
    source = copy;
    // From here the node owns the copy, so the failures below leave it to the destructor.
    memory = copy;
    // A node at file offset 500 now has base 500 and offset 0; a child at position 4 gets offset
    // 4, which is 504 in the file.
    baseOffset = fileOffset;
    offset = 0;
    auto* own = new (std::nothrow) CQMappedFileWindow;
    if (own == nullptr) {
        return rc::OutOfMemory;
    }
    own->Attach(copy);
    code = own->Map(0, kWindowStep, false);
    if (OrnFailed(code)) {
        delete own;
        return code;
    }
    window = own;
    ownsWindow = 1;
    *w = own;
    return rc::Ok;
}

// Lends out the node's window, making one at the node's start if it has none. The caller must not
// delete it or rely on where it stands.
OrnCode CQDerNode::GetWindow(CQMappedFileWindow** out)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    *out = nullptr;
    if (valid == 0) {
        return rc::NotOpened;
    }
    if (window == nullptr) {
        if (sourceMode < kFileSource || sourceMode > kParentMemory || source == nullptr) {
            return rc::BadData;
        }
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
            return rc::BadData;
        }
        auto* made = new (std::nothrow) CQMappedFileWindow;
        if (made == nullptr) {
            return rc::OutOfMemory;
        }
        made->Attach(source);
        const OrnCode code = made->Map(static_cast<std::int64_t>(offset), kWindowStep, false);
        if (OrnFailed(code)) {
            delete made;
            return code;
        }
        window = made;
        ownsWindow = 1;
    }
    // For a node in memory the view must lie inside the copy; a window still mapped over the file
    // is refused.
    if (sourceMode != kFileSource && memory != nullptr && window->data != nullptr &&
        !(window->data >= memory->Data() && window->data < memory->Data() + memory->Size())) {
        return rc::BadData;
    }
    *out = window;
    return rc::Ok;
}

OrnCode CQDerNode::GetExtents(CQDerExtents* out)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    // Computed once and kept. The work goes through a local, so a failure halfway leaves nothing
    // marked as known.
    if (extents.known == 0) {
        CQDerExtents e;
        OrnCode code = GetContentLength(&e.contentLength);
        if (OrnSucceeded(code)) {
            code = GetHeaderLength(&e.headerLength);
        }
        if (OrnSucceeded(code)) {
            code = GetTotalLength(&e.totalLength);
        }
        if (OrnFailed(code)) {
            return code;
        }
        e.known = 1;
        extents = e;
    }
    *out = extents;
    return rc::Ok;
}

OrnCode CQDerNode::GetEncodingPointer(const std::uint8_t** pointer)
{
    CQDerExtents e;
    return GetEncoding(&e, pointer);
}

// Gives a pointer to the tag byte without copying; the content starts `headerLength` bytes further
// on. This works only for a node held in memory, and the pointer lasts no longer than that copy.
// `*out` is already filled in when the answer is IncompatibleBuffer.
OrnCode CQDerNode::GetEncoding(CQDerExtents* out, const std::uint8_t** pointer)
{
    if (out == nullptr || pointer == nullptr) {
        return rc::BadArgument;
    }
    *pointer = nullptr;
    if (valid == 0) {
        return rc::NotOpened;
    }
    OrnCode code = GetExtents(out);
    if (OrnFailed(code)) {
        return code;
    }
    if (!HasMemoryCopy()) {
        return rc::IncompatibleBuffer;
    }
    if ((sourceMode != kOwnMemory && sourceMode != kParentMemory) || memory == nullptr) {
        return rc::BadData;
    }
    std::uint64_t end = 0;
    // The pointer is handed out only when the whole encoding lies inside the copy, so callers may
    // read `totalLength` bytes.
    if (!AddChecked(offset, out->totalLength, &end) || end > memory->Size()) {
        return qsig::BadStructure;
    }
    if (memory->Data() == nullptr) {
        return rc::BadData;
    }
    *pointer = memory->Data() + offset;
    return rc::Ok;
}

// Compares the content bytes and ignores tag and header: 04 01 05 and 80 01 05 are equal.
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
    // Different lengths settle the answer before either node has to be in memory.
    if (mine.contentLength != theirs.contentLength) {
        return rc::Ok;
    }
    // Comes before GetEncoding, so a node equals itself even when it is not in memory.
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

// Hashes the content without tag and length on the first call and keeps the 20 bytes. The node
// owns the result; the caller must not free it. A failure caches nothing, so the next call tries
// again.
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
        contentSha1 = digest;
    }
    *sha1 = contentSha1;
    return rc::Ok;
}

OrnCode CQDerNode::Open()
{
    return valid != 0 ? ParseHeaderAndInit() : rc::NotOpened;
}

OrnCode CQDerNode::ParseAllChildren()
{
    return valid != 0 ? ParseChildren() : rc::NotOpened;
}

// Header plus content: 30 82 01 F4 gives 4 + 500 = 504. A sum beyond 64 bits is BadLength.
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
    // The counts mean nothing until a header has been parsed.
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

// Hook for derived nodes to choose a child's type by header and index. Leaving the factory null,
// as here, makes the callers use MakePlain.
OrnCode CQDerNode::GetChildFactory(const CQDerHeader&, CQDerChildFactory*, std::uint8_t*, std::uint32_t)
{
    return rc::Ok;
}

OrnCode CQDerNode::OnChildAdded(CQDerChildEntry*, std::uint8_t*)
{
    return rc::Ok;
}

// Hook that runs after any loading into memory but before ParseChildren, so an override cannot
// expect `children` to be filled.
OrnCode CQDerNode::Validate()
{
    return rc::Ok;
}

// Clearing the entry is what makes FetchNextChild start at the beginning.
OrnCode CQDerNode::GetFirstChild(CQDerChildEntry** entry)
{
    if (entry == nullptr) {
        return rc::BadArgument;
    }
    *entry = nullptr;
    return GetNextChild(entry);
}

OrnCode CQDerNode::GetNextChild(CQDerChildEntry** entry)
{
    return valid != 0 ? FetchNextChild(entry) : rc::NotOpened;
}

// Adds this node's range to the list shared by the tree, the end being one past the last byte:
// start 100 and total 504 give 100 to 604. Without a list there is nothing to do, and that is
// success.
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

// Kind 0 accepts any node. The result is this same node, not a new one, or null.
CQDerNode* CQDerNode::AsKind(std::uint32_t asked)
{
    return (asked == 0 || asked == kind || AlsoKind(asked)) ? this : nullptr;
}

// Loop form of the child walk: the end and a primitive node both give success with a null node.
// The entry is null then too, and passing it in again would start over at the first child, so the
// caller must stop on a null node.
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

// Walks from the first child, parsing those not yet made; index 2 takes three steps. An index past
// the end is success with a null entry.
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

// The factory used when GetChildFactory names none.
OrnCode CQDerNode::MakePlain(CQDerNode** out, const CQDerHeader& h, IOrnStream* s, std::uint64_t off,
                             CQDerNode* p)
{
    return MakeDerNode<CQDerNode>(out, h, s, off, p);
}
