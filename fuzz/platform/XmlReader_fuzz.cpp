// XML reader: any bytes give events and a code, never more depth than the
// reader allows, and an end event for every start event of a document that
// parsed.
#include <cstdint>
#include <cstdlib>

#include "platform/framework/cmla/IOrnXmlReader.h"

namespace {

class Balance final : public IOrnXmlHandler {
public:
    FwCode OnStartElement(std::u16string_view, const Attributes&) override
    {
        if (++m_depth > kOrnXmlMaxDepth) {
            std::abort();
        }
        return fwrc::Ok;
    }
    FwCode OnEndElement(std::u16string_view) override
    {
        if (m_depth == 0) {
            std::abort();
        }
        --m_depth;
        return fwrc::Ok;
    }
    FwCode OnText(std::u16string_view) override { return fwrc::Ok; }

    std::size_t Depth() const { return m_depth; }

private:
    std::size_t m_depth = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    IOrnXmlReader* reader = nullptr;
    if (OrnCreateXmlReader(&reader) != fwrc::Ok) {
        return 0;
    }
    Balance handler;
    const FwCode code = reader->Parse(reinterpret_cast<const char*>(data), size, &handler);
    if (code == fwrc::Ok && handler.Depth() != 0) {
        std::abort();
    }
    reader->Release();
    return 0;
}
