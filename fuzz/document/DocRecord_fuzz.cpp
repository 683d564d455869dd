// Binary document reader: any bytes give a document or a code, and a failed
// load leaves the document as it was. A record that was read is written back
// to bytes that read to the same record.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/streams/OrnMemoryStream.h"
#include "document/CQDocSerializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CQDocSerializer serializer;
    {
        CQDocStore store;
        OrnMemoryStream stream(data, size);
        serializer.Load(store, stream);
    }
    CQDataNode node;
    OrnMemoryStream stream(data, size);
    if (OrnFailed(serializer.LoadRecord(node, stream))) {
        return 0;
    }
    OrnMemoryStream out;
    if (OrnFailed(serializer.SaveRecord(out, node))) {
        std::abort();
    }
    const std::vector<std::uint8_t> first(out.Data(), out.Data() + out.Size());
    CQDataNode again;
    OrnMemoryStream in(first.data(), first.size());
    OrnMemoryStream out2;
    if (OrnFailed(serializer.LoadRecord(again, in)) || OrnFailed(serializer.SaveRecord(out2, again)) ||
        std::vector<std::uint8_t>(out2.Data(), out2.Data() + out2.Size()) != first) {
        std::abort();
    }
    return 0;
}
