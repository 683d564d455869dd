/*
 * Tests the text and 32-bit number values of the base module, in its default store and in named
 * ones, against a real SQLite file under a temporary machine root. The fixture redirects the root,
 * then creates the module and takes its default value store; named stores come from a store
 * manager that the module hands out. Tests compare what the interfaces answer with what the
 * sqlite3 tool reads or writes in the same file, which also lets the tool play the part of another
 * process. Covered are persistence, file modes, limits, caching, enumeration and change
 * notifications.
 */
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"
#include "tests/common/ToolRunner.h"
#include "tests/platform/FwTestTools.h"
#include "tests/platform/OrnBaseTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using ornbasetest::Ref;
using ornbasetest::TextOut;

class OrnBaseValueStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the module is created, so that the module and DbFile mean the same
        // file.
        machine::SetMachineRootForTesting(m_root.Path());
        ASSERT_EQ(ornbasetest::CreateModule(m_module.Out()), fwrc::Ok);
        ASSERT_EQ(m_module->GetValueStore(m_values.Out()), fwrc::Ok);
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    std::string DbFile() const { return m_root.Path() + "/framework/ravoredurer/stores.db"; }

    // What the sqlite3 tool prints for a query on the store file.
    std::string Sql(const std::string& query) const
    {
        const std::string script = m_root.Path() + "/query.sql";
        fwtest::WriteFile(script, query + ";\n");
        std::string out;
        // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
        // function that returns a string.
        EXPECT_EQ(fwtest::Run("sqlite3 " + fwtest::Quote(DbFile()) + " < " + fwtest::Quote(script), &out), 0);
        // Removed at once, because one test walks the whole root folder and accepts only the
        // store's own names there.
        std::filesystem::remove(script);
        return out;
    }

    // Opens a named store through a manager that lives only for this call. The store stays in use
    // after the manager is released, so callers depend on a store not needing its manager. On
    // failure the store reference is left empty or as it was.
    FwCode OpenStore(std::u16string_view name, std::uint32_t mode, Ref<IOrnBaseValueStore>& store)
    {
        Ref<IOrnBaseStoreManager> manager;
        const FwCode rc = m_module->RequestStoreManager({manager.OutVoid(), 1});
        if (OrnFailed(rc)) {
            return rc;
        }
        return manager->OpenStore(name, mode, store.Out());
    }

    // Collects the names in the order the enumerator gives them. Reset comes before the first Next
    // because it takes the snapshot that Next walks through.
    std::vector<std::u16string> Names(IOrnBaseValueStore* store)
    {
        Ref<IOrnBaseNameEnumerator> names;
        EXPECT_EQ(store->CreateNameEnumerator(names.Out()), fwrc::Ok);
        EXPECT_EQ(names->Reset(), fwrc::Ok);
        std::vector<std::u16string> out;
        TextOut name;
        FwCode rc;
        while ((rc = names->Next(&name)) == fwrc::Ok) {
            out.push_back(name.text);
        }
        // The loop stops at any code other than Ok; this tells the regular end from an error
        // halfway.
        EXPECT_EQ(rc, fwrc::EndOfEnumeration);
        return out;
    }

    // Declared first and so destroyed last: the store and the module are released before the
    // folder object goes.
    TempDir m_root;
    Ref<IOrnBaseModule> m_module;
    Ref<IOrnBaseValueStore> m_values;
};

TEST_F(OrnBaseValueStoreTest, EveryInterfaceIdCreatesTheModule)
{
    for (const OrnGuid& iid : {kIidOrnBaseModule, kIidOrnBaseModule08, kIidOrnBaseModule0A, kIidOrnBaseModule0E,
                               kIidOrnBaseModule11}) {
        Ref<IOrnBaseModule> module;
        ASSERT_EQ(ornbasetest::CreateModule(module.Out(), iid), fwrc::Ok);
        Ref<IOrnBaseValueStore> store;
        ASSERT_EQ(module->GetValueStore(store.Out()), fwrc::Ok);
        // Every module object sees the one value store.
        EXPECT_EQ(store->SetValue(u"shared", u"yes"), fwrc::Ok);
        TextOut value;
        EXPECT_EQ(m_values->GetValue(u"shared", &value), fwrc::Ok);
        EXPECT_EQ(value.text, u"yes");
    }
    Ref<IOrnBaseModule> other;
    const OrnGuid unknown = OrnGuidFromText("D8B71123-2033-754F-B458-E93300000099");
    // Only the sign is checked: any failure code will do for an id that names no interface.
    EXPECT_LT(ornbasetest::CreateModule(other.Out(), unknown), 0);
}

