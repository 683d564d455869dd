/*
 * Keeps named text and 32-bit values, grouped by store, and 64-bit settings, grouped by section,
 * in one SQLite file. Get finds or opens the process's shared object for the file, and Open
 * readies the connection before anyone else can see it. An operation converts and checks its names
 * first, then takes m_lock, runs a cached statement through Stmt and turns SQLite's result into a
 * FwCode. Read alone uses the value cache, which Write and Delete drop; these two also notify the
 * store's listeners once the lock is released. Settings are neither cached nor announced.
 */
#include "platform/framework/base/OrnBaseStoreDb.h"

#include "platform/framework/base/IOrnBaseStores.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/machine/MachineRoot.h"
#include "platform/sys/OrnUtfCodec.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Run on every open, so each statement leaves an existing table as it is. The value column of vals
// has no declared type, so SQLite keeps text as text and integers as integers, which ReadRow
// relies on when it checks the storage class. The primary keys make the INSERT OR REPLACE queries
// overwrite a value rather than add a second row.
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS stores(name TEXT PRIMARY KEY);"
                                "CREATE TABLE IF NOT EXISTS vals(store TEXT NOT NULL, name TEXT NOT NULL,"
                                " type INTEGER NOT NULL, value, PRIMARY KEY(store, name));"
                                "CREATE TABLE IF NOT EXISTS sections(name TEXT PRIMARY KEY);"
                                "CREATE TABLE IF NOT EXISTS settings(section TEXT NOT NULL, name TEXT NOT NULL,"
                                " value INTEGER NOT NULL, PRIMARY KEY(section, name));";

// The SQL of each OrnBaseStoreDb::Query, in its order.
constexpr const char* kQueries[] = {
    "INSERT OR IGNORE INTO stores(name) VALUES(?)",
    "SELECT 1 FROM stores WHERE name = ?",
    "SELECT type, value FROM vals WHERE store = ? AND name = ?",
    "INSERT OR REPLACE INTO vals(store, name, type, value) VALUES(?, ?, ?, ?)",
    "DELETE FROM vals WHERE store = ? AND name = ?",
    "SELECT name FROM vals WHERE store = ? ORDER BY name",
    "INSERT OR IGNORE INTO sections(name) VALUES(?)",
    "SELECT 1 FROM sections WHERE name = ?",
    "SELECT value FROM settings WHERE section = ? AND name = ?",
    "INSERT OR REPLACE INTO settings(section, name, value) VALUES(?, ?, ?)",
    "DELETE FROM settings WHERE section = ? AND name = ?",
};

