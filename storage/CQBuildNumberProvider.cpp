/*
 * Gets the build number in two stages: AskFramework goes from the component loader to the
 * framework module, to its product information, to the text, and GetBuildNumber turns to the
 * registry only when that path ends in kUnknownProduct. The loader and the registry key both come
 * from m_factory, so without a factory the calls answer with the status the constructor stored.
 * The caller's string is assigned only as the last step of a path, so an earlier failure leaves it
 * as it was.
 */
#include "storage/CQBuildNumberProvider.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "storage/IQFrameworkProductInfo.h"

#include <memory>
#include <string_view>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{C61F2A93-5D0E-4B87-A2F4-7E19B3D6C05A}";

namespace {

constexpr std::uint32_t kMachineHive = 0x80000002;
constexpr std::uint32_t kView64 = 2;
constexpr char16_t kProductKey[] = u"Software\\Orn\\Qev";
constexpr char16_t kBuildNoValue[] = u"BuildNo";
constexpr char16_t kProduct[] = u"qev";
// A build number is a short text; a framework asking for more is broken.
constexpr std::uint32_t kMaxBuildNumberUnits = 1024;
// The one code that sends GetBuildNumber on to the registry. A framework that answers with this
// code itself takes the same route.
constexpr FwCode kUnknownProduct = orncode::NoSuchItem;

OrnWideStringRef Ref(const char16_t* text)
{
    return OrnWideStringRef::FromCString(text);
}

// Framework objects are given back with Release, not delete, so the smart pointer needs its own
// deleter.
template <class T>
struct FwReleaser {
    void operator()(T* object) const { object->Release(); }
};
template <class T>
using FwPtr = std::unique_ptr<T, FwReleaser<T>>;

} // namespace

CQBuildNumberProvider::CQBuildNumberProvider(OrnLogger* logger, CQBuildNumberProviderFactory* factory)
    : m_factory(factory), m_logger(logger)
{
    if (m_factory == nullptr) {
        m_factoryRef = CQFactorySingleton<CQBuildNumberProviderFactory>::Instance();
        m_factory = m_factoryRef.Get();
        if (m_factory == nullptr) {
            m_status = rc::OutOfMemory;
        }
    }
}

CQBuildNumberProvider::~CQBuildNumberProvider()
{
    // Gives back the one reference that CreateComponentLoader handed over. This body runs before
    // the members are destroyed, so m_factoryRef outlasts the loader.
    if (m_loader != nullptr) {
        m_loader->Release();
    }
}

OrnCode CQBuildNumberProvider::GetModuleLoader(CQComponentLoader** out)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    if (m_factory == nullptr) {
        return m_status;
    }
    if (m_loader == nullptr) {
        const OrnCode code = m_factory->CreateComponentLoader(&m_loader);
        if (OrnFailed(code)) {
            // Reset so that the next call tries again and the destructor releases nothing.
            m_loader = nullptr;
            return code;
        }
    }
    *out = m_loader;
    return rc::Ok;
}

OrnCode CQBuildNumberProvider::AskFramework(OrnWideString& out)
{
    CQComponentLoader* loader = nullptr;
    ORN_RETURN_IF_FAILED(GetModuleLoader(&loader));
    static const ComponentDescriptor kBaseModule{u"Framework", u"Common", u"ravoredurer",
                                                 &kIidFrameworkProductModule};
    void* object = nullptr;
    OrnCode code = loader->CreateObject(kBaseModule, &object);
    if (OrnFailed(code)) {
        ORN_LOG_INFO(m_logger, OrnLogResult{code});
        // The cause is only logged: whatever kept the module from being created, the registry is
        // asked next.
        return kUnknownProduct; // no framework module with product information
    }
    FwPtr<IQFrameworkProductModule> module(static_cast<IQFrameworkProductModule*>(object));
    IQFrameworkProductInfo* rawInfo = nullptr;
    code = module->GetProductInfo(&rawInfo);
    // Success with a null pointer counts as no information too.
    if (OrnFailed(code) || rawInfo == nullptr) {
        ORN_LOG_INFO(m_logger, OrnLogResult{code});
        return kUnknownProduct; // the module has no product information
    }
    // Declared after the module, so it is released before it.
    FwPtr<IQFrameworkProductInfo> info(rawInfo);
    std::vector<char16_t> buffer(64);
    std::uint32_t length = 0;
    code = info->GetBuildNumber(kProduct, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length);
    // One retry with the size the framework asked for: an answer of 100 units does not fit the
    // first 64, so the buffer grows to 100. A request for 1025 units is not followed, and
    // BufferTooSmall goes back to the caller.
    if (code == rc::BufferTooSmall && length > buffer.size() && length <= kMaxBuildNumberUnits) {
        buffer.resize(length);
        code = info->GetBuildNumber(kProduct, buffer.data(), length, &length);
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (length > buffer.size()) {
        return rc::BadData; // an answer longer than the buffer it was given
    }
    // The length alone bounds the text; no terminator is looked for, and a length of 0 gives an
    // empty string.
    return out.AssignRange(buffer.data(), buffer.data() + length);
}

OrnCode CQBuildNumberProvider::GetBuildNumber(OrnWideString& out)
{
    const OrnCode code = AskFramework(out);
    // Any other failure, BadData for example, is returned without asking the registry, so a faulty
    // answer is not hidden behind the setting.
    if (code == kUnknownProduct) {
        ORN_LOG_INFO(m_logger, OrnLogResult{code});
        return GetBuildNoFromRegistry(out);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    ORN_LOG_TRACE(m_logger, out.View());
    return rc::Ok;
}

OrnCode CQBuildNumberProvider::GetBuildNoFromRegistry(OrnWideString& out)
{
    if (m_factory == nullptr) {
        return m_status;
    }
    std::unique_ptr<IOrnRegistryKey> key;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_factory->CreateRegistryKey(key));
    OrnCode code = key->Open(kMachineHive);
    // The view is chosen after the hive is open and before the product key is looked up. Where
    // view modes are not supported, the key keeps its default one.
    if (OrnSucceeded(code) && key->IsWow64ViewModeSupported()) {
        code = key->SetViewMode(kView64);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    OrnWideString value;
    // Each branch runs only if the steps before it succeeded, and all of them leave the outcome in
    // code and fall through to the close below. That is why no branch returns.
    if (!key->KeyExists(Ref(kProductKey))) {
        code = rc::Absent;
        ORN_LOG_INFO(m_logger, OrnLogResult{code});
    } else if (code = key->OpenKeyIfExists(Ref(kProductKey)); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    } else if (!key->ValueExists(Ref(kBuildNoValue))) {
        code = rc::Absent;
        ORN_LOG_INFO(m_logger, kBuildNoValue, OrnLogResult{code});
    } else if (code = key->GetStringValue(value, Ref(kBuildNoValue)); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    } else {
        ORN_LOG_INFO(m_logger, value.View());
        code = out.Assign(value);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        }
    }
    if (key->IsOpened()) {
        // A failed close is only logged; the text has been read by then and code keeps its
        // outcome.
        const OrnCode closed = key->CloseKey();
        if (OrnFailed(closed)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{closed});
        }
    }
    ORN_LOG_TRACE(m_logger, OrnLogResult{code});
    return code;
}
