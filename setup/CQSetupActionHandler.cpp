/*
 * Answers a JSON array of action requests element by element and ties together the install
 * executor and the delayed publisher. HandleActions refuses an unusable text as a whole; after
 * that AnswerElement checks each element, passes it to the registry, and a failure becomes an
 * error object in that element's place. Installer messages and wake calls go on to the executor,
 * notifications to the publisher. Both parts are made in the constructor and used without a null
 * check, so the handler may be used only when ConstructionStatus reports success.
 */
#include "setup/CQSetupActionHandler.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "document/JsonText.h"

#include <new>
#include <string>

static constexpr char16_t kOrnLogFileId[] = u"064817de-3e48-4af5-9d21-ed8d6a881cc1";

namespace {

// Gives the reader's reference back on every way out of GetUninstallList, the early error returns
// included. p stays null when the reader was not made.
struct ReaderHolder {
    CQDataTreeReader* p = nullptr;
    ~ReaderHolder()
    {
        if (p != nullptr) {
            p->Release();
        }
    }
};

struct UninstallReaderHolder {
    CQUninstallConfigReader* p = nullptr;
    ~UninstallReaderHolder()
    {
        if (p != nullptr) {
            p->Release();
        }
    }
};

// The deepest nesting of arrays and objects in the text, counted outside
// strings; stops counting once `limit` is passed.
std::size_t NestingDepth(std::u16string_view text, std::size_t limit)
{
    // Brackets inside strings do not count: [{"a":"]"}] goes to depth 1, then 2, skips the quoted
    // bracket and returns 2.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (inString) {
            if (c == u'\\') {
                ++i; // the escaped unit cannot end the string
            } else if (c == u'"') {
                inString = false;
            }
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'[' || c == u'{') {
            if (++depth > deepest) {
                deepest = depth;
                // Depth grows by one at a time, so the result here is limit + 1, and the rest of a
                // long text is not read.
                if (deepest > limit) {
                    return deepest;
                }
            }
        } else if ((c == u']' || c == u'}') && depth > 0) {
            // Guarded because depth is unsigned: a stray closing bracket at depth 0 would wrap it
            // to a huge value. Whether the brackets match is left to ParseJson.
            --depth;
        }
    }
    return deepest;
}

// Reads the member as a number; a value beyond the range of a double
// (1e400, -1e400) is refused by JsonGetNumber.
OrnCode ReadNumber(const CQJsonValue& member, double& out)
{
    return JsonGetNumber(CQJsonRef(&member), out);
}

const CQJsonValue* FindMember(const CQJsonValue& element, std::u16string_view name)
{
    // An element that is a number, a string or an array has no members to look up. It counts as
    // lacking the member, so AnswerElement answers Absent for it.
    if (element.Type() != kJsonObject) {
        return nullptr;
    }
    // The returned pointer leads into the element itself and is good only while the element is
    // neither changed nor destroyed.
    const CQJsonMemberEntry* entry = JsonObjectFind(&element.Members(), name);
    return entry != nullptr ? &entry->second : nullptr;
}

} // namespace

CQSetupActionHandler::CQSetupActionHandler(IQDataStorage* storage, IOrnNamedObjectService* registry,
                                           IQHostContext* hostContext, CQComponentLoader* loader,
                                           IQHostMessageEndpoint* endpoint, OrnLogger* logger,
                                           CQSetupActionHandlerFactory* factory)
    : m_storage(storage), m_registry(registry), m_hostContext(hostContext), m_loader(loader), m_logger(logger),
      m_factory(factory)
{
    // On this return the publisher and the executor stay empty, so Start must not be called on
    // such a handler.
    if (storage == nullptr || registry == nullptr || hostContext == nullptr || loader == nullptr ||
        endpoint == nullptr || factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    CQDocStore* docStore = storage->GetDocStore();
    m_status = m_factory->CreateDelayedPublisher(docStore, this, m_logger, m_publisher);
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
        return;
    }
    // Made second because it is handed the publisher's raw pointer.
    m_status = m_factory->CreateInstallExecutor(this, docStore, m_loader, m_logger, endpoint, m_publisher.get(),
                                                m_executor);
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
    }
}

CQSetupActionHandler::~CQSetupActionHandler()
{
    // The flag also covers a failed construction, where Stop would reach for parts that were never
    // made.
    if (m_started) {
        (void)Stop(); // a destructor has no one to tell
    }
    m_publisher.reset();
    m_executor.reset();
}