TEST_F(OrnBaseValueStoreTest, ValuesRoundTripAndAbsenceReadsAsNoSuchValue)
{
    TextOut value;
    // A marker text, to show that a failed read does not clear or overwrite the caller's string.
    value.text = u"untouched";
    EXPECT_EQ(m_values->GetValue(u"interval", &value), fwrc::NoSuchValue);
    EXPECT_EQ(value.text, u"untouched");
    EXPECT_EQ(m_values->DeleteValue(u"interval"), fwrc::NoSuchValue);

    ASSERT_EQ(m_values->SetValue(u"interval", u"30"), fwrc::Ok);
    // Writing an existing name replaces its value, so the read below expects 45 and not 30.
    ASSERT_EQ(m_values->SetValue(u"interval", u"45"), fwrc::Ok);
    ASSERT_EQ(m_values->SetValue(u"empty", u""), fwrc::Ok);
    // U+1F600 takes two UTF-16 units but four bytes in UTF-8. The query at the end of the test
    // looks for those bytes, f0 9f 98 80, to show that the file holds proper UTF-8.
    ASSERT_EQ(m_values->SetValue(u"caf\u00e9 \U0001F600", u"\u00e4\u20ac\U0001F600"), fwrc::Ok);
    EXPECT_EQ(m_values->GetValue(u"interval", &value), fwrc::Ok);
    EXPECT_EQ(value.text, u"45");
    EXPECT_EQ(m_values->GetValue(u"empty", &value), fwrc::Ok);
    EXPECT_EQ(value.text, u"");
    EXPECT_EQ(m_values->GetValue(u"caf\u00e9 \U0001F600", &value), fwrc::Ok);
    EXPECT_EQ(value.text, u"\u00e4\u20ac\U0001F600");
    EXPECT_EQ(m_values->GetValue(u"Interval", &value), fwrc::NoSuchValue) << "names keep their case";

    ASSERT_EQ(m_values->DeleteValue(u"interval"), fwrc::Ok);
    EXPECT_EQ(m_values->GetValue(u"interval", &value), fwrc::NoSuchValue);

    // The values outlive every object: a fresh module after all are gone.
    m_values.Reset();
    // The value store was released just before, so neither of the fixture's references keeps the
    // old objects alive when the new module is made.
    m_module.Reset();
    ASSERT_EQ(ornbasetest::CreateModule(m_module.Out()), fwrc::Ok);
    ASSERT_EQ(m_module->GetValueStore(m_values.Out()), fwrc::Ok);
    EXPECT_EQ(m_values->GetValue(u"empty", &value), fwrc::Ok);
    EXPECT_EQ(Sql("SELECT value FROM vals WHERE store = '' AND name = 'caf\xc3\xa9 \xf0\x9f\x98\x80'"),
              "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\n");
}

