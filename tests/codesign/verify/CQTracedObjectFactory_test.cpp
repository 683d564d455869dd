/*
 * Checks a factory that writes a log record before and after it creates an object and otherwise
 * passes the request on. A capturing logger keeps the records, so the tests can compare level,
 * file id, line and texts with fixed values. Objects come from a built-in component or from a
 * small ELF module, which loads only when signature verification is switched off. The last test
 * follows the reference counts when a held factory is replaced.
 */
#include "base/components/OwnModuleFolder.h"
#include "base/log/OrnLog.h"
#include "codesign/QSignatureErrorCode.h"
#include "codesign/verify/CQTracedObjectFactory.h"
#include "platform/framework/log/OrnLogComponent.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "tests/codesign/CodesignTestSupport.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using codesigntest::CodesignTest;

constexpr char16_t kFileId[] = u"C55D3604-76B2-4B96-BEFA-B4ED6A4AC698";

// Sets the module folder for the process and builds an ELF module whose creation function returns
// the mark 0x5150.
class TracedObjectFactoryTest : public CodesignTest {
protected:
    void SetUp() override
    {
        // The base has to be set up first, because Sh works in the folder that it prepares.
        // TearDown goes through the steps in the opposite order.
        CodesignTest::SetUp();
        SetOwnModuleFolderForTesting(u"C:\\Program Files\\Orn\\module");
        Sh("printf '#include <stdint.h>\\nint32_t OrnCreateComponent(const void* id, void** o) "
           "{ (void)id; *o = (void*)0x5150; return 0; }\\n' > elf.c\n"
           "gcc -shared -fPIC -o elfmod.so elf.c");
    }
    void TearDown() override
    {
        SetOwnModuleFolderForTesting(u"");
        CodesignTest::TearDown();
    }

    static std::int32_t ResultOf(const CapturingLogger::Record& r)
    {
        // A missing item returns 0, which would look like success. The expectation above the
        // return makes sure such a record still fails the test.
        EXPECT_EQ(r.items.size(), 1u);
        return r.items.empty() ? 0 : r.items[0].i32;
    }
};

TEST_F(TracedObjectFactoryTest, VerboseRecordsSurroundEachCreation)
{
    CapturingLogger logger(kOrnLogLevelVerbose);
    CQTracedObjectFactory* factory = nullptr;
    ASSERT_EQ(CreateTracedObjectFactory(&factory, &logger), 0);
    const ComponentDescriptor log{u"Framework", u"1", u"ornloga", &kIidOrnLogComponent};
    void* object = nullptr;
    ASSERT_EQ(factory->CreateObject(log, &object), 0);
    ASSERT_NE(object, nullptr);
    // The caller owns the reference it received. The cast is needed because creation hands out an
    // untyped pointer.
    static_cast<IOrnLogComponent*>(object)->Release();

    // An ELF module file is refused by the signature check.
    const OrnGuid other = OrnGuidFromText("01234567-89AB-CDEF-0123-456789ABCDEF");
    const ComponentDescriptor fromFile{u"Framework", u"1", u"elfmod", &other};
    object = nullptr;
    EXPECT_EQ(factory->CreateObjectInFolder(fromFile, u"C:\\sig", &object), qsig::UnsupportedType);
    EXPECT_EQ(object, nullptr);

    const auto records = logger.Records();
    // Two creations with two records each: the even entries name what is requested, the odd ones
    // carry the result as their only item. The refused creation gets its closing record as well.
    ASSERT_EQ(records.size(), 4u);
    for (const auto& r : records) {
        EXPECT_EQ(r.level, kOrnLogLevelVerbose);
        EXPECT_EQ(r.fileId, kFileId);
    }
    EXPECT_EQ(records[0].line, 27);
    EXPECT_EQ(records[0].texts, (std::vector<std::u16string>{u"Framework", u"1", u"ornloga"}));
    EXPECT_EQ(records[1].line, 29);
    EXPECT_EQ(ResultOf(records[1]), 0);
    EXPECT_EQ(records[2].line, 36);
    // Creation in a folder adds the folder as a fourth text, while the plain creation above has
    // three.
    EXPECT_EQ(records[2].texts, (std::vector<std::u16string>{u"Framework", u"1", u"elfmod", u"C:\\sig"}));
    EXPECT_EQ(records[3].line, 38);
    EXPECT_EQ(ResultOf(records[3]), qsig::UnsupportedType);
    EXPECT_EQ(factory->Release(), 0);
}

TEST_F(TracedObjectFactoryTest, QuietLoggerStillForwardsAndTheSwitchLetsModulesLoad)
{
    // Info lets warnings through but not verbose records, so the trace falls away while the
    // verifier's warning remains.
    CapturingLogger logger(kOrnLogLevelInfo);
    CQTracedObjectFactory* factory = nullptr;
    ASSERT_EQ(CreateTracedObjectFactory(&factory, &logger), 0);
    {
        OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(key.OpenOrCreateKey(u"SOFTWARE\\Orn"), 0);
        ASSERT_EQ(key.SetDWordValue(0, u"FactorySignatureVerification", false), 0);
    }
    const OrnGuid other = OrnGuidFromText("01234567-89AB-CDEF-0123-456789ABCDEF");
    const ComponentDescriptor fromFile{u"Framework", u"1", u"elfmod", &other};
    void* object = nullptr;
    EXPECT_EQ(factory->CreateObjectInFolder(fromFile, u"C:\\sig", &object), 0);
    EXPECT_EQ(object, reinterpret_cast<void*>(0x5150));
    // Only the verifier's warning about the switch, no trace records.
    const auto records = logger.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, kOrnLogLevelWarning);
    // The factory view forwards to the same context without records.
    object = nullptr;
    EXPECT_EQ(factory->GetServiceInterface()->CreateByName(fromFile, u"C:\\sig", &object), 0);
    EXPECT_EQ(object, reinterpret_cast<void*>(0x5150));
    // Creation through the view adds exactly one record to the earlier one. It is the verifier's
    // warning again, since the switch is looked at for each creation.
    EXPECT_EQ(logger.Records().size(), 2u);
    EXPECT_EQ(factory->Release(), 0);
}

TEST_F(TracedObjectFactoryTest, CreationReplacesAndReleasesADifferentHeldFactory)
{
    CQTracedObjectFactory* held = nullptr;
    ASSERT_EQ(CreateTracedObjectFactory(&held, nullptr), 0);
    CQTracedObjectFactory* first = held;
    // Two references now: the one behind "held" and one for this test. The extra one also keeps
    // the first object alive, so the new factory cannot be placed at the same address and the
    // comparison below means something.
    EXPECT_EQ(first->AddRef(), 2);
    // "held" goes in non-null. The call stores the new factory there and gives back the reference
    // the variable had held.
    ASSERT_EQ(CreateTracedObjectFactory(&held, nullptr), 0);
    EXPECT_NE(held, first);
    // The out pointer's reference was given back: ours is the last.
    EXPECT_EQ(first->Release(), 0);
    EXPECT_EQ(held->Release(), 0);
}

} // namespace
