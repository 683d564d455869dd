// Data-command parser and the tree-to-JSON writer over whatever it builds.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "document/CQDocJsonWriter.h"
#include "document/CQQueryParser.h"

// Feeds the same UTF-16 text to one parser twice, as a command list and as a single call; results
// go unchecked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An odd last byte is dropped: 5 bytes give 2 units.
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    CQQueryParser parser;
    std::vector<CQDataNode> commands;
    parser.ParseText(text, commands);
    // The parse code is ignored, so nodes left by a failed parse are written too.
    for (const CQDataNode& node : commands) {
        std::u16string json;
        WriteDataNodeJson(json, node);
    }
    OrnWideString call;
    if (OrnSucceeded(call.AssignRange(text.data(), text.data() + text.size()))) {
        WideStringVector parts;
        parser.ParseCall(call, parts);
    }
    return 0;
}
