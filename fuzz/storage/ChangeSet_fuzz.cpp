// Change sets from outside (host records applied with ApplyStream): any
// record is applied, merged and used as a selection pattern without a
// crash, and whatever it did, the document afterwards differs from itself
// in nothing.
#include <cstdint>
#include <cstdlib>

#include "base/streams/OrnMemoryStream.h"
#include "document/CQDocSerializer.h"
#include "storage/CQStorageOperations.h"

namespace {

class FixedHostFactory final : public CQStorageOperationsFactory {
public:
    OrnCode GetHostName(std::u16string& out) override
    {
        out = u"fuzz-host";
        return rc::Ok;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    CQDocSerializer serializer;
    CQDataNode change;
    OrnMemoryStream stream(data + 1, size - 1);
    if (OrnFailed(serializer.LoadRecord(change, stream))) {
        return 0;
    }
    FixedHostFactory factory;
    CQDocStore store;
    CQChangeNotifier notifier(&store);
    CQStorageOperations ops(&store, &notifier, nullptr, &factory);
    if (OrnFailed(ops.Reset(nullptr))) {
        return 0;
    }
    // Any code is a fair answer to arbitrary input: what is checked is the
    // document the operations leave behind.
    CQDataNode result;
    (void)ops.Insert(change, result, flags & 1, (flags & 2) != 0);
    CQDataNode merged;
    (void)ops.Merge(change, (flags & 4) != 0, &merged);
    CQDataNode selection;
    (void)ops.Select(change, selection);

    CQDataNode whole;
    if (OrnFailed(ops.GetSubtree(whole, false, nullptr, nullptr))) {
        std::abort();
    }
    CQDataNode diff;
    if (OrnSucceeded(ops.Diff(whole, diff)) && !diff.children.empty()) {
        std::abort(); // the document differs from its own copy
    }
    return 0;
}
