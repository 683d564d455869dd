// The DER node tree over any bytes: every element is walked (constructed
// ones descended into), the whole tree is parsed a second way, and the time
// readers run on what looks like a time; any input gives a code, never a
// read out of bounds, a leak or a runaway recursion.
#include "codesign/der/CQDerNode.h"
#include "codesign/der/CQDerTime.h"
#include "fuzz/codesign/ChunkedStream.h"

#include <cstddef>
#include <cstdint>

namespace {

// Keeps its bytes in memory, so its time children can be read.
class MemoryRoot : public CQDerNode {
public:
    explicit MemoryRoot(IOrnStream* s) : CQDerNode(s, 0, nullptr) { loadIntoMemory = 1; }
    OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*, std::uint32_t) override
    {
        if (h.tag == dertag::GeneralizedTime) {
            *factory = &MakeDerNode<CQDerTime>;
        }
        return rc::Ok;
    }
};

void Walk(CQDerNode* node)
{
    CQDerChildEntry* entry = nullptr;
    for (;;) {
        CQDerNode* child = nullptr;
        if (OrnFailed(node->NextChildNode(&entry, &child)) || child == nullptr) {
            return;
        }
        if (child->Tag() == dertag::UtcTime) {
            std::int64_t t = 0;
            UtcTimeToTimeT(child, &t);
        } else if (child->Kind() == 5) {
            std::uint64_t t = 0;
            static_cast<CQDerTime*>(child)->ToTime(&t);
        }
        const std::uint8_t* sha1 = nullptr;
        child->GetContentSha1(&sha1);
        Walk(child);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::uint64_t chunk = 16u << (data[0] & 7);
    ChunkedStream stream(data + 1, size - 1, chunk);
    {
        CQDerNode root(&stream, 0, nullptr);
        if (OrnSucceeded(root.Open())) {
            Walk(&root);
            root.ParseAllChildren();
        }
    }
    {
        MemoryRoot root(&stream);
        if (OrnSucceeded(root.Open())) {
            Walk(&root);
        }
    }
    return 0;
}
