/*
 * Checks how framework objects and components come into being: the single framework object and its
 * utilities, the search path and class table of a factory context, and the loader that sits on top
 * of them. Built-in components are created directly, while a component outside the class table
 * leads to a module file, which has to pass verification before it loads. The tests fix the module
 * folder to a known path first, because a new context takes its search path from it.
 */
#include "base/components/CQComponentLoader.h"
#include "base/components/CQVerifiedObjectFactory.h"
#include "base/components/ObjectFactoryContext.h"
#include "base/components/OrnFrameworkObject.h"
#include "base/components/OwnModuleFolder.h"
#include "platform/framework/log/OrnLogComponent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ComponentCreationTest : public ::testing::Test {
protected:
    void SetUp() override { SetOwnModuleFolderForTesting(u"C:\\Program Files\\Orn\\module"); }
    void TearDown() override { SetOwnModuleFolderForTesting(u""); }
};

TEST_F(ComponentCreationTest, FrameworkObjectIsCreatedOnceAndHandsOutItsUtilities)
{
    ASSERT_EQ(InitFrameworkObject(), rc::Ok);
    // Kept to compare addresses: the second initialisation must succeed and still leave this same
    // object in place.
    IOrnFrameworkObject* first = OrnFrameworkObject();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(InitFrameworkObject(), rc::Ok);
    EXPECT_EQ(OrnFrameworkObject(), first) << "a second call creates nothing";
    ASSERT_NE(OrnStringUtils(), nullptr);
    ASSERT_NE(OrnObjectCreator(), nullptr);
    std::u16string combined;
    EXPECT_EQ(OrnStringUtils()->CombinePaths(u"C:\\a", u"b", &combined), rc::Ok);
    EXPECT_EQ(combined, u"C:\\a\\b");

    // After the release both getters answer null, and a new initialisation must work again. The
    // test ends with the object created, not released.
    ReleaseFrameworkObject();
    EXPECT_EQ(OrnFrameworkObject(), nullptr);
    EXPECT_EQ(OrnStringUtils(), nullptr);
    ASSERT_EQ(InitFrameworkObject(), rc::Ok);
    EXPECT_NE(OrnStringUtils(), nullptr);
}

TEST_F(ComponentCreationTest, ContextSearchPathStartsAtTheModuleFolder)
{
    ObjectFactoryContext context;
    ASSERT_EQ(ObjectFactoryContext::Create(context, nullptr), rc::Ok);
    EXPECT_EQ(context.SearchPathForTesting(), u"C:\\Program Files\\Orn\\module");
    EXPECT_EQ(context.SetSearchPath(u""), rc::Ok);
    EXPECT_EQ(context.SetSearchPath(nullptr), rc::Ok);
    EXPECT_EQ(context.SearchPathForTesting(), u"C:\\Program Files\\Orn\\module") << "empty keeps the path";
    EXPECT_EQ(context.SetSearchPath(u"C:\\Other"), rc::Ok);
    EXPECT_EQ(context.SearchPathForTesting(), u"C:\\Other");

    // Unfixed, the folder is that of the module holding this code.
    SetOwnModuleFolderForTesting(u"");
    // The actual folder depends on where the test binary lies, so it is only required to be
    // non-empty and to equal the search path of a new context.
    std::u16string own;
    ASSERT_EQ(OwnModuleFolder(own), rc::Ok);
    EXPECT_FALSE(own.empty());
    ASSERT_EQ(ObjectFactoryContext::Create(context, nullptr), rc::Ok);
    EXPECT_EQ(context.SearchPathForTesting(), own);
}

