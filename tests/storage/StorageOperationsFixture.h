// A live document with its notifier and storage operations over a factory
// whose host name and validator the test chooses.
#pragma once

#include "document/CQChangeNotifier.h"
#include "document/CQDocStore.h"
#include "storage/CQStorageOperations.h"
#include "tests/storage/StorageTestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <new>

// Refuses every application whose change holds a key "bad" (the whole
// application's change becomes an empty Descend node) and marks a member
// "oops" inside an application's change (that member alone is left out).
// An application whose change holds a key "spent" spends the change's
// budget: it is refused with 0xE0010073, and ChangeStatus answers that code
// until the next BeginChange.
class MarkingValidator final : public IQEntryValidator {
public:
    explicit MarkingValidator(CQEntryStructureMap structure) : m_structure(std::move(structure)) {}
    const CQEntryStructureMap& GetStructureInfo() override { return m_structure; }
    OrnCode BeginChange() override
    {
        ++changes;
        m_spent = false;
        return rc::Ok;
    }
    OrnCode ChangeStatus() override { return m_spent ? rc::LimitExceeded : rc::Ok; }
    OrnCode ValidateEntry(CQDocNode** appNode, bool local, CQDataNode& appChange) override
    {
        ++calls;
        lastLocal = local;
        lastAppChildren = (*appNode)->children.size();
        if (appChange.children.count(u"spent") != 0) {
            m_spent = true;
            appChange.children.clear();
            appChange.type = 5;
            return rc::LimitExceeded;
        }
        if (appChange.children.count(u"bad") != 0) {
            appChange.children.clear();
            appChange.type = 5;
            return rc::DataPartlyRejected;
        }
        auto oops = appChange.children.find(u"oops");
        if (oops != appChange.children.end()) {
            oops->second.children.clear();
            oops->second.type = 5;
            return rc::DataPartlyRejected;
        }
        return rc::Ok;
    }
    int calls = 0;
    int changes = 0; // BeginChange calls
    bool lastLocal = false;
    std::size_t lastAppChildren = 0;

private:
    CQEntryStructureMap m_structure;
    bool m_spent = false;
};

class TestOperationsFactory : public CQStorageOperationsFactory {
public:
    OrnCode GetHostName(std::u16string& out) override
    {
        out = hostName;
        return hostCode;
    }
    OrnCode CreateValidator(IQEntryValidator** out) override
    {
        ++validatorsMade;
        if (!withStructure) {
            return CQStorageOperationsFactory::CreateValidator(out);
        }
        // qev / devices / <any device> / apps / <each application>
        CQEntryStructure apps;
        apps.kind = CQEntryStructureKind::Apps;
        CQEntryStructure appsLevel;
        appsLevel.kind = CQEntryStructureKind::OptionalKey;
        appsLevel.children.emplace(u"*", apps);
        CQEntryStructure device;
        device.kind = CQEntryStructureKind::AnyKey;
        device.isDevice = 1;
        device.children.emplace(u"apps", appsLevel);
        CQEntryStructure devices;
        devices.kind = CQEntryStructureKind::OptionalKey;
        devices.children.emplace(u"*", device);
        CQEntryStructure qev;
        qev.kind = CQEntryStructureKind::SingleKey;
        qev.children.emplace(u"devices", devices);
        CQEntryStructureMap root;
        root.emplace(u"qev", qev);
        validator = new MarkingValidator(root);
        *out = validator;
        return rc::Ok;
    }
    std::u16string hostName = u"host1";
    OrnCode hostCode = rc::Ok;
    bool withStructure = false;
    int validatorsMade = 0;
    MarkingValidator* validator = nullptr; // owned by the operations
};

class StorageOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(store.Status(), rc::Ok);
        ASSERT_EQ(ops.ConstructionStatus(), rc::Ok);
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
    }

    CQDataNode Document()
    {
        CQDataNode out;
        EXPECT_EQ(store.criticalSection.Enter(), rc::Ok);
        EXPECT_EQ(CQDocNode::ToDataNode(out, store.root), rc::Ok);
        EXPECT_EQ(store.criticalSection.Leave(), rc::Ok);
        return out;
    }

    TestOperationsFactory factory;
    CQDocStore store;
    CQChangeNotifier notifier{&store};
    CQStorageOperations ops{&store, &notifier, nullptr, &factory};
};
