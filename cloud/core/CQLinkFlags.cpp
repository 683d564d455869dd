/*
 * Reads the link flags through a document tree reader and makes such readers over a document store
 * for two factories.
 */
#include "cloud/core/CQLinkFlags.h"

#include "base/components/CQComponentFactory.h"
#include "cloud/core/CQCloudComponentFactory.h"
#include "cloud/core/CQCloudCoreFactory.h"
#include "storage/CQDataTreeReader.h"

OrnCode CQReadLinkFlags(CQDataTreeReader* reader, bool& admin, bool& linked)
{
    admin = false;
    linked = false;
    if (reader == nullptr) {
        return rc::BadArgument;
    }
    const OrnCode code = reader->GetLinkState(admin, linked);
    // Released before the code is looked at, so a failed read gives up the reference too; the
    // caller must not use the reader afterwards.
    reader->Release();
    return code;
}

OrnCode CQCloudCoreFactory::CreateTreeReader(CQDocStore* store, CQDataTreeReader** out)
{
    return CQCreateComponent<CQDataTreeReader>(out, store);
}

OrnCode CQCloudCoreFactory::CreateTreeReader2(CQDocStore* store, CQDataTreeReader** out)
{
    return CQCreateComponent<CQDataTreeReader>(out, store);
}

OrnCode CQCloudComponentFactory::CreateTreeReader(CQDocStore* store, CQDataTreeReader** out)
{
    return CQCreateComponent<CQDataTreeReader>(out, store);
}
