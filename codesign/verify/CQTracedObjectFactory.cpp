/*
 * Wraps an object factory so that creation calls are logged around an otherwise unchanged call.
 * CreateTracedObjectFactory builds the wrapper with one reference and sets up the inner factory's
 * context before handing it out; from then on AddRef and Release decide its lifetime.
 */
#include "codesign/verify/CQTracedObjectFactory.h"

#include "base/log/OrnLog.h"

#include <new>

namespace {

constexpr char16_t kLogFileId[] = u"C55D3604-76B2-4B96-BEFA-B4ED6A4AC698";

const char16_t* Text(const char16_t* t)
{
    return t != nullptr ? t : u"";
}

} // namespace

std::int32_t CQTracedObjectFactory::AddRef()
{
    // Relaxed order is enough, because the caller already holds a reference that keeps the object
    // alive.
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::int32_t CQTracedObjectFactory::Release()
{
    // Release order publishes this thread's writes, and acquire order lets the thread that reaches
    // 0 see them before it deletes.
    const std::int32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

bool CQTracedObjectFactory::Tracing() const
{
    return m_logger != nullptr && m_logger->Threshold() <= kOrnLogLevelVerbose;
}

OrnCode CQTracedObjectFactory::CreateObject(const ComponentDescriptor& descriptor, void** object)
{
    if (Tracing()) {
        (void)OrnLogVerbose(kLogFileId, 27, m_logger, Text(descriptor.kind), Text(descriptor.version),
                            Text(descriptor.module));
    }
    const OrnCode code = m_factory.Holder().CreateObject(descriptor, object);
    // The threshold is tested again, so a level changed during the call can leave one record
    // without its partner.
    if (Tracing()) {
        (void)OrnLogVerbose(kLogFileId, 29, m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQTracedObjectFactory::CreateObjectInFolder(const ComponentDescriptor& descriptor, const char16_t* folder,
                                                    void** object)
{
    if (Tracing()) {
        (void)OrnLogVerbose(kLogFileId, 36, m_logger, Text(descriptor.kind), Text(descriptor.version),
                            Text(descriptor.module), Text(folder));
    }
    const OrnCode code = m_factory.Holder().CreateByName(descriptor, folder, object);
    if (Tracing()) {
        (void)OrnLogVerbose(kLogFileId, 38, m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CreateTracedObjectFactory(CQTracedObjectFactory** out, OrnLogger* logger)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    auto* made = new (std::nothrow) CQTracedObjectFactory(logger);
    if (made == nullptr) {
        return rc::OutOfMemory;
    }
    const OrnCode code = made->m_factory.CreateContext();
    if (OrnFailed(code)) {
        // Drops the only reference, which deletes the half-built factory; *out keeps its old
        // value.
        made->Release();
        return code;
    }
    // *out must be null or a live factory on entry. The old one is released only now that its
    // replacement is ready.
    if (*out != nullptr && *out != made) {
        (*out)->Release();
    }
    *out = made;
    return rc::Ok;
}
