// Writes the answer the device gives the cloud for one application action:
// {"contentId":..,"id":..,"params":{"result":..,"severity":..}}, compact,
// members in the module's key order. Made per use by the application actions
// handler's factory; not shared between threads. Failures: 0xE0010001 when
// memory runs out, or the JSON writer's code; the output then stays as it was.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/framework/log/OrnLogger.h"

#include <cstdint>
#include <string>

class CQMessageResultBuilder {
public:
    explicit CQMessageResultBuilder(OrnLogger* logger) : m_logger(logger) {}
    virtual ~CQMessageResultBuilder() = default;
    CQMessageResultBuilder(const CQMessageResultBuilder&) = delete;
    CQMessageResultBuilder& operator=(const CQMessageResultBuilder&) = delete;

    // Each input is a pointer and a length (all ones: up to the zero; a null
    // pointer: the empty text).
    [[nodiscard]] virtual OrnCode Build(const char16_t* id, std::uint64_t idLength, const char16_t* contentId,
                                        std::uint64_t contentIdLength, const char16_t* result,
                                        std::uint64_t resultLength, const char16_t* severity,
                                        std::uint64_t severityLength, std::u16string& out);

private:
    OrnLogger* m_logger;
};
