/*
 * Adapts three vector types to a table of plain function pointers, so code holding only a table
 * and an untyped target can resize, fill or exchange a vector. The table's address doubles as the
 * type tag: each reference pairs a vector with the table built for its exact type, which is what
 * makes the casts from void pointers valid. Lengths and capacities count elements, not bytes.
 */
#include "base/containers/VectorBufferTraits.h"

namespace {

template <class V, const OrnBufferTraits* Self>
struct VectorOps {
    static void Fill(OrnBufferView* view, V& v)
    {
        if (view != nullptr) {
            view->data = v.Data();
            view->length = v.Size();
        }
    }

    // Growing from 3 to 5 elements with capacity 3 reallocates to exactly 5, adds two zeroed
    // elements and refreshes the view, whose old address is now stale. A failure leaves vector and
    // view unchanged.
    static std::int32_t SetLength(OrnBufferView* view, std::uint64_t n, void* target)
    {
        V& v = *static_cast<V*>(target);
        OrnCode code = v.Reserve(n, true);
        if (OrnSucceeded(code)) {
            code = v.Resize(n, true);
        }
        if (OrnFailed(code)) {
            return code;
        }
        Fill(view, v);
        return rc::Ok;
    }

    // The length stays as it was; the address may be null when n is 0 and nothing was ever
    // allocated.
    static std::int32_t ReserveAndGetData(void** data, std::uint64_t n, void* target)
    {
        V& v = *static_cast<V*>(target);
        const OrnCode code = v.Reserve(n, true);
        if (OrnFailed(code)) {
            return code;
        }
        if (data != nullptr) {
            *data = v.Data();
        }
        return rc::Ok;
    }

    static std::int32_t Swap(OrnBufferView* viewA, const OrnBufferTraits* traitsB, void* targetB,
                             OrnBufferView* viewB, void* targetA)
    {
        // Must precede the cast of targetB, which holds only for the same vector type.
        if (traitsB != Self) {
            return rc::IncompatibleBuffer;
        }
        V& a = *static_cast<V*>(targetA);
        V& b = *static_cast<V*>(targetB);
        a.Swap(b);
        // Storage changed owners, so both views need new addresses and lengths.
        Fill(viewA, a);
        Fill(viewB, b);
        return rc::Ok;
    }

    static std::uint64_t GetCapacity(std::uint32_t* growable, void* target)
    {
        if (growable != nullptr) {
            *growable = 1;
        }
        return static_cast<const V*>(target)->Capacity();
    }

    static OrnMutableBufferRef MakeRef(V& v) { return {Self, &v, OrnBufferView{v.Data(), v.Size()}}; }
};

using ByteOps = VectorOps<ByteVector, &ByteVectorBufferTraits>;
using U32Ops = VectorOps<U32Vector, &U32VectorBufferTraits>;
using GuidOps = VectorOps<GuidVector, &GuidVectorBufferTraits>;

} // namespace

const OrnBufferTraits ByteVectorBufferTraits = {2, &ByteOps::SetLength, &ByteOps::ReserveAndGetData,
                                                &ByteOps::Swap, &ByteOps::GetCapacity};
const OrnBufferTraits U32VectorBufferTraits = {2, &U32Ops::SetLength, &U32Ops::ReserveAndGetData,
                                               &U32Ops::Swap, &U32Ops::GetCapacity};
const OrnBufferTraits GuidVectorBufferTraits = {2, &GuidOps::SetLength, &GuidOps::ReserveAndGetData,
                                                &GuidOps::Swap, &GuidOps::GetCapacity};

OrnMutableBufferRef MakeMutableBufferRef(ByteVector& target)
{
    return ByteOps::MakeRef(target);
}
OrnMutableBufferRef MakeMutableBufferRef(U32Vector& target)
{
    return U32Ops::MakeRef(target);
}
OrnMutableBufferRef MakeMutableBufferRef(GuidVector& target)
{
    return GuidOps::MakeRef(target);
}
