// Buffer-traits descriptors of the program's strings, and the writable
// references built on them, through which the system library and the
// framework write text into an OrnWideString or OrnNarrowString.
#pragma once

#include "base/strings/OrnNarrowString.h"
#include "base/strings/OrnWideString.h"
#include "platform/sys/OrnBufferTraits.h"
#include "platform/sys/OrnUtf16CharHeapBuffer.h"

// Version 2: SetLength, ReserveAndGetData, Swap, GetCapacity.
//  SetLength(n): all ones means up to the zero already stored; reserves exactly
//    n + 1, makes the length n, writes the terminator; the view receives the
//    text and n.
//  ReserveAndGetData(n): reserves exactly n + 1; the length stays.
//  Swap: 0xE0010054 unless the other side is the same descriptor; exchanges
//    the storage and fills both views (the static empty text when empty).
//  GetCapacity: growable; the capacity minus one, at least 16.
extern const OrnBufferTraits WideStringBufferTraits;
extern const OrnBufferTraits NarrowStringBufferTraits;
// Version 1 over the system library's OrnUtf16CharHeapBuffer: Resize and
// ReserveElements.
extern const OrnBufferTraits Utf16HeapBufferTraits;

// {descriptor, target, current data, current length}.
OrnMutableStringRefBase2 MakeMutableStringRef(OrnWideString& target);
OrnMutableStringRefBase2 MakeMutableStringRef(OrnNarrowString& target);
OrnMutableStringRefBase2 MakeMutableStringRef(OrnUtf16CharHeapBuffer& target);

// Hands a writable reference and a text view to an operation that writes its
// result through the reference (the framework's path operations). When the
// view points at the reference's own data, the text is first copied into a
// temporary string so that the operation never reads text it is overwriting.
template <class Operation>
[[nodiscard]] OrnCode CallWithUnaliasedView(OrnMutableStringRefBase2& reference, OrnWideStringRef view,
                                            Operation&& operation)
{
    if (view.data == nullptr || view.data != reference.WideData()) {
        return operation(reference, view);
    }
    OrnWideString copy;
    const OrnCode code = copy.AssignRange(view.data, view.data + view.length);
    if (OrnFailed(code)) {
        return code;
    }
    return operation(reference, OrnWideStringRef{copy.Data(), view.length});
}
