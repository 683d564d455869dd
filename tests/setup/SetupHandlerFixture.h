// A setup action handler over a live test document, a registry that plays
// host peer 100 for request 12302, a recording endpoint and a host context
// with an on/off state service.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "setup/CQSetupActionHandler.h"
#include "tests/messaging/FakeHostEndpoint.h"
#include "tests/messaging/FakeHostState.h"
#include "tests/setup/SetupTestSupport.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace setuptest {

// The document of the test as the data storage.
class DocumentStorage final : public IQDataStorage {
public:
    // Keeps references only, so the store and the operations must outlive this object.
    DocumentStorage(CQDocStore& store, CQStorageOperations& ops) : m_store(store), m_ops(ops) {}
    CQDocStore* GetDocStore() override { return &m_store; }
    CQChangeNotifier* GetChangeNotifier() override { return nullptr; }
    OrnCode ApplyTree(const CQDataNode& tree, OrnStringRefBase<char16_t>, IOrnStream*) override
    {
        // Lets one ApplyTree run at a time. It does not cover readers that go to the store through
        // GetDocStore.
        std::lock_guard<std::mutex> guard(m_lock);
        // Insert needs somewhere to put its result tree, which is dropped here; the caller gets
        // just the code, and the stream argument stays unwritten.
        CQDataNode result;
        return m_ops.Insert(tree, result, 0, false);
    }
    OrnCode ApplyStream(IOrnStream*, OrnStringRefBase<char16_t>, IOrnStream*) override { return rc::NotImplemented; }
    OrnCode ExportAppData(IOrnStream*, OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }

private:
    std::mutex m_lock;
    CQDocStore& m_store;
    CQStorageOperations& m_ops;
};

// Answers request 12302 as the test says and records what was forwarded.
class PeerRegistry final : public IOrnNamedObjectService {
public:
    OrnCode Register(std::u16string_view, const OrnConnectionId*) override { return rc::NotImplemented; }
    OrnCode Unregister(std::u16string_view) override { return rc::NotImplemented; }
    OrnCode Notify(std::u16string_view) override { return rc::NotImplemented; }
    OrnCode SubmitBlob(std::u16string_view, IOrnStream*) override { return rc::NotImplemented; }
    OrnCode QueryTaskStatus(std::u16string_view name, const char16_t* text, std::u16string* reply) override
    {
        // Recorded before answer runs, so an answer can look at the text just forwarded, and a
        // request that is then refused still counts. The lists have no lock, so two threads must
        // not be in here at once.
        names.emplace_back(name);
        forwarded.emplace_back(text);
        return answer(forwarded.back(), *reply);
    }
    std::vector<std::u16string> names;
    std::vector<std::u16string> forwarded;
    // By default the peer answers {"peer":n} for the n-th forwarded text.
    std::function<OrnCode(const std::u16string&, std::u16string&)> answer =
        [this](const std::u16string&, std::u16string& reply) {
            // The current text is already in the list, so the first request gets {"peer":0} and
            // the second {"peer":1}. The lambda holds this, so a copied registry would go on
            // counting the original's texts.
            const std::string n = std::to_string(forwarded.size() - 1);
            reply = u"{\"peer\":" + std::u16string(n.begin(), n.end()) + u"}";
            return rc::Ok;
        };
};

class SetupHandlerTest : public SetupDocumentTest {
protected:
    void SetUp() override
    {
        SetupDocumentTest::SetUp();
        ASSERT_EQ(CreateComponentLoader(&loader), rc::Ok);
    }
    void TearDown() override
    {
        // The handler goes first because it was given the objects released below. It is null in a
        // test that never called MakeHandler.
        if (handler != nullptr) {
            handler->Release();
        }
        hostContext->Release();
        stateService->Release();
        endpoint->Release();
        ReleaseInterfacePtr(loader);
    }
    // Called by the test itself, so it can prepare the document and the peer's answers beforehand.
    // Call it once per test, since a second call would overwrite the pointer that TearDown
    // releases. A factory passed in has to live until TearDown, because the handler is released
    // there.
    void MakeHandler(CQSetupActionHandlerFactory* factory = nullptr)
    {
        handler = new CQSetupActionHandler(&storage, &registry, hostContext, loader, endpoint, nullptr,
                                           factory != nullptr ? factory : &defaultFactory);
        ASSERT_EQ(handler->ConstructionStatus(), rc::Ok);
    }

    ScratchMachine scratch;
    // store and ops come from the base class, so they exist before this member binds to them.
    DocumentStorage storage{store, ops};
    PeerRegistry registry;
    FakeStateService* stateService = new FakeStateService();
    // Uses stateService in its initializer, so it has to stay declared after it. The fixture holds
    // its own reference to both and gives them up in TearDown.
    FakeHostContext* hostContext = new FakeHostContext(stateService);
    FakeHostEndpoint* endpoint = new FakeHostEndpoint();
    CQComponentLoader* loader = nullptr;
    CQSetupActionHandlerFactory defaultFactory;
    CQSetupActionHandler* handler = nullptr;
};

} // namespace setuptest
