// Registry values as any process may have stored them (any type with any
// storage form and any bytes, e.g. written with the sqlite3 tool): reading
// them as numbers, texts or bytes gives a value or a code, never a read out
// of bounds. The key service answers as the key handle below it does.
// Input: type selector, storage selector, then the value's bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/machine/OrnRegistryKeyService.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/machine/RegistryHive.h"

namespace {

constexpr std::uint32_t kTypes[] = {machine::REG_NONE,   machine::REG_SZ,       machine::REG_EXPAND_SZ,
                                    machine::REG_BINARY, machine::REG_DWORD,    machine::REG_MULTI_SZ,
                                    machine::REG_QWORD,  0x12345678u};
const char16_t kKey[] = u"Software\\Fuzz";
const char16_t kName[] = u"value";

struct Setup {
    std::shared_ptr<machine::RegistryHive> hive;
    std::int64_t key = 0;
    std::unique_ptr<OrnBasWinRegistryHandle> handle;
    OrnRegistryKeyService service;
};

Setup* Start()
{
    // A scratch machine on tmpfs when there is one: every value is a commit.
    char dir[] = "/dev/shm/qev-registry-fuzz-XXXXXX";
    char fallback[] = "/tmp/qev-registry-fuzz-XXXXXX";
    const char* root = ::mkdtemp(dir);
    if (root == nullptr) {
        root = ::mkdtemp(fallback);
    }
    if (root == nullptr) {
        std::abort();
    }
    machine::SetMachineRootForTesting(root);
    // Lives for the whole run: the process ends with it.
    auto* s = new Setup;
    s->handle = std::make_unique<OrnBasWinRegistryHandle>(HKEY_LOCAL_MACHINE);
    if (machine::RegistryHive::Open(machine::Hive::LocalMachine, s->hive) < 0 ||
        s->hive->CreateKey("Software\\Fuzz", s->key) < 0 || s->handle->OpenOrCreateKey(kKey) < 0 ||
        OrnFailed(s->service.Open(HKEY_LOCAL_MACHINE)) || OrnFailed(s->service.OpenOrCreateKey(OrnWideStringRef::FromCString(kKey)))) {
        std::abort();
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup* s = Start();
    if (size < 2) {
        return 0;
    }
    machine::RegistryValue value;
    value.type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const std::uint8_t storage = data[1] % 4;
    data += 2;
    size -= 2;
    switch (storage) {
    case 0: value.storage = machine::RegistryValue::Storage::Null; break;
    case 1:
        value.storage = machine::RegistryValue::Storage::Text;
        value.text.assign(reinterpret_cast<const char*>(data), size);
        break;
    case 2: {
        value.storage = machine::RegistryValue::Storage::Number;
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < size && i < 8; ++i) {
            n |= static_cast<std::uint64_t>(data[i]) << (8 * i);
        }
        value.number = static_cast<std::int64_t>(n);
        break;
    }
    default:
        value.storage = machine::RegistryValue::Storage::Bytes;
        value.bytes.assign(data, data + size);
        break;
    }
    if (s->hive->SetValue(s->key, "value", value) < 0) {
        return 0;
    }

    std::uint64_t qword = 0;
    std::uint32_t dword = 0;
    std::uint32_t serviceDword = 0;
    const std::int32_t qwordCode = s->handle->GetQWordValue(qword, kName);
    const std::int32_t dwordCode = s->handle->GetDWordValue(dword, kName);
    const OrnCode serviceDwordCode = s->service.GetDWordValue(serviceDword, OrnWideStringRef::FromCString(kName));
    if (dwordCode != serviceDwordCode || (dwordCode >= 0 && dword != serviceDword) ||
        (dwordCode >= 0 && (qwordCode < 0 || qword != dword))) {
        std::abort();
    }
    if (value.storage == machine::RegistryValue::Storage::Number && qwordCode >= 0 &&
        qword != static_cast<std::uint64_t>(value.number)) {
        std::abort();
    }

    std::u16string text;
    OrnWideString serviceText;
    const std::int32_t textCode = s->handle->GetStringValue(text, kName);
    const OrnCode serviceTextCode = s->service.GetStringValue(serviceText, OrnWideStringRef::FromCString(kName));
    if ((textCode >= 0) != OrnSucceeded(serviceTextCode) ||
        (textCode >= 0 && std::u16string(serviceText.Data(), serviceText.Length()) != text)) {
        std::abort();
    }

    std::vector<std::uint8_t> bytes;
    if (s->handle->GetBinaryValue(bytes, kName) < 0 ||
        (value.storage == machine::RegistryValue::Storage::Bytes && bytes != value.bytes)) {
        std::abort();
    }
    return 0;
}
