/*
 * Checks the questions a reader answers from the document store: link state, setup state,
 * application names and ids, licence facts and device records. The tests write path lines into the
 * store through the fixture's operations, then ask a reader built over the same store. Because the
 * reader is created before the data, the answers must follow the store as it changes. Much of the
 * checking concerns absent or malformed values, where a query may skip an entry, report
 * ValueNotFound or report BadData.
 */
#include "storage/CQDataTreeReader.h"

#include <gtest/gtest.h>

#include "base/strings/OrnWideStringOutput.h"
#include "storage/StorageCodes.h"
#include "tests/storage/StorageOperationsFixture.h"

namespace {

// The installer's setup node as a full path. kLic below is relative and has to be put after an
// application's path.
const std::string kS = "qev/devices/local/apps/installer/components/components/setup/setup/static_data/static_data";
const std::string kLic = "components/components/license/license/static_data/static_data";

// Lets unique_ptr give the reader up through Release instead of delete.
struct ReaderReleaser {
    void operator()(CQDataTreeReader* r) const { r->Release(); }
};

class DataTreeReaderTest : public StorageOperationsTest {
protected:
    void Apply(const std::vector<std::string>& lines)
    {
        CQDataNode result;
        ASSERT_EQ(ops.Insert(TreeOf(lines), result, 0, false), rc::Ok);
    }
    // Being a member of the derived fixture, the reader is released before the members of the base
    // fixture are destroyed.
    std::unique_ptr<CQDataTreeReader, ReaderReleaser> reader{new CQDataTreeReader(&store)};
};

// Runs a query that writes to a string output and returns the text, with the result code going out
// through the pointer. The text comes back on failure as well, so a test can check both: an absent
// setup application gives an empty string and ValueNotFound.
std::u16string Text(const std::function<OrnCode(IOrnString&)>& query, OrnCode* code)
{
    OrnWideString value;
    OrnWideStringOutput out(value);
    *code = query(out);
    return std::u16string(value.Data(), value.Length());
}

TEST_F(DataTreeReaderTest, DefaultDocumentReadsAsFresh)
{
    // Both flags start as true, so the false values below can only have been written by the call.
    bool admin = true;
    bool linked = true;
    ASSERT_EQ(reader->GetLinkState(admin, linked), rc::Ok);
    EXPECT_FALSE(admin);
    EXPECT_FALSE(linked);
    EXPECT_FALSE(reader->IsSetupActive());
    EXPECT_FALSE(reader->IsSetupActiveOutsideFramework());
    CQDeviceRecordVector records;
    EXPECT_EQ(reader->GetDeviceRecords(records), rc::Ok);
    EXPECT_TRUE(records.empty());
    U16StringVector ids;
    EXPECT_EQ(reader->GetLocalAppIds(ids), rc::Ok);
    EXPECT_TRUE(ids.empty());
    OrnCode code = rc::Ok;
    Text([&](IOrnString& o) { return reader->GetLicType(OrnStringRefBase<char16_t>::FromCString(u"x"), o); }, &code);
    EXPECT_EQ(code, storagerc::ValueNotFound);
    EXPECT_EQ(Text([&](IOrnString& o) { return reader->GetSetupApplicationId(o); }, &code), u"");
    EXPECT_EQ(code, storagerc::ValueNotFound);
}

TEST_F(DataTreeReaderTest, LinkStateNeedsLinkedBeforeAdmin)
{
    Apply({"qev/devices/local/local_data/local_data/admin/true"});
    bool admin = true;
    bool linked = true;
    // admin "true" without linked: both false.
    CQDataNode select;
    ASSERT_EQ(ops.Select(Tree({"qev/devices/local/local_data/local_data/linked"}), select), rc::Ok);
    CQDataNode result;
    ASSERT_EQ(ops.Insert(select, result, 0, false), rc::Ok);
    ASSERT_EQ(reader->GetLinkState(admin, linked), rc::Ok);
    EXPECT_FALSE(admin);
    EXPECT_FALSE(linked);
    // The admin value stored at the start was held back until now; adding linked is enough to make
    // both flags true.
    Apply({"qev/devices/local/local_data/local_data/linked/true"});
    ASSERT_EQ(reader->GetLinkState(admin, linked), rc::Ok);
    EXPECT_TRUE(admin);
    EXPECT_TRUE(linked);
}

TEST_F(DataTreeReaderTest, SetupStateQuestions)
{
    struct Case {
        const char* name;
        std::vector<std::string> setup; // below S, applied to the installer
        bool active;
        bool outside;
        bool aboveThree;
        bool four;
    };
    // Among these cases only states 4 and 5 make the setup inactive; a missing or unreadable state
    // still counts as active. The outside question is stricter: it is false for a missing state,
    // for "abc" and for fmwIntegrated "true". State 9 shows that being above three does not by
    // itself end a setup.
    const std::vector<Case> cases = {
        {"installer without setup state", {"qev/devices/local/apps/installer/id/installer"}, true, false, false, false},
        {"state 9", {kS + "/state/9"}, true, true, true, false},
        {"state 4", {kS + "/state/4"}, false, false, true, true},
        {"state 5", {kS + "/state/5"}, false, false, true, false},
        {"state 2", {kS + "/state/2"}, true, true, false, false},
        {"state abc", {kS + "/state/abc"}, true, false, false, false},
        {"state not a scalar", {kS + "/state/1", kS + "/state/2"}, true, true, false, false},
        {"framework-integrated", {kS + "/state/2", kS + "/fmwIntegrated/true"}, true, false, false, false},
        {"not framework-integrated", {kS + "/state/2", kS + "/fmwIntegrated/false"}, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset document, otherwise fmwIntegrated or a state from an
        // earlier case would affect the next one.
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        // Size alone would also match the fmwIntegrated cases, which have two lines as well; their
        // first line ends in /state/2, so the search for /state/1 picks out only the two-value
        // case.
        if (c.setup.size() == 2 && c.setup[0].find("/state/1") != std::string::npos) {
            // Two values under state: built as one Set so that neither
            // replaces the other.
            Apply({kS + "/state 0 1", c.setup[0], c.setup[1]});
        } else {
            Apply(c.setup);
        }
        EXPECT_EQ(reader->IsSetupActive(), c.active);
        EXPECT_EQ(reader->IsSetupActiveOutsideFramework(), c.outside);
        EXPECT_EQ(reader->IsSetupStateAboveThree(), c.aboveThree);
        EXPECT_EQ(reader->IsSetupStateFour(), c.four);
    }
}

TEST_F(DataTreeReaderTest, ApplicationsNamesAndLicenceFacts)
{
    Apply({"qev/devices/local/apps/a/id/a", "qev/devices/local/apps/b/local_data/local_data/appName/Bee",
           "qev/devices/local/apps/b/" + kLic + "/licType/trial",
           "qev/devices/local/apps/b/" + kLic + "/daysToExpire/12",
           "qev/devices/local/apps/b/" + kLic + "/licTypeChangeTime/t1",
           kS + "/applicationId/b"});
    // The entry already present shows that names are appended. Application a has no appName and
    // "missing" does not exist; both are skipped and the call still succeeds.
    U16StringVector names{u"kept"};
    ASSERT_EQ(reader->GetAppNames(names, {u"a", u"b", u"missing"}), rc::Ok);
    EXPECT_EQ(names, (U16StringVector{u"kept", u"Bee"}));
    U16StringVector ids;
    ASSERT_EQ(reader->GetLocalAppIds(ids), rc::Ok);
    // The installer is listed too, since the applicationId line above created its node.
    EXPECT_EQ(ids, (U16StringVector{u"a", u"b", u"installer"}));

    const auto b = OrnStringRefBase<char16_t>::FromCString(u"b");
    const auto a = OrnStringRefBase<char16_t>::FromCString(u"a");
    OrnCode code = rc::Ok;
    EXPECT_EQ(Text([&](IOrnString& o) { return reader->GetLicType(b, o); }, &code), u"trial");
    EXPECT_EQ(code, rc::Ok);
    EXPECT_EQ(Text([&](IOrnString& o) { return reader->GetDaysToExpire(b, o); }, &code), u"12");
    EXPECT_EQ(Text([&](IOrnString& o) { return reader->GetLicTypeChangeTime(b, o); }, &code), u"t1");
    // Application a exists but has no licence data, which gives ValueNotFound, the same code as
    // for an unknown application.
    Text([&](IOrnString& o) { return reader->GetLicType(a, o); }, &code);
    EXPECT_EQ(code, storagerc::ValueNotFound);
    EXPECT_EQ(Text([&](IOrnString& o) { return reader->GetSetupApplicationId(o); }, &code), u"b");

    // GetAppData adds to the node it is given: the stale child survives beside the application's
    // components and local_data.
    CQDataNode data = Tree({"stale/x"});
    ASSERT_EQ(reader->GetAppData(b, data), rc::Ok);
    EXPECT_TRUE(data.children.count(u"stale") == 1);
    EXPECT_TRUE(data.children.count(u"components") == 1);
    EXPECT_TRUE(data.children.count(u"local_data") == 1);
    EXPECT_EQ(reader->GetAppData(OrnStringRefBase<char16_t>::FromCString(u"zz"), data), storagerc::ValueNotFound);

    // A licence fact that is no scalar.
    Apply({"qev/devices/local/apps/c/" + kLic + "/licType 0 1", "qev/devices/local/apps/c/" + kLic + "/licType/x",
           "qev/devices/local/apps/c/" + kLic + "/licType/y"});
    Text([&](IOrnString& o) { return reader->GetLicType(OrnStringRefBase<char16_t>::FromCString(u"c"), o); },
         &code);
    // A licence type that is present but holds two values is BadData, kept apart from the
    // ValueNotFound of an absent one.
    EXPECT_EQ(code, rc::BadData);
}

TEST_F(DataTreeReaderTest, DeviceRecordsNeedPlatformAndState)
{
    Apply({"qev/devices/d1/cloud_data/cloud_data/platform/win", "qev/devices/d1/cloud_data/cloud_data/state/active",
           "qev/devices/local/cloud_data/cloud_data/platform/mac",
           "qev/devices/local/cloud_data/cloud_data/state/accepted", "qev/devices/d0/id/d0"});
    CQDeviceRecordVector records;
    ASSERT_EQ(reader->GetDeviceRecords(records), rc::Ok);
    // d0 has only an id and no cloud data, so it is passed over without an error. That leaves d1
    // and then local, in that order.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].platform, u"win");
    EXPECT_EQ(records[0].state, u"active");
    EXPECT_EQ(records[1].platform, u"mac");
    // A device with cloud data but no platform spoils the list.
    Apply({"qev/devices/d2/cloud_data/cloud_data/state/active"});
    records.clear();
    // Missing cloud data leaves a device out, but cloud data with a state and no platform fails
    // the whole call, even though d1 and local are still complete.
    EXPECT_EQ(reader->GetDeviceRecords(records), rc::BadData);
}

// Construction without a store still yields an object: the error shows in ConstructionStatus, and
// the reader has to be released like any other.
TEST(CQDataTreeReader, NeedsADocumentStore)
{
    CQDataTreeReader* reader = new CQDataTreeReader(nullptr);
    EXPECT_EQ(reader->ConstructionStatus(), rc::BadArgument);
    reader->Release();
}

} // namespace
