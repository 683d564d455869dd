// Payload records as command-line text: filling a record from fields given
// on the command line, and describing a decoded record in one line.
#pragma once

#include "base/core/ResultCodes.h"
#include "messaging/HostMessageIds.h"
#include "messaging/MsgPayload.h"

#include <string>
#include <vector>

namespace payloadtext {

// The fields a record of the type takes, for usage texts
// (e.g. "<text> <text> <kind 0-3>").
const char* FieldsUsage(QevPayloadType type);

// Fills `record` (built for `type`) from the fields: texts as UTF-8,
// numbers in decimal or 0x-hexadecimal, flags as 1/0/true/false, byte
// blocks as hexadecimal digits. A wrong count or a field that does not
// parse gives 0xE0010002 and a reason in `error`.
[[nodiscard]] OrnCode Fill(QevPayloadType type, const std::vector<std::string>& fields, CQMsgPayload& record,
                           std::string& error);

// One line: the record's fields by name, texts quoted with \" \\ and
// \xNN escapes.
std::string Describe(QevPayloadType type, const CQMsgPayload& record);

// A text quoted and escaped as in Describe.
std::string Quote(const OrnWideString& text);

} // namespace payloadtext
