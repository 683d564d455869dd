// Buffer-traits descriptors of the byte, 32-bit and GUID vectors, through
// which the system library and the dispatcher library fill them.
#pragma once

#include "base/containers/OrnVectors.h"
#include "platform/sys/OrnBufferTraits.h"

// Version 2:
//  SetLength(n): reserves exactly n elements and makes the size n; the view
//    receives begin and n.
//  ReserveAndGetData(n): reserves exactly n elements.
//  Swap: 0xE0010054 unless the same descriptor; exchanges begin, end and
//    capacity end and fills both views.
//  GetCapacity: growable; the capacity in elements.
extern const OrnBufferTraits ByteVectorBufferTraits;
extern const OrnBufferTraits U32VectorBufferTraits;
extern const OrnBufferTraits GuidVectorBufferTraits;

OrnMutableBufferRef MakeMutableBufferRef(ByteVector& target);
OrnMutableBufferRef MakeMutableBufferRef(U32Vector& target);
OrnMutableBufferRef MakeMutableBufferRef(GuidVector& target);
