/*
 * Turns an XML document held in memory into calls on an IOrnXmlHandler, using expat. Parse builds
 * a ParseState on its stack and hands it to expat as user data, which is how the static callbacks
 * share the handler, the pending text and the first error. Text is gathered until the next tag,
 * comment or processing instruction and then delivered in one piece. An error from the handler
 * stops the parser, and Parse returns that code.
 */
#include "platform/framework/cmla/IOrnXmlReader.h"
#include "platform/sys/OrnUtfCodec.h"

// Debian's expat is built with DTD support; this exposes its limits.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <climits>
#include <new>

namespace {

struct ParseState {
    XML_Parser parser = nullptr;
    IOrnXmlHandler* handler = nullptr;
    std::string text; // the run of text seen since the last tag (UTF-8)
    std::size_t depth = 0;
    FwCode result = fwrc::Ok;

    // Keeps the first error only. Expat may still make some callbacks after XML_StopParser, for
    // example the end of an empty element, which is why the callbacks below test result before
    // they reach the handler.
    void Stop(FwCode code)
    {
        if (result == fwrc::Ok) {
            result = code;
        }
        XML_StopParser(parser, XML_FALSE);
    }

    // Expat may split text at entities, line ends or buffer limits, so "a&amp;b" can arrive as
    // three pieces and leaves here as one "a&b". Returns false once the handler has refused the
    // text, and the caller must then do nothing more.
    bool FlushText()
    {
        if (text.empty()) {
            return true;
        }
        const FwCode code = handler->OnText(orn::utf::Utf8ToUtf16(text));
        text.clear();
        if (OrnFailed(code)) {
            Stop(code);
            return false;
        }
        return true;
    }
};

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attrs)
{
    auto* s = static_cast<ParseState*>(user);
    if (s->result != fwrc::Ok || !s->FlushText()) {
        return;
    }
    // The root element has depth 1, so exactly kOrnXmlMaxDepth nested levels are accepted. The
    // handler never sees the start of the element that goes over.
    if (++s->depth > kOrnXmlMaxDepth) {
        s->Stop(fwrc::LimitExceeded);
        return;
    }
    IOrnXmlHandler::Attributes attributes;
    // Expat passes names and values alternately in one array that ends with a null name.
    for (const XML_Char** a = attrs; a[0] != nullptr && a[1] != nullptr; a += 2) {
        attributes.emplace_back(orn::utf::Utf8ToUtf16(a[0]), orn::utf::Utf8ToUtf16(a[1]));
    }
    const FwCode code = s->handler->OnStartElement(orn::utf::Utf8ToUtf16(name), attributes);
    if (OrnFailed(code)) {
        s->Stop(code);
    }
}

void XMLCALL OnEnd(void* user, const XML_Char* name)
{
    auto* s = static_cast<ParseState*>(user);
    if (s->result != fwrc::Ok || !s->FlushText()) {
        return;
    }
    --s->depth;
    const FwCode code = s->handler->OnEndElement(orn::utf::Utf8ToUtf16(name));
    if (OrnFailed(code)) {
        s->Stop(code);
    }
}

void XMLCALL OnCharacters(void* user, const XML_Char* data, int len)
{
    auto* s = static_cast<ParseState*>(user);
    if (s->result == fwrc::Ok && len > 0) {
        s->text.append(data, static_cast<std::size_t>(len));
    }
}

// Comments and processing instructions end a run of text, as they do in a
// document tree.
void XMLCALL OnComment(void* user, const XML_Char*)
{
    // No test of result is needed: text is already empty whenever Stop runs, and OnCharacters adds
    // nothing afterwards.
    static_cast<ParseState*>(user)->FlushText();
}
void XMLCALL OnProcessing(void* user, const XML_Char*, const XML_Char*)
{
    static_cast<ParseState*>(user)->FlushText();
}

class XmlReader final : public FwRefCounted<IOrnXmlReader> {
public:
    FwCode Parse(const char* data, std::size_t size, IOrnXmlHandler* handler) override
    {
        // XML_Parse takes its length as an int, hence the INT_MAX limit.
        if (handler == nullptr || (data == nullptr && size != 0) || size > INT_MAX) {
            return fwrc::BadArgument;
        }
        XML_Parser parser = XML_ParserCreate(nullptr);
        if (parser == nullptr) {
            return fwrc::OutOfMemory;
        }
        ParseState state;
        state.parser = parser;
        state.handler = handler;
        XML_SetUserData(parser, &state);
        XML_SetElementHandler(parser, OnStart, OnEnd);
        XML_SetCharacterDataHandler(parser, OnCharacters);
        XML_SetCommentHandler(parser, OnComment);
        XML_SetProcessingInstructionHandler(parser, OnProcessing);
        // No external entity or external DTD is ever fetched; references to
        // undeclared external entities are errors.
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        // Entity expansion may not amplify the input more than 16-fold past
        // the first 64 KiB.
        XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, 16.0f);
        XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, 64 * 1024);
        // The whole document goes in as the final piece. Character data exists only inside the
        // root element, so the last end tag has flushed it and no flush is due here.
        const XML_Status status = XML_Parse(parser, data, static_cast<int>(size), XML_TRUE);
        // The handler's code comes first; after a stop expat itself reports only an aborted parse,
        // which would turn into BadData.
        FwCode result = state.result;
        if (result == fwrc::Ok && status != XML_STATUS_OK) {
            const XML_Error error = XML_GetErrorCode(parser);
            result = error == XML_ERROR_NO_MEMORY                    ? fwrc::OutOfMemory
                     : error == XML_ERROR_AMPLIFICATION_LIMIT_BREACH ? fwrc::LimitExceeded
                                                                     : fwrc::BadData;
        }
        XML_ParserFree(parser);
        return result;
    }
};

} // namespace

FwCode OrnCreateXmlReader(IOrnXmlReader** out)
{
    if (out == nullptr) {
        return fwrc::BadArgument;
    }
    *out = new (std::nothrow) XmlReader();
    return *out != nullptr ? fwrc::Ok : fwrc::OutOfMemory;
}