// The stores are the service's alone: the store file and the write-ahead
// log and its index beside it 0600, their folders 0700; another local user
// reads none of them.
TEST_F(OrnBaseValueStoreTest, TheStoreFileIsPrivate)
{
    // A write comes first so that the log and its index exist when their modes are read. SQLite
    // normally deletes both when the last connection closes, so the fixture's module has to stay
    // open as well.
    ASSERT_EQ(m_values->SetValue(u"a", u"b"), fwrc::Ok);
    struct stat st {};
    const std::string files[] = {DbFile(), DbFile() + "-wal", DbFile() + "-shm"};
    for (const std::string& file : files) {
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        // The mask keeps the permission bits and drops the file type, which st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    for (const char* folder : {"/framework", "/framework/ravoredurer"}) {
        ASSERT_EQ(stat((m_root.Path() + folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // The mode checks above have already run for every user; only the actual read attempt needs
    // root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can read as another user";
    }
    // Only the stores' own modes stand in the way.
    ASSERT_EQ(chmod(m_root.Path().c_str(), 0755), 0);
    for (const std::string& file : files) {
        EXPECT_NE(ReadAsOtherUser(file).exitCode, 0) << file;
    }
}

TEST_F(OrnBaseValueStoreTest, NamedStoresOpenByModeAndKeepTheirValuesApart)
{
    Ref<IOrnBaseValueStore> state;
    // Opening an existing store must not create it. The same name therefore fails here, is created
    // by kOpenAlways, and is then found by kOpenExisting.
    EXPECT_EQ(OpenStore(u"qev/ocm/state", ornbase::kOpenExisting, state), fwrc::NoSuchItem);
    ASSERT_EQ(OpenStore(u"qev/ocm/state", ornbase::kOpenAlways, state), fwrc::Ok);
    Ref<IOrnBaseValueStore> again;
    ASSERT_EQ(OpenStore(u"qev/ocm/state", ornbase::kOpenExisting, again), fwrc::Ok);
    Ref<IOrnBaseValueStore> news;
    ASSERT_EQ(OpenStore(u"qev_news", ornbase::kOpenAlways, news), fwrc::Ok);

    ASSERT_EQ(state->SetValue(u"c1\\show_count", u"2"), fwrc::Ok);
    TextOut value;
    // Both objects were opened under one name and share its values, while the other named store
    // and the default store must not see them.
    EXPECT_EQ(again->GetValue(u"c1\\show_count", &value), fwrc::Ok);
    EXPECT_EQ(value.text, u"2");
    EXPECT_EQ(news->GetValue(u"c1\\show_count", &value), fwrc::NoSuchValue);
    EXPECT_EQ(m_values->GetValue(u"c1\\show_count", &value), fwrc::NoSuchValue);
    // A single row shows that the name is kept as written, with the slashes of the store and the
    // backslash of the value name intact.
    EXPECT_EQ(Sql("SELECT store, name, value FROM vals"), "qev/ocm/state|c1\\show_count|2\n");

    struct {
        std::u16string_view name;
        std::uint32_t mode;
        FwCode expected;
    } const refused[] = {
        {u"", ornbase::kOpenAlways, fwrc::BadArgument},
        {u"x", 0, fwrc::BadArgument},
        {u"x", 3, fwrc::BadArgument},
        {u"bad\xD800", ornbase::kOpenAlways, fwrc::BadArgument},
    };
    // Each case gets a fresh reference, so the null check speaks for that call alone.
    for (const auto& c : refused) {
        Ref<IOrnBaseValueStore> store;
        EXPECT_EQ(OpenStore(c.name, c.mode, store), c.expected) << c.mode;
        EXPECT_EQ(store.Get(), nullptr);
    }
    Ref<IOrnBaseStoreManager> manager;
    // OpenStore asks with 1 and succeeds; 2 is refused and leaves the caller's pointer null.
    EXPECT_EQ(m_module->RequestStoreManager({manager.OutVoid(), 2}), fwrc::NotSupported);
    EXPECT_EQ(manager.Get(), nullptr);
}

// Statements are kept prepared between calls; every read must still end its
// transaction, or another process could not write until the next call.
TEST_F(OrnBaseValueStoreTest, ReadsLeaveTheFileFreeForOtherWritersAndSeeTheirValues)
{
    // Sets up one text, one number and one setting, all with the value 1, so that each kind of
    // read below has a row to find.
    Ref<IOrnBaseValueStore> state;
    ASSERT_EQ(OpenStore(u"qev/ocm/state", ornbase::kOpenAlways, state), fwrc::Ok);
    ASSERT_EQ(state->SetValue(u"c1", u"1"), fwrc::Ok);
    ASSERT_EQ(m_values->SetDword(u"n", 1), fwrc::Ok);
    Ref<IOrnBaseSettingsStore> settings;
    ASSERT_EQ(m_module->QueryService(kOrnBaseServiceSettings, settings.OutVoid()), fwrc::Ok);
    Ref<IOrnBaseSettingsSection> section;
    ASSERT_EQ(settings->OpenSection(u"s", ornbase::kOpenAlways, section.Out()), fwrc::Ok);
    ASSERT_EQ(section->SetNumber(u"k", 1), fwrc::Ok);

    // Round 2 reads the 1s written above and then has the tool write 2s; round 3 must read those
    // 2s before the tool writes 3s. The second round therefore proves both that the tool could
    // write and that its values are seen.
    for (int round = 2; round <= 3; ++round) {
        // Each of these stops at a found row.
        Ref<IOrnBaseValueStore> again;
        ASSERT_EQ(OpenStore(u"qev/ocm/state", ornbase::kOpenExisting, again), fwrc::Ok);
        Ref<IOrnBaseSettingsSection> sectionAgain;
        ASSERT_EQ(settings->OpenSection(u"s", ornbase::kOpenExisting, sectionAgain.Out()), fwrc::Ok);
        TextOut text;
        ASSERT_EQ(state->GetValue(u"c1", &text), fwrc::Ok);
        std::uint32_t number = 0;
        ASSERT_EQ(m_values->GetDword(u"n", &number), fwrc::Ok);
        std::int64_t setting = 0;
        ASSERT_EQ(section->GetNumber(u"k", &setting), fwrc::Ok);
        EXPECT_EQ(text.text, round == 2 ? u"1" : u"2");
        EXPECT_EQ(number, round == 2 ? 1u : 2u);
        EXPECT_EQ(setting, round == 2 ? 1 : 2);

        // No busy timeout: a file still locked by a read fails at once.
        const std::string r = std::to_string(round);
        // The text is written with quotes and the number without, so each row keeps its type.
        // changes() counts the rows of the last UPDATE, and settings holds one row, hence the 1.
        // The objects opened in this round are still alive here, so merely holding them must not
        // lock the file.
        EXPECT_EQ(Sql("UPDATE vals SET value = '" + r + "' WHERE name = 'c1'; UPDATE vals SET value = " + r +
                      " WHERE name = 'n'; UPDATE settings SET value = " + r + "; SELECT changes()"),
                  "1\n");
    }
}

// Reads are answered from a cache while nobody has committed: each commit
// of another process (the sqlite3 tool) right before a read must show in
// it, whether it adds, changes (to a text of the same length), removes or
// retypes a value, after a read of the same value was just cached, and
// also after the log was checkpointed and restarted in between. A second
// store object of the same store sees the first one's writes at once.
TEST_F(OrnBaseValueStoreTest, CachedReadsSeeEveryCommitOfOtherProcessesAndObjects)
{
    Ref<IOrnBaseValueStore> state;
    ASSERT_EQ(OpenStore(u"qev/ocm/state", ornbase::kOpenAlways, state), fwrc::Ok);
    // Turns each outcome into one text, so that a table can expect it: the value itself, <absent>
    // for a missing name, or <other> for any further code, such as the one for a value of another
    // type.
    const auto read = [&](std::u16string_view name) {
        TextOut text;
        const FwCode rc = state->GetValue(name, &text);
        return rc == fwrc::Ok ? text.text : u"<" + std::u16string(rc == fwrc::NoSuchValue ? u"absent" : u"other") + u">";
    };
    const std::string where = " WHERE store = 'qev/ocm/state' AND name = 'a'";
    // The steps run in order, and each builds on the row the one before it left: one, two, six,
    // gone, ten, then the number 7. The texts all have three letters, so a cache that compared
    // only lengths would give itself away.
    struct {
        const char* what;
        std::string sql;
        std::u16string expected;
    } const steps[] = {
        {"added", "INSERT INTO vals VALUES('qev/ocm/state', 'a', 1, 'one')", u"one"},
        {"same length", "UPDATE vals SET value = 'two'" + where, u"two"},
        {"after a restarted log", "PRAGMA wal_checkpoint(TRUNCATE); UPDATE vals SET value = 'six'" + where, u"six"},
        {"removed", "DELETE FROM vals" + where, u"<absent>"},
        {"added again", "INSERT INTO vals VALUES('qev/ocm/state', 'a', 1, 'ten')", u"ten"},
        {"a number now", "UPDATE vals SET type = 4, value = 7" + where, u"<other>"},
        {"another value only", "INSERT INTO vals VALUES('qev/ocm/state', 'b', 1, 'x')", u"<other>"},
    };
    // Read twice so that the absence itself may be cached before the first step adds the row.
    EXPECT_EQ(read(u"a"), u"<absent>");
    EXPECT_EQ(read(u"a"), u"<absent>");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The checkpoint prints a line of its own first.
        const std::string out = Sql(step.sql + "; SELECT 'done'");
        // Only the last five characters are compared, as "done\n" is five long; the size test
        // before it keeps the offset from wrapping below zero. Seeing the word shows that the
        // statements before it were run through.
        ASSERT_TRUE(out.size() >= 5 && out.compare(out.size() - 5, 5, "done\n") == 0) << out;
        // The first read must notice the commit. The second may come from the cache and leaves a
        // freshly cached answer for the next step to outdate.
        EXPECT_EQ(read(u"a"), step.expected);
        EXPECT_EQ(read(u"a"), step.expected);
    }
    std::uint32_t number = 0;
    // The failed text reads were about the type, not the row: as a number the value is there, and
    // it is the 7 the tool wrote.
    EXPECT_EQ(state->GetDword(u"a", &number), fwrc::Ok);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(read(u"b"), u"x");

    Ref<IOrnBaseValueStore> second;
    ASSERT_EQ(OpenStore(u"qev/ocm/state", ornbase::kOpenExisting, second), fwrc::Ok);
    // These writes come from this process through another store object, so the cache must not look
    // for outside commits alone. Again the lengths are equal and only the content differs.
    for (const std::u16string value : {u"p", u"q", u"r"}) {
        ASSERT_EQ(second->SetValue(u"b", value), fwrc::Ok);
        EXPECT_EQ(read(u"b"), value);
    }
    ASSERT_EQ(second->DeleteValue(u"b"), fwrc::Ok);
    EXPECT_EQ(read(u"b"), u"<absent>");
}

TEST_F(OrnBaseValueStoreTest, KeysAreBoundAsDataNeverAsSqlOrPaths)
{
    // Each of these would change a statement or lead to another path if it were pasted into SQL or
    // a file name. Bound as data, they are ordinary names.
    const std::u16string hostile[] = {
        u"x'); DROP TABLE vals; --",
        u"..\\..\\..\\etc\\passwd",
        u"../../stores.db",
        u"a\" OR 1=1 --",
    };
    Ref<IOrnBaseValueStore> named;
    ASSERT_EQ(OpenStore(u"'; DELETE FROM stores; --", ornbase::kOpenAlways, named), fwrc::Ok);
    for (const std::u16string& key : hostile) {
        // The key is also its own value, so one read checks that both the name and the text came
        // through unchanged.
        ASSERT_EQ(m_values->SetValue(key, key), fwrc::Ok);
        ASSERT_EQ(named->SetValue(key, u"n"), fwrc::Ok);
    }
    for (const std::u16string& key : hostile) {
        TextOut value;
        EXPECT_EQ(m_values->GetValue(key, &value), fwrc::Ok);
        EXPECT_EQ(value.text, key);
    }
    // Four keys give four rows; the rows of the named store are not counted.
    EXPECT_EQ(Sql("SELECT count(*) FROM vals WHERE store = ''"), "4\n");
    EXPECT_EQ(Sql("SELECT name FROM stores"), "'; DELETE FROM stores; --\n");
    // The doubled quote is SQL's way to write one quote inside a literal, needed here because the
    // tool's query is plain text.
    EXPECT_EQ(Sql("SELECT value FROM vals WHERE name = 'x''); DROP TABLE vals; --' AND store = ''"),
              "x'); DROP TABLE vals; --\n");
    // Nothing but the store file and its journal ever appears.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.Path())) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 tests for a prefix, which lets stores.db-wal and stores.db-shm
        // through as well.
        EXPECT_TRUE(name == "framework" || name == "ravoredurer" || name.rfind("stores.db", 0) == 0) << name;
    }
}

TEST_F(OrnBaseValueStoreTest, BadNamesAndValuesAreRefused)
{
    // One UTF-16 unit above the limit, while maxName has exactly the limit and must be accepted:
    // the bounds are inclusive.
    const std::u16string longName(ornbase::kMaxNameUnits + 1, u'n');
    const std::u16string longValue(ornbase::kMaxValueUnits + 1, u'v');
    const std::u16string maxName(ornbase::kMaxNameUnits, u'n');
    struct {
        std::u16string name;
        std::u16string value;
        FwCode expected;
    } const cases[] = {
        {u"", u"v", fwrc::BadArgument},
        {u"lone\xDC00", u"v", fwrc::BadArgument},
        {u"v", u"lone\xD800", fwrc::BadArgument},
        {longName, u"v", fwrc::LimitExceeded},
        {u"v", longValue, fwrc::LimitExceeded},
        {maxName, std::u16string(ornbase::kMaxValueUnits, u'v'), fwrc::Ok},
    };
    for (const auto& c : cases) {
        // Prints the sizes and not the texts, which can be as long as the limits allow.
        EXPECT_EQ(m_values->SetValue(c.name, c.value), c.expected) << c.name.size() << " " << c.value.size();
        TextOut value;
        // A refused write must leave nothing behind. The name v occurs only in refused cases, so
        // it has to stay absent throughout.
        EXPECT_EQ(m_values->GetValue(c.name, &value) == fwrc::Ok, c.expected == fwrc::Ok);
    }
    EXPECT_EQ(m_values->GetValue(u"x", nullptr), fwrc::BadArgument);
    EXPECT_EQ(m_values->DeleteValue(u""), fwrc::BadArgument);
}

TEST_F(OrnBaseValueStoreTest, NumbersAreKeptAsIntegersAndTypesDoNotMix)
{
    std::uint32_t number = 7;
    EXPECT_EQ(m_values->GetDword(u"version_shown", &number), fwrc::NoSuchValue);
    EXPECT_EQ(number, 7u);
    // The last two numbers have the top bit set and would turn negative if they passed through a
    // signed 32-bit type on the way.
    for (std::uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        ASSERT_EQ(m_values->SetDword(u"version_shown", v), fwrc::Ok);
        ASSERT_EQ(m_values->GetDword(u"version_shown", &number), fwrc::Ok);
        EXPECT_EQ(number, v);
    }
    // The loop ended with 0xFFFFFFFF, which the file holds as the integer 4294967295 and not as
    // -1.
    EXPECT_EQ(Sql("SELECT typeof(value), value FROM vals WHERE name = 'version_shown'"), "integer|4294967295\n");

    TextOut text;
    EXPECT_EQ(m_values->GetValue(u"version_shown", &text), fwrc::BadData);
    // The text looks like a number, yet reading it as one is refused: values are not converted
    // between types.
    ASSERT_EQ(m_values->SetValue(u"label", u"12"), fwrc::Ok);
    EXPECT_EQ(m_values->GetDword(u"label", &number), fwrc::BadData);

    // A row that another writer left out of range is bad data, not a number.
    Sql("UPDATE vals SET value = 4294967296 WHERE name = 'version_shown'");
    // 4294967296 is one more than 0xFFFFFFFF. Cut down to 32 bits it would read as 0, which a
    // caller could not tell from a real value.
    EXPECT_EQ(m_values->GetDword(u"version_shown", &number), fwrc::BadData);
}

TEST_F(OrnBaseValueStoreTest, EnumerationListsEveryNameThenEnds)
{
    Ref<IOrnBaseValueStore> state;
    ASSERT_EQ(OpenStore(u"qev/ocm/state", ornbase::kOpenAlways, state), fwrc::Ok);
    EXPECT_TRUE(Names(state.Get()).empty());
    // Written out of order on purpose, so that the sorted result below cannot come from the order
    // of insertion.
    for (const char16_t* name : {u"c2\\show_time", u"c1\\show_count", u"c10\\show_count", u"c1"}) {
        ASSERT_EQ(state->SetValue(name, u"1"), fwrc::Ok);
    }
    ASSERT_EQ(m_values->SetValue(u"not in the named store", u"1"), fwrc::Ok);
    const std::vector<std::u16string> expected{u"c1", u"c10\\show_count", u"c1\\show_count", u"c2\\show_time"};
    EXPECT_EQ(Names(state.Get()), expected);

    // Next keeps answering the end; Reset takes a fresh snapshot.
    Ref<IOrnBaseNameEnumerator> names;
    ASSERT_EQ(state->CreateNameEnumerator(names.Out()), fwrc::Ok);
    ASSERT_EQ(names->Reset(), fwrc::Ok);
    TextOut name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(names->Next(&name), fwrc::Ok);
    }
    EXPECT_EQ(names->Next(&name), fwrc::EndOfEnumeration);
    EXPECT_EQ(names->Next(&name), fwrc::EndOfEnumeration);
    // With c1 deleted, a new snapshot starts at c10\show_count; the old one would still start at
    // c1.
    ASSERT_EQ(state->DeleteValue(u"c1"), fwrc::Ok);
    ASSERT_EQ(names->Reset(), fwrc::Ok);
    ASSERT_EQ(names->Next(&name), fwrc::Ok);
    EXPECT_EQ(name.text, u"c10\\show_count");
    // Two names are still left here, so the refusal is about the null output and not about the
    // end.
    EXPECT_EQ(names->Next(nullptr), fwrc::BadArgument);
}

