/*
 * Runs ValidateEntry from three threads, two on one validator and one on a second, and checks that
 * each call gets the outcome of its own data. The fixture packs a type group and an application
 * definition into a signed archive, which both validators read. One loop alternates accepted and
 * partly rejected data and counts mismatches in an atomic. It first runs on the main thread and
 * must count none there, so a later mismatch comes from running concurrently.
 */
#include "base/components/CQComponentFactory.h"
#include "document/CQQueryParser.h"
#include "tests/validator/DefinitionsArchive.h"
#include "validator/CQBaseADValidator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using validatortest::DefinitionsArchiveTest;
using validatortest::Widen;

constexpr char kTypes[] =
    "<adt><type name=\"color\"><type-value><value>red</value></type-value></type>"
    "<type name=\"word\"><type-value><regexp>[a-z]+</regexp></type-value></type></adt>";

constexpr char kApp[] = R"(<add><using-type id="common" version="1"/><object mandatory="true">
  <attribute name="id" mandatory="true"><value>app</value></attribute>
  <attribute name="version" mandatory="true"><value>1</value></attribute>
  <attribute name="color" mandatory="false"><value type="color"/></attribute>
  <attribute name="name" mandatory="false"><value type="word"/></attribute>
</object></add>)";

class ValidatorThreadsTest : public DefinitionsArchiveTest {
protected:
    void SetUp() override
    {
        DefinitionsArchiveTest::SetUp();
        Put("1/types/common.xml", kTypes);
        Put("1/app/app.xml", kApp);
        BuildArchive();
    }

    // The first child of the first parsed command is returned by value, so it outlives the local
    // vector.
    static CQDataNode AppData(const std::string& json)
    {
        CQQueryParser parser;
        std::vector<CQDataNode> commands;
        EXPECT_EQ(parser.ParseText(Widen(json), commands), rc::Ok);
        return commands.at(0).children.begin()->second;
    }
};

// Validations of one validator from several threads, each with the flags
// of its own validation, beside a second validator with its own cache. The
// definitions are loaded before the threads start: the zip library's first
// use calls the C library's time-zone set-up, whose internal lock the
// thread sanitizer cannot see.
TEST_F(ValidatorThreadsTest, ConcurrentValidationsKeepTheirOwnOutcome)
{
    CQBaseADValidator* shared = nullptr;
    CQBaseADValidator* other = nullptr;
    ASSERT_EQ(CQCreateComponent<CQBaseADValidator>(&shared), rc::Ok);
    ASSERT_EQ(CQCreateComponent<CQBaseADValidator>(&other), rc::Ok);
    const CQDataNode valid = AppData(R"({"id":"app","version":"1","color":"red","name":"abc"})");
    const CQDataNode partly = AppData(R"({"id":"app","version":"1","color":"blue","name":"abc"})");
    std::atomic<int> wrong{0};
    auto run = [&](CQBaseADValidator* validator, int seed) {
        for (int i = 0; i < 30; ++i) {
            // With seed 0 the even passes are good, with seed 1 the odd ones, so the two threads
            // on the shared validator work on opposite data at the same i.
            const bool good = (i + seed) % 2 == 0;
            const CQDataNode& data = good ? valid : partly;
            CQDocNodeRef node;
            CQDataNode change;
            // Each pass builds its own node and change tree, because ValidateEntry may alter both;
            // valid and partly are only read by the threads.
            if (OrnFailed(CQDocNode::Create(node)) || OrnFailed(CQDocNode::CopyChildrenFromDataNode(node, data)) ||
                OrnFailed(change.CopyFrom(data))) {
                ++wrong;
                continue;
            }
            CQDocNode* raw = node.Get();
            const OrnCode code = validator->ValidateEntry(&raw, false, change);
            const bool colorLeftOut = change.children.at(u"color").type == kCQADChangeKindDescend;
            // Red must give Ok and no mark on color, blue DataPartlyRejected and the mark, so
            // equal flags are wrong in both cases.
            if (code != (good ? rc::Ok : rc::DataPartlyRejected) || colorLeftOut == good) {
                ++wrong;
            }
        }
    };
    run(shared, 0);
    run(other, 0);
    ASSERT_EQ(wrong.load(), 0);
    std::vector<std::thread> threads;
    threads.emplace_back(run, shared, 0);
    threads.emplace_back(run, shared, 1);
    threads.emplace_back(run, other, 0);
    // The threads use raw validator pointers and references to locals, so all must end before the
    // deletes.
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    delete shared;
    delete other;
}

} // namespace