// One use of a cached statement: reset and unbound on every way out, so the
// statement ends its transaction (and releases the file's lock) and keeps no
// copy of the bound names.
class Stmt {
public:
    explicit Stmt(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~Stmt()
    {
        if (m_stmt != nullptr) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool Ok() const { return m_stmt != nullptr; }
    // The text is not copied: every caller declares it before this object,
    // whose destructor unbinds it before the text goes.
    bool Bind(int i, const std::string& text)
    {
        // An empty std::string still has a non-null data(), so it is bound as empty text; a null
        // pointer would bind SQL NULL, which the NOT NULL store and name columns of vals refuse.
        return sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) ==
               SQLITE_OK;
    }
    bool Bind(int i, std::int64_t n) { return sqlite3_bind_int64(m_stmt, i, n) == SQLITE_OK; }
    int Step() { return sqlite3_step(m_stmt); }
    sqlite3_stmt* Raw() { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// UTF-8 of a name or value: valid UTF-16 only, within the limit.
FwCode ToUtf8(std::u16string_view in, std::size_t limit, bool allowEmpty, std::string* out)
{
    if (in.empty() && !allowEmpty) {
        return fwrc::BadArgument;
    }
    if (in.size() > limit) {
        return fwrc::LimitExceeded;
    }
    return orn::utf::Utf16ToUtf8Strict(in, *out) ? fwrc::Ok : fwrc::BadArgument;
}

std::u16string ColumnText(sqlite3_stmt* stmt, int column)
{
    // Asked for before the byte count: sqlite3_column_text may convert the column to UTF-8, and
    // sqlite3_column_bytes then gives the length of that form. The pointer belongs to the
    // statement and dies with its next step or reset, so the text is converted into a string of
    // its own here.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const int n = sqlite3_column_bytes(stmt, column);
    return orn::utf::Utf8ToUtf16(std::string_view(text == nullptr ? "" : text, static_cast<std::size_t>(n)));
}

// The cache forgets everything beyond these (a run of the campaign engine
// reads a few thousand values, most of them absent).
constexpr std::size_t kCacheMaxEntries = 16384;
// Summed by Remember as the UTF-8 bytes of store and name plus the UTF-16 units of the text: a
// two-byte store, a three-byte name and a ten-unit text count 15.
constexpr std::size_t kCacheMaxUnits = 1024 * 1024;

// The log index starts with two copies of its header; a writer stores the
// second copy, then the first, with a barrier in between. Two equal copies
// read in the other order are one consistent header. Byte 12 is its
// "initialised" flag. The other side is another mapping (or process), so
// the bytes are read as volatile.
bool ReadIndexHeader(const void* index, unsigned char (&out)[48])
{
    const auto* bytes = static_cast<const volatile unsigned char*>(index);
    unsigned char second[48];
    for (std::size_t i = 0; i < sizeof out; ++i) {
        out[i] = bytes[i];
    }
    // A full hardware barrier, as SQLite's own reader uses.
    __sync_synchronize();
    for (std::size_t i = 0; i < sizeof second; ++i) {
        second[i] = bytes[sizeof out + i];
    }
    return std::memcmp(out, second, sizeof out) == 0 && out[12] != 0;
}

std::mutex& RegistryLock()
{
    static std::mutex lock;
    return lock;
}

// Weak pointers, so the registry does not keep a database open: it closes when its last user lets
// go, and the next Get for that path replaces the expired entry. Caller holds RegistryLock().
std::map<std::string, std::weak_ptr<OrnBaseStoreDb>>& Registry()
{
    static std::map<std::string, std::weak_ptr<OrnBaseStoreDb>> registry;
    return registry;
}

FwCode MakeFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return fwrc::IoFailed;
    }
    return fwrc::Ok;
}

} // namespace

FwCode OrnBaseStoreDb::Get(std::shared_ptr<OrnBaseStoreDb>* db)
{
    if (db == nullptr) {
        return fwrc::BadArgument;
    }
    const std::string root = machine::MachineRoot();
    const std::string file = root + "/framework/ravoredurer/stores.db";
    // Held until the new object is open and registered, so two threads asking at once cannot open
    // two connections to one file, with separate caches and listener lists.
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& slot = Registry()[file];
    if (auto existing = slot.lock()) {
        *db = std::move(existing);
        return fwrc::Ok;
    }
    for (const std::string& folder : {root + "/framework", root + "/framework/ravoredurer"}) {
        if (FwCode rc = MakeFolder(folder); OrnFailed(rc)) {
            return rc;
        }
    }
    std::shared_ptr<OrnBaseStoreDb> made(new (std::nothrow) OrnBaseStoreDb(file));
    if (!made) {
        return fwrc::OutOfMemory;
    }
    if (FwCode rc = made->Open(); OrnFailed(rc)) {
        return rc;
    }
    // Registered only after Open succeeded. On an earlier failure the slot holds no live object,
    // and the next Get tries again from the start.
    slot = made;
    *db = std::move(made);
    return fwrc::Ok;
}

OrnBaseStoreDb::~OrnBaseStoreDb()
{
    // Unmapped while the connection still holds the index open, so nobody
    // can have shrunk the file under the mapping.
    if (m_logIndex != nullptr) {
        munmap(const_cast<void*>(m_logIndex), m_logIndexBytes);
    }
    // Statements never prepared are null, which sqlite3_finalize ignores. They go before the
    // connection because sqlite3_close_v2 keeps it alive as long as a statement remains.
    for (sqlite3_stmt* stmt : m_statements) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(m_db);
}

sqlite3_stmt* OrnBaseStoreDb::Prepared(Query query)
{
    static_assert(std::size(kQueries) == static_cast<std::size_t>(Query::Count));
    // A reference into the array, so a successful prepare fills the cache directly.
    // Query::ReadValue, for example, is 2 and picks the third string of kQueries. A failed prepare
    // leaves the slot null and is tried again at the next call.
    sqlite3_stmt*& slot = m_statements[static_cast<int>(query)];
    if (slot == nullptr && m_db != nullptr &&
        sqlite3_prepare_v3(m_db, kQueries[static_cast<int>(query)], -1, SQLITE_PREPARE_PERSISTENT, &slot,
                           nullptr) != SQLITE_OK) {
        slot = nullptr;
    }
    return slot;
}