TEST_F(ComponentCreationTest, CreateByClassIdMatchesAllSixteenBytes)
{
    ObjectFactoryContext context;
    ASSERT_EQ(ObjectFactoryContext::Create(context, nullptr), rc::Ok);
    std::size_t count = 0;
    const ObjectFactoryClassEntry* table = ObjectFactoryContext::ClassTable(&count);
    // The next line reads the first entry, so an empty table has to stop the test here.
    ASSERT_GT(count, 0u);
    OrnGuid nearly = table[0].classId;
    // Flips the lowest bit of the last byte. A comparison that left out that byte would still find
    // the entry and create an object.
    nearly.Data4[7] ^= 1;
    void* object = nullptr;
    EXPECT_EQ(context.CreateByClassId(nearly, &object), rc::BadArgument);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ComponentCreationTest, LoaderCreatesBuiltInsAndRefusesModuleFiles)
{
    CQComponentLoader* loader = nullptr;
    ASSERT_EQ(CreateComponentLoader(&loader), rc::Ok);
    const ComponentDescriptor log{u"Framework", u"1", u"ornloga", &kIidOrnLogComponent};
    void* object = nullptr;
    ASSERT_EQ(loader->CreateObject(log, &object), rc::Ok);
    // The caller owns a reference to the created object and has to give it back through the
    // component's own interface.
    static_cast<IOrnLogComponent*>(object)->Release();

    // A component that is no built-in would come from a module file, which
    // cannot be verified in this build: refused.
    const OrnGuid other = OrnGuidFromText("01234567-89AB-CDEF-0123-456789ABCDEF");
    const ComponentDescriptor fromFile{u"Framework", u"1", u"ornother", &other};
    object = nullptr;
    EXPECT_EQ(loader->CreateObject(fromFile, &object), rc::ModuleNotVerified);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(loader->GetFactory()->CreateObjectAlt(fromFile, &object), rc::ModuleNotVerified);
    EXPECT_EQ(loader->GetFactory()->CreateByName(fromFile, u"C:\\Program Files\\Orn", &object),
              rc::ModuleNotVerified);
    // The same descriptor with a relative folder gets a different code: the folder is refused as
    // an argument before verification decides the result.
    EXPECT_EQ(loader->GetFactory()->CreateByName(fromFile, u"relative", &object), rc::BadArgument);
    loader->Release();
}

// A verifying factory whose verifier answers with a chosen code.
class AnsweringFactory final : public CQVerifiedObjectFactory {
public:
    // Replaces the installed verifier's answer by the test's own. The output is cleared first, as
    // no file is handed out.
    FwCode VerifyModuleFile(const char16_t* modulePath, IQVerifiedModuleFile** file) override
    {
        *file = nullptr;
        asked.emplace_back(modulePath);
        return answer;
    }
    std::vector<std::u16string> asked;
    // A code chosen by the test, so that getting it back from a creation call shows that this
    // override was asked and its answer passed on unchanged.
    FwCode answer = OrnCodeFromHex(0xE0010123);
};

TEST_F(ComponentCreationTest, FactoryViewAsksItsOwnVerifierBeforeAModuleFileLoads)
{
    AnsweringFactory factory;
    // The factory is made directly here and not through the loader, so the test creates its
    // context itself before the first creation call.
    ASSERT_EQ(factory.CreateContext(), rc::Ok);
    // Calls go through the base interface, as a user of the factory would make them; the
    // overridden check must be reached from there too.
    IQObjectFactory& view = factory;
    const OrnGuid other = OrnGuidFromText("01234567-89AB-CDEF-0123-456789ABCDEF");
    const ComponentDescriptor fromFile{u"Framework", u"1", u"ornother", &other};
    void* object = nullptr;
    EXPECT_EQ(view.CreateByName(fromFile, u"C:\\Program Files\\Orn", &object), factory.answer);
    ASSERT_EQ(factory.asked.size(), 1u);
    EXPECT_NE(factory.asked[0].find(u"ornother"), std::u16string::npos)
        << "the module file is what is asked about";

    // Built-ins need no module file and no verifier.
    const ComponentDescriptor log{u"Framework", u"1", u"ornloga", &kIidOrnLogComponent};
    ASSERT_EQ(view.CreateObject(log, &object), rc::Ok);
    static_cast<IOrnLogComponent*>(object)->Release();
    // Still the one question from the module file: creating the built-in added none.
    EXPECT_EQ(factory.asked.size(), 1u);
}

} // namespace