TEST_F(OrnBaseValueStoreTest, SubscribersOfAStoreHearItsChangesOnly)
{
    // The sinks are declared before the subscriptions and so destroyed after them. No notification
    // can then reach a sink that is already gone.
    ornbasetest::CountingSink valuesSink;
    ornbasetest::CountingSink stateSink;
    Ref<IOrnBaseValueStore> state;
    ASSERT_EQ(OpenStore(u"qev/ocm/state", ornbase::kOpenAlways, state), fwrc::Ok);
    Ref<IFwRefCounted> valuesSub;
    Ref<IFwRefCounted> stateSub;
    ASSERT_EQ(m_values->Subscribe(&valuesSink, valuesSub.Out()), fwrc::Ok);
    ASSERT_EQ(state->Subscribe(&stateSink, stateSub.Out()), fwrc::Ok);
    // Out() releases the subscription held so far, even though the call is then refused. That is
    // why the next line subscribes again, and why the sink ends up with one live subscription and
    // counts each change once.
    EXPECT_EQ(m_values->Subscribe(nullptr, valuesSub.Out()), fwrc::BadArgument);
    ASSERT_EQ(m_values->Subscribe(&valuesSink, valuesSub.Out()), fwrc::Ok);

    // A change made through another module object reaches the subscriber.
    Ref<IOrnBaseModule> other;
    ASSERT_EQ(ornbasetest::CreateModule(other.Out()), fwrc::Ok);
    Ref<IOrnBaseValueStore> otherValues;
    ASSERT_EQ(other->GetValueStore(otherValues.Out()), fwrc::Ok);
    ASSERT_EQ(otherValues->SetValue(u"flag", u"1"), fwrc::Ok);
    // Each change is waited for before the next one is made, so every count can be tied to one
    // write.
    ASSERT_TRUE(valuesSink.WaitFor(1));
    ASSERT_EQ(state->SetValue(u"c\\show_count", u"1"), fwrc::Ok);
    ASSERT_TRUE(stateSink.WaitFor(1));
    ASSERT_EQ(otherValues->DeleteValue(u"flag"), fwrc::Ok);
    ASSERT_TRUE(valuesSink.WaitFor(2));
    // A failed write changes nothing and tells nobody; the state store's
    // next change arrives after it, so the values sink has had its chance.
    EXPECT_EQ(otherValues->DeleteValue(u"flag"), fwrc::NoSuchValue);
    ASSERT_EQ(state->SetValue(u"c\\show_count", u"2"), fwrc::Ok);
    ASSERT_TRUE(stateSink.WaitFor(2));
    // Two calls, for the set and the successful delete of flag. A third would mean that the failed
    // delete or a change in the state store had been reported here.
    EXPECT_EQ(valuesSink.Calls(), 2);
}

} // namespace