FwCode OrnBaseStoreDb::Open()
{
    // Create the file ourselves so that it never exists with a wider mode.
    const int fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return fwrc::IoFailed;
    }
    ::close(fd);
    // Every call on the connection runs under m_lock: SQLite's own mutex
    // would only be taken a second time.
    if (sqlite3_open_v2(m_file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return fwrc::IoFailed;
    }
    // In milliseconds, so up to ten seconds for a lock held by another connection. In later
    // operations this wait happens with m_lock held, so other threads using this object wait as
    // well. Set before the statements below, which may already meet a busy file.
    sqlite3_busy_timeout(m_db, 10000);
    // Write-ahead logging: a read then takes no lock on the file itself and
    // need not look for a journal left behind, while other processes (the
    // sqlite3 tool included) still read and write the file as before. Should
    // the file refuse it, the rollback journal still works, only slower.
    sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fwrc::IoFailed;
    }
    // Comes after the schema: running it made SQLite read the database, which in log mode creates
    // the index file that is opened here.
    MapLogIndex();
    return fwrc::Ok;
}

void OrnBaseStoreDb::MapLogIndex()
{
    // Only in log mode does every commit pass through the index. While this
    // connection is open in that mode, no other can leave it (that needs
    // the file to itself) nor shrink the index.
    bool logMode = false;
    sqlite3_stmt* mode = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
        sqlite3_step(mode) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mode, 0));
        logMode = text != nullptr && std::strcmp(text, "wal") == 0;
    }
    sqlite3_finalize(mode);
    if (!logMode) {
        return;
    }
    const int fd = ::open((m_file + "-shm").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    const std::size_t bytes = 2 * kIndexHeaderBytes;
    // Touching a mapped page that lies wholly past the end of a file raises SIGBUS, so the file
    // must already hold both 48-byte header copies, 96 bytes in all.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= bytes) {
        void* mapped = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) {
            m_logIndex = mapped;
            m_logIndexBytes = bytes;
        }
    }
    ::close(fd);
}

bool OrnBaseStoreDb::CacheIsCurrent()
{
    if (m_logIndex == nullptr) {
        return false;
    }
    unsigned char header[kIndexHeaderBytes];
    if (!ReadIndexHeader(m_logIndex, header)) {
        // A writer is storing the header right now.
        DropCache();
        return false;
    }
    if (m_cacheTagged && std::memcmp(header, m_cacheTag, sizeof header) == 0) {
        return true;
    }
    // The file has changed since the cache was filled, or nothing is tagged yet. The cache starts
    // empty under the header just read, and true tells Read that it may store its result. If a
    // commit lands between this point and the row read, the stored value is newer than its tag;
    // the next call sees the new header and drops it, which costs one more query but gives no
    // stale value.
    DropCache();
    std::memcpy(m_cacheTag, header, sizeof header);
    m_cacheTagged = true;
    return true;
}

void OrnBaseStoreDb::DropCache()
{
    m_cache.clear();
    m_cacheBytes = 0;
    m_cacheTagged = false;
}

void OrnBaseStoreDb::Remember(const std::string& store, const std::string& name, FwCode code, const Value& value)
{
    const std::size_t units = store.size() + name.size() + value.text.size();
    if (m_cache.size() >= kCacheMaxEntries || m_cacheBytes + units > kCacheMaxUnits) {
        // The entries go but the tag is kept, as it still names the header this read was made
        // under. Left cleared, it would make the next CacheIsCurrent drop the entry stored below.
        // With 16384 entries present, for example, the cache holds just one after this call.
        const bool tagged = m_cacheTagged;
        DropCache();
        m_cacheTagged = tagged;
    }
    try {
        m_cache.insert_or_assign({store, name}, Cached{code, value});
        m_cacheBytes += units;
    } catch (const std::bad_alloc&) {
        // Only the cache lacks it; the read itself succeeded.
    }
}