OrnCode CQSetupActionHandler::Start()
{
    ORN_LOG_INFO(m_logger);
    OrnCode code = m_executor->Start();
    if (OrnSucceeded(code)) {
        code = m_publisher->Start();
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        // Both parts are stopped whichever of them failed, so each must bear a Stop without a
        // successful Start. The caller gets the start error; stop errors are only logged.
        if (const OrnCode stop = m_publisher->Stop(); OrnFailed(stop)) {
            ORN_LOG_WARNING(m_logger, OrnLogResult{stop});
        }
        if (const OrnCode stop = m_executor->Stop(); OrnFailed(stop)) {
            ORN_LOG_WARNING(m_logger, OrnLogResult{stop});
        }
        return code;
    }
    m_started = true;
    return rc::Ok;
}

OrnCode CQSetupActionHandler::Stop()
{
    ORN_LOG_INFO(m_logger);
    // Stops in the reverse order of Start. A failure is logged and not returned, so the executor
    // is stopped even when the publisher reports an error.
    if (const OrnCode code = m_publisher->Stop(); OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code});
    }
    if (const OrnCode code = m_executor->Stop(); OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code});
    }
    m_started = false;
    return rc::Ok;
}

OrnCode CQSetupActionHandler::MakeErrorAnswer(OrnCode code, CQJsonValue& out)
{
    // Built in a local value and moved out only when complete, so a failure leaves out untouched.
    CQJsonValue answer;
    CQJsonMember result(&answer, u"result");
    OrnCode step = result.SetType(kJsonNumber, nullptr);
    if (OrnFailed(step)) {
        return step;
    }
    CQJsonValue* version = nullptr;
    CQJsonMember versionMember(&answer, u"version");
    if (step = versionMember.SetType(kJsonNumber, &version); OrnFailed(step)) {
        return step;
    }
    // Taken only now: adding a member may move the others.
    CQJsonValue* number = result.Resolve();
    try {
        // The cast keeps the code positive: BadArgument, 0xE0010002, is written as 3758161922,
        // where a signed 32-bit value would give -536805374. The number is kept as its decimal
        // text, and the digits widen one to one.
        const std::string decimal = std::to_string(static_cast<std::uint32_t>(code));
        number->Text().assign(decimal.begin(), decimal.end());
        version->Text() = u"1";
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    out.MoveFrom(answer);
    return rc::Ok;
}

OrnCode CQSetupActionHandler::AnswerElement(const CQJsonValue& element, std::uint64_t started,
                                            CQJsonValue& answer)
{
    // The checks on the content come before the time check and the registry call, so a malformed
    // element gets its own error code and costs no waiting.
    const CQJsonValue* versionMember = FindMember(element, u"version");
    if (versionMember == nullptr) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{rc::Absent});
        return rc::Absent;
    }
    double version = 0;
    OrnCode code = ReadNumber(*versionMember, version);
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code});
        return code;
    }
    // Written as a negation so that a value that is not a number would be refused too. 3 passes,
    // 3.1 does not.
    if (!(version <= 3.0)) {
        ORN_LOG_WARNING(m_logger, version);
        return rc::BadData;
    }
    const CQJsonValue* actionMember = FindMember(element, u"action");
    if (actionMember == nullptr) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{rc::Absent});
        return rc::Absent;
    }
    std::u16string action;
    if (code = JsonGetWideString(CQJsonRef(actionMember), action); OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code});
        return code;
    }
    // Compared exactly, so "Install" is refused.
    if (action != u"show" && action != u"install") {
        ORN_LOG_WARNING(m_logger, action);
        return rc::BadData;
    }
    std::u16string text;
    // The whole element is written out again, so the registry also sees members that are not
    // checked here.
    if (code = JsonToText(text, CQJsonRef(&element)); OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code});
        return code;
    }
    // The start time is taken once for the whole request, so all elements share one budget. An
    // element goes ahead only if its full wait still fits: with limits of 50 and 10, one reached
    // at 40 would pass and one reached at 41 would get TimeOut.
    const std::uint64_t spent = m_factory->Milliseconds() - started;
    if (spent + kElementWaitMs > kRequestWaitMs) {
        ORN_LOG_WARNING(m_logger, spent, OrnLogResult{rc::TimeOut});
        return rc::TimeOut;
    }
    std::u16string reply;
    if (code = m_registry->QueryTaskStatus(u"", text.c_str(), &reply); OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code});
        return code;
    }
    // The reply becomes a real JSON value in the answer array, not a quoted string. A reply that
    // does not parse turns into an error answer for this element.
    if (code = ParseJson(answer, reply); OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

OrnCode CQSetupActionHandler::HandleActions(std::u16string_view text, IOrnString& output)
{
    ORN_LOG_VERBOSE(m_logger, text);
    const std::uint64_t started = m_factory->Milliseconds();
    // Done before parsing, so that the parser never meets a text nested deeper than kMaxNesting.
    if (NestingDepth(text, kMaxNesting) > kMaxNesting) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    CQJsonValue input;
    OrnCode code = ParseJson(input, text);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // Too many actions refuse the whole request before a single one reaches the registry. An empty
    // array passes and is answered with an empty array.
    if (input.Type() != kJsonArray || input.Items().size() > kMaxActions) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    CQJsonValue answers = MakeJsonArray();
    for (const CQJsonValue& element : input.Items()) {
        CQJsonValue answer;
        code = AnswerElement(element, started, answer);
        // One bad element does not spoil the others. If the second of three lacks its version, the
        // array holds the first reply, an error object with the code of Absent, and the third
        // reply, in request order.
        if (OrnSucceeded(code)) {
            code = JsonArrayPushBack(answers.Items(), answer);
            if (OrnSucceeded(code)) {
                continue;
            }
            ORN_LOG_WARNING(m_logger, OrnLogResult{code});
        }
        // Also reached when a good answer could not be appended; the refusal then carries the code
        // of that failure.
        CQJsonValue refusal;
        OrnCode step = MakeErrorAnswer(code, refusal);
        if (OrnSucceeded(step)) {
            step = JsonArrayPushBack(answers.Items(), refusal);
        }
        if (OrnFailed(step)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{step});
        }
    }
    std::u16string out;
    if (code = JsonToText(out, answers); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // The only write to output, so each earlier error return leaves it as the caller passed it.
    if (code = output.Assign(out.data(), out.size()); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

OrnCode CQSetupActionHandler::GetUninstallList(std::vector<std::u16string>& names)
{
    UninstallReaderHolder uninstallReader;
    OrnCode code = m_factory->CreateUninstallReader(m_logger, &uninstallReader.p);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    ReaderHolder treeReader;
    if (code = m_factory->CreateTreeReader(m_storage->GetDocStore(), &treeReader.p); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    std::vector<std::u16string> ids;
    // The lines read here are the ids that the tree reader turns into application names. names is
    // handed on only in that last step, so earlier failures leave it alone.
    if (code = uninstallReader.p->ReadLines(ids); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    if (code = treeReader.p->GetAppNames(names, ids); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

OrnCode CQSetupActionHandler::OnInstallerMessage(OrnStringRefBase<char16_t> text)
{
    // A null pointer becomes an empty text whatever its length says. The view borrows the caller's
    // buffer and does not extend its life.
    const std::u16string_view view(text.data != nullptr ? text.data : u"", text.data != nullptr ? text.length : 0);
    ORN_LOG_VERBOSE(m_logger, view);
    const OrnCode code = m_executor->StartInstall(view);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQSetupActionHandler::OnWake()
{
    ORN_LOG_VERBOSE(m_logger);
    return m_executor->Wake();
}

OrnCode CQSetupActionHandler::OnNotify()
{
    ORN_LOG_VERBOSE(m_logger);
    return m_publisher->Trigger();
}

OrnCode CQSetupActionHandler::ApplyPatch(const CQDataNode& tree)
{
    ORN_LOG_VERBOSE(m_logger);
    // The macro logs a failure and returns it from here, so the line below runs only on success.
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_storage->ApplyTree(tree, OrnStringRefBase<char16_t>{}, nullptr));
    return rc::Ok;
}

OrnCode CQSetupActionHandler::WakeExecutor()
{
    ORN_LOG_INFO(m_logger);
    return m_executor->Wake();
}

OrnCode CreateSetupActionHandler(IQDataStorage* storage, IOrnNamedObjectService* registry,
                                 IQHostContext* hostContext, CQComponentLoader* loader,
                                 IQHostMessageEndpoint* endpoint, OrnLogger* logger, CQSetupActionHandler** out)
{
    // The nothrow form turns a failed allocation into a null pointer, which is reported as
    // OutOfMemory.
    auto* handler = new (std::nothrow) CQSetupActionHandler(storage, registry, hostContext, loader, endpoint, logger,
                                                            GetSetupActionHandlerFactory());
    if (handler == nullptr) {
        return rc::OutOfMemory;
    }
    if (OrnFailed(handler->ConstructionStatus())) {
        const OrnCode code = handler->ConstructionStatus();
        // The handler is counted, so it is given up with Release. out is not written on failure;
        // callers must check the code before using it.
        handler->Release();
        return code;
    }
    *out = handler;
    return rc::Ok;
}