// The stores table is consulted only here: Read, Write, Delete and ListNames go straight to vals
// and do not check that the store was opened. Creating a store that exists succeeds, since INSERT
// OR IGNORE ends with SQLITE_DONE either way.
FwCode OrnBaseStoreDb::OpenStore(std::u16string_view store, bool create)
{
    if (store.empty()) {
        return fwrc::Ok;
    }
    std::string name;
    if (FwCode rc = ToUtf8(store, ornbase::kMaxNameUnits, false, &name); OrnFailed(rc)) {
        return rc;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (create) {
        Stmt insert(Prepared(Query::InsertStore));
        if (!insert.Ok() || !insert.Bind(1, name) || insert.Step() != SQLITE_DONE) {
            return fwrc::IoFailed;
        }
        return fwrc::Ok;
    }
    // Declared after the guard and so destroyed before it: the statement is reset while m_lock is
    // still held, which a connection opened without SQLite's own mutex needs. The other operations
    // keep this order.
    Stmt query(Prepared(Query::FindStore));
    if (!query.Ok() || !query.Bind(1, name)) {
        return fwrc::IoFailed;
    }
    const int step = query.Step();
    return step == SQLITE_ROW ? fwrc::Ok : step == SQLITE_DONE ? fwrc::NoSuchItem : fwrc::IoFailed;
}

FwCode OrnBaseStoreDb::Read(std::u16string_view store, std::u16string_view name, Value* value)
{
    std::string storeText;
    std::string nameText;
    if (value == nullptr) {
        return fwrc::BadArgument;
    }
    if (FwCode rc = ToUtf8(store, ornbase::kMaxNameUnits, true, &storeText); OrnFailed(rc)) {
        return rc;
    }
    if (FwCode rc = ToUtf8(name, ornbase::kMaxNameUnits, false, &nameText); OrnFailed(rc)) {
        return rc;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const bool cacheable = CacheIsCurrent();
    if (cacheable) {
        const auto found = m_cache.find({storeText, nameText});
        if (found != m_cache.end()) {
            // A remembered absence returns NoSuchValue without a query and leaves the caller's
            // value untouched, as the failures below do.
            if (found->second.code == fwrc::Ok) {
                *value = found->second.value;
            }
            return found->second.code;
        }
    }
    Value read;
    const FwCode code = ReadRow(storeText, nameText, &read);
    // Values and absences only: a failure is asked again next time.
    if (cacheable && (code == fwrc::Ok || code == fwrc::NoSuchValue)) {
        Remember(storeText, nameText, code, read);
    }
    if (code == fwrc::Ok) {
        *value = std::move(read);
    }
    return code;
}

FwCode OrnBaseStoreDb::ReadRow(const std::string& storeText, const std::string& nameText, Value* value)
{
    Stmt query(Prepared(Query::ReadValue));
    if (!query.Ok() || !query.Bind(1, storeText) || !query.Bind(2, nameText)) {
        return fwrc::IoFailed;
    }
    const int step = query.Step();
    if (step == SQLITE_DONE) {
        return fwrc::NoSuchValue;
    }
    if (step != SQLITE_ROW) {
        return fwrc::IoFailed;
    }
    const int type = sqlite3_column_int(query.Raw(), 0);
    // The type number in the row and the storage class of its value must agree. A row marked Text
    // that holds an integer falls through to BadData instead of being converted by SQLite.
    if (type == static_cast<int>(Type::Text) && sqlite3_column_type(query.Raw(), 1) == SQLITE_TEXT) {
        value->type = Type::Text;
        value->text = ColumnText(query.Raw(), 1);
        return fwrc::Ok;
    }
    if (type == static_cast<int>(Type::Dword) && sqlite3_column_type(query.Raw(), 1) == SQLITE_INTEGER) {
        const sqlite3_int64 n = sqlite3_column_int64(query.Raw(), 1);
        // The column can hold 64-bit integers, the value only 32 bits: 4294967295 is accepted,
        // while 4294967296 or -1 would change in the cast and gives BadData.
        if (n < 0 || n > 0xFFFFFFFFll) {
            return fwrc::BadData;
        }
        value->type = Type::Dword;
        value->number = static_cast<std::uint32_t>(n);
        return fwrc::Ok;
    }
    // Someone else wrote a row we never write.
    return fwrc::BadData;
}

FwCode OrnBaseStoreDb::Write(std::u16string_view store, std::u16string_view name, const Value& value)
{
    std::string storeText;
    std::string nameText;
    std::string valueText;
    if (FwCode rc = ToUtf8(store, ornbase::kMaxNameUnits, true, &storeText); OrnFailed(rc)) {
        return rc;
    }
    if (FwCode rc = ToUtf8(name, ornbase::kMaxNameUnits, false, &nameText); OrnFailed(rc)) {
        return rc;
    }
    if (value.type == Type::Text) {
        if (FwCode rc = ToUtf8(value.text, ornbase::kMaxValueUnits, true, &valueText); OrnFailed(rc)) {
            return rc;
        }
    }
    {
        // The block ends before Listeners is called: that method takes m_lock itself, and a
        // std::mutex must not be locked twice by one thread. Notify thus also runs unlocked, after
        // the statement has been reset.
        std::lock_guard<std::mutex> guard(m_lock);
        Stmt upsert(Prepared(Query::WriteValue));
        const bool bound = upsert.Ok() && upsert.Bind(1, storeText) && upsert.Bind(2, nameText) &&
                           upsert.Bind(3, static_cast<std::int64_t>(value.type)) &&
                           (value.type == Type::Text ? upsert.Bind(4, valueText)
                                                     : upsert.Bind(4, static_cast<std::int64_t>(value.number)));
        // Dropped whatever the outcome: a failed step may still have
        // changed the file.
        DropCache();
        if (!bound || upsert.Step() != SQLITE_DONE) {
            return fwrc::IoFailed;
        }
    }
    if (auto listeners = Listeners(store)) {
        listeners->Notify();
    }
    return fwrc::Ok;
}

FwCode OrnBaseStoreDb::Delete(std::u16string_view store, std::u16string_view name)
{
    std::string storeText;
    std::string nameText;
    if (FwCode rc = ToUtf8(store, ornbase::kMaxNameUnits, true, &storeText); OrnFailed(rc)) {
        return rc;
    }
    if (FwCode rc = ToUtf8(name, ornbase::kMaxNameUnits, false, &nameText); OrnFailed(rc)) {
        return rc;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Stmt remove(Prepared(Query::DeleteValue));
        DropCache();
        if (!remove.Ok() || !remove.Bind(1, storeText) || !remove.Bind(2, nameText) ||
            remove.Step() != SQLITE_DONE) {
            return fwrc::IoFailed;
        }
        // The DELETE succeeds without a matching row too, so the count of changed rows tells the
        // cases apart. It is read under the lock, before another statement on the connection can
        // replace it. An absent value returns here without a notification.
        if (sqlite3_changes(m_db) == 0) {
            return fwrc::NoSuchValue;
        }
    }
    if (auto listeners = Listeners(store)) {
        listeners->Notify();
    }
    return fwrc::Ok;
}

FwCode OrnBaseStoreDb::ListNames(std::u16string_view store, std::vector<std::u16string>* names)
{
    std::string storeText;
    if (names == nullptr) {
        return fwrc::BadArgument;
    }
    if (FwCode rc = ToUtf8(store, ornbase::kMaxNameUnits, true, &storeText); OrnFailed(rc)) {
        return rc;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    Stmt query(Prepared(Query::ListNames));
    if (!query.Ok() || !query.Bind(1, storeText)) {
        return fwrc::IoFailed;
    }
    std::vector<std::u16string> found;
    int step;
    // Collected in a local vector first, so an error halfway leaves the caller's list untouched. A
    // store without values gives Ok and an empty list. The names come in SQLite's default order,
    // by the bytes of their stored text.
    while ((step = query.Step()) == SQLITE_ROW) {
        found.push_back(ColumnText(query.Raw(), 0));
    }
    if (step != SQLITE_DONE) {
        return fwrc::IoFailed;
    }
    *names = std::move(found);
    return fwrc::Ok;
}

FwCode OrnBaseStoreDb::OpenSection(std::u16string_view section, bool create)
{
    std::string name;
    if (FwCode rc = ToUtf8(section, ornbase::kMaxNameUnits, false, &name); OrnFailed(rc)) {
        return rc;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (create) {
        Stmt insert(Prepared(Query::InsertSection));
        if (!insert.Ok() || !insert.Bind(1, name) || insert.Step() != SQLITE_DONE) {
            return fwrc::IoFailed;
        }
        return fwrc::Ok;
    }
    Stmt query(Prepared(Query::FindSection));
    if (!query.Ok() || !query.Bind(1, name)) {
        return fwrc::IoFailed;
    }
    const int step = query.Step();
    return step == SQLITE_ROW ? fwrc::Ok : step == SQLITE_DONE ? fwrc::NoSuchItem : fwrc::IoFailed;
}

FwCode OrnBaseStoreDb::ReadSetting(std::u16string_view section, std::u16string_view name, std::int64_t* value)
{
    std::string sectionText;
    std::string nameText;
    if (value == nullptr) {
        return fwrc::BadArgument;
    }
    if (FwCode rc = ToUtf8(section, ornbase::kMaxNameUnits, false, &sectionText); OrnFailed(rc)) {
        return rc;
    }
    if (FwCode rc = ToUtf8(name, ornbase::kMaxNameUnits, false, &nameText); OrnFailed(rc)) {
        return rc;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    Stmt query(Prepared(Query::ReadSetting));
    if (!query.Ok() || !query.Bind(1, sectionText) || !query.Bind(2, nameText)) {
        return fwrc::IoFailed;
    }
    const int step = query.Step();
    if (step == SQLITE_DONE) {
        return fwrc::NoSuchValue;
    }
    if (step != SQLITE_ROW) {
        return fwrc::IoFailed;
    }
    // A column declared INTEGER can still hold text that is not a number, and sqlite3_column_int64
    // would turn that into a number without an error. No range check follows, unlike in ReadRow,
    // as the caller takes all 64 bits.
    if (sqlite3_column_type(query.Raw(), 0) != SQLITE_INTEGER) {
        return fwrc::BadData;
    }
    *value = sqlite3_column_int64(query.Raw(), 0);
    return fwrc::Ok;
}

// Leaves the value cache alone, as it holds no settings. In log mode the commit still changes the
// index header, so the next Read starts with an empty cache all the same.
FwCode OrnBaseStoreDb::WriteSetting(std::u16string_view section, std::u16string_view name, std::int64_t value)
{
    std::string sectionText;
    std::string nameText;
    if (FwCode rc = ToUtf8(section, ornbase::kMaxNameUnits, false, &sectionText); OrnFailed(rc)) {
        return rc;
    }
    if (FwCode rc = ToUtf8(name, ornbase::kMaxNameUnits, false, &nameText); OrnFailed(rc)) {
        return rc;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    Stmt upsert(Prepared(Query::WriteSetting));
    if (!upsert.Ok() || !upsert.Bind(1, sectionText) || !upsert.Bind(2, nameText) || !upsert.Bind(3, value) ||
        upsert.Step() != SQLITE_DONE) {
        return fwrc::IoFailed;
    }
    return fwrc::Ok;
}

FwCode OrnBaseStoreDb::DeleteSetting(std::u16string_view section, std::u16string_view name)
{
    std::string sectionText;
    std::string nameText;
    if (FwCode rc = ToUtf8(section, ornbase::kMaxNameUnits, false, &sectionText); OrnFailed(rc)) {
        return rc;
    }
    if (FwCode rc = ToUtf8(name, ornbase::kMaxNameUnits, false, &nameText); OrnFailed(rc)) {
        return rc;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    Stmt remove(Prepared(Query::DeleteSetting));
    if (!remove.Ok() || !remove.Bind(1, sectionText) || !remove.Bind(2, nameText) ||
        remove.Step() != SQLITE_DONE) {
        return fwrc::IoFailed;
    }
    return sqlite3_changes(m_db) == 0 ? fwrc::NoSuchValue : fwrc::Ok;
}

// Takes m_lock, so it must be called without it. An entry, once made, stays as long as this
// object, so later callers for the same store share one list. Write and Delete also come through
// here and may make the list before anyone has subscribed.
std::shared_ptr<OrnBaseSubscriptionList> OrnBaseStoreDb::Listeners(std::u16string_view store)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto& slot = m_listeners[std::u16string(store)];
    if (!slot) {
        slot = OrnBaseSubscriptionList::Create();
    }
    return slot;
}
