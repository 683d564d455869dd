/*
 * Keeps a registry hive in a SQLite database: a tree of keys, their values, and a change log that
 * triggers fill. Open hands out one shared object per file; callers then find or create a key by
 * path and work with its row id. Database work is serialised by m_mutex. Successful writes end in
 * AfterWrite, which shortens the log and wakes the monitor, and the monitor reads the log back
 * through ChangesSince. AfterWrite takes m_monitorMutex while m_mutex is held, so the two must
 * never be taken in the opposite order.
 */
#include "platform/machine/RegistryHive.h"

#include "platform/machine/MachineCodes.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/RegistryChangeMonitor.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace machine {
namespace {

// How many change rows are kept; a watch that falls further behind fires.
constexpr std::int64_t kChangesKept = 4096;

// Runs at each opening, so every statement must tolerate a database that already has its tables.
// The triggers live in the file and thus also log writes made by other programs. AUTOINCREMENT
// keeps sequence numbers from being reused after pruning, which the positions of watches depend
// on. Adding or deleting a key is logged at its parent, a value change at its own key. The last
// row is the hive root, with id 1 and an empty path.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER NOT NULL,
  path TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent);
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data,
  PRIMARY KEY(key, name));
CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS vals_ins AFTER INSERT ON vals BEGIN
  INSERT INTO changes(key) VALUES(NEW.key); END;
CREATE TRIGGER IF NOT EXISTS vals_upd AFTER UPDATE ON vals BEGIN
  INSERT INTO changes(key) VALUES(NEW.key);
  INSERT INTO changes(key) SELECT OLD.key WHERE OLD.key <> NEW.key; END;
CREATE TRIGGER IF NOT EXISTS vals_del AFTER DELETE ON vals BEGIN
  INSERT INTO changes(key) VALUES(OLD.key); END;
CREATE TRIGGER IF NOT EXISTS keys_ins AFTER INSERT ON keys BEGIN
  INSERT INTO changes(key) VALUES(NEW.parent); END;
CREATE TRIGGER IF NOT EXISTS keys_del AFTER DELETE ON keys BEGIN
  INSERT INTO changes(key) VALUES(OLD.parent);
  DELETE FROM vals WHERE key = OLD.id; END;
INSERT OR IGNORE INTO keys(id, parent, path, name) VALUES(1, 0, '', '');
)sql";

// Reads the connection's latest error, so it must run before any further call on that connection.
// A null handle counts as a file that could not be opened.
std::int32_t DbError(sqlite3* db)
{
    const int err = db != nullptr ? sqlite3_errcode(db) : SQLITE_CANTOPEN;
    // The low byte is the primary code; extended codes add detail above it. For example 1032 &
    // 0xFF is 8, SQLITE_READONLY.
    switch (err & 0xFF) {
    case SQLITE_NOMEM: return code::OutOfMemory;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return code::Win32(code::kErrorAccessDenied);
    case SQLITE_CANTOPEN: return code::Win32(code::kErrorPathNotFound);
    default: return code::Win32(code::kErrorRegistryCorrupt);
    }
}

// A prepared statement, finalised on scope exit. Parameters are always bound,
// never spliced into the SQL.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : m_db(db)
    {
        // A failed prepare leaves a null statement, which Step reports as SQLITE_ERROR, so callers
        // can chain Bind calls and check only the step.
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            m_stmt = nullptr;
        }
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool Ok() const { return m_stmt != nullptr; }
    // Parameters count from 1, while the columns read by Int and Text count from 0.
    Stmt& Bind(int i, std::int64_t v)
    {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Stmt& Bind(int i, std::string_view v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as LeafName's result
        // may be gone before Step runs.
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return m_stmt != nullptr ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    sqlite3_stmt* Get() { return m_stmt; }
    std::int64_t Int(int col) { return sqlite3_column_int64(m_stmt, col); }
    std::string Text(int col)
    {
        // The text is fetched before its length, since fetching may convert the value and change
        // the byte count. SQL NULL yields an empty string.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col)))
                            : std::string();
    }
    std::int32_t Error() { return DbError(m_db); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

std::mutex g_cacheMutex;
// Guarded by g_cacheMutex. The map is never freed, so it stays usable while static objects are
// destroyed at exit. Its weak pointers do not keep a hive open.
std::map<std::string, std::weak_ptr<RegistryHive>>& Cache()
{
    static auto* cache = new std::map<std::string, std::weak_ptr<RegistryHive>>();
    return *cache;
}

std::string LeafName(const std::string& normalized)
{
    const auto pos = normalized.rfind('\\');
    return pos == std::string::npos ? normalized : normalized.substr(pos + 1);
}

} // namespace

RegistryValue RegistryValue::String(std::string_view utf8, std::uint32_t type)
{
    RegistryValue v;
    v.type = type;
    v.storage = Storage::Text;
    v.text.assign(utf8);
    return v;
}

RegistryValue RegistryValue::Number(std::uint64_t value, std::uint32_t type)
{
    RegistryValue v;
    v.type = type;
    v.storage = Storage::Number;
    // SQLite integers are signed, so values above the signed maximum are stored as negatives:
    // 0xFFFFFFFFFFFFFFFF becomes -1, and a cast back restores it.
    v.number = static_cast<std::int64_t>(value);
    return v;
}

RegistryValue RegistryValue::Binary(std::vector<std::uint8_t> data, std::uint32_t type)
{
    RegistryValue v;
    v.type = type;
    v.storage = Storage::Bytes;
    v.bytes = std::move(data);
    return v;
}

// The machine hive is one file; any other hive gets a file per effective user, such as
// user-1000.db for uid 1000.
std::string RegistryHive::FilePath(Hive hive)
{
    const std::string dir = MachineRoot() + "/registry/";
    if (hive == Hive::LocalMachine) {
        return dir + "machine.db";
    }
    return dir + "user-" + std::to_string(geteuid()) + ".db";
}

// Drops empty parts, so "\Software\\App\" becomes "Software\App" and a path of separators alone
// becomes the empty root path. Case is kept; the path column compares without it.
std::string RegistryHive::NormalizePath(std::string_view path)
{
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        // For the last part find returns npos, which is cut to the path's length; the step past it
        // then ends the loop.
        const std::size_t end = std::min(path.find('\\', i), path.size());
        if (end > i) {
            if (!out.empty()) {
                out.push_back('\\');
            }
            out.append(path.substr(i, end - i));
        }
        i = end + 1;
    }
    return out;
}

std::int32_t RegistryHive::Open(Hive hive, std::shared_ptr<RegistryHive>& out)
{
    const std::string file = FilePath(hive);
    // Held until the database is open, so two threads asking for the same file cannot each create
    // a hive object.
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto& cache = Cache();
    if (auto it = cache.find(file); it != cache.end()) {
        if (auto alive = it->second.lock()) {
            out = std::move(alive);
            return code::Ok;
        }
    }
    std::shared_ptr<RegistryHive> created(new (std::nothrow) RegistryHive(file));
    if (!created) {
        return code::OutOfMemory;
    }
    const std::int32_t rc = created->OpenDb();
    if (OrnFailed(rc)) {
        return rc;
    }
    // Entered only after a successful opening, so a failure is not remembered and the next call
    // tries again. This also replaces an expired entry.
    cache[file] = created;
    out = std::move(created);
    return code::Ok;
}

RegistryHive::RegistryHive(std::string file) : m_file(std::move(file)) {}

RegistryHive::~RegistryHive()
{
    m_monitor.reset(); // joins the poller before the connection goes
    sqlite3_close_v2(m_db);
}

std::int32_t RegistryHive::OpenDb()
{
    const std::string regDir = m_file.substr(0, m_file.rfind('/'));
    // Makes just the registry directory itself; the machine root above it must already exist.
    if (mkdir(regDir.c_str(), 0700) != 0 && errno != EEXIST) {
        return code::Win32(code::kErrorPathNotFound);
    }
    // Create the file ourselves so that it never exists with a wider mode.
    const int fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // With O_NOFOLLOW a symbolic link in the file's place also ends here, as path not found.
    if (fd < 0) {
        return errno == EACCES ? code::Win32(code::kErrorAccessDenied) : code::Win32(code::kErrorPathNotFound);
    }
    ::close(fd);
    // SQLITE_OPEN_CREATE is not needed, since the file exists by now and SQLite takes an empty
    // file as a new database.
    if (sqlite3_open_v2(m_file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The error is read from it
        // before it is closed.
        const std::int32_t rc = DbError(m_db);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return rc;
    }
    // Waits up to ten seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 10000);
    return Exec(kSchema);
}

std::int32_t RegistryHive::Exec(const char* sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return DbError(m_db);
    }
    return code::Ok;
}

// Callers hold m_mutex and have already committed, so the poller finds the change once that lock
// is released.
void RegistryHive::AfterWrite()
{
    // Keep the change table short; watches that fell behind fire anyway.
    Stmt prune(m_db, "DELETE FROM changes WHERE seq <= (SELECT max(seq) FROM changes) - ?");
    // With 5000 as the newest number, rows up to 904 go and 905 to 5000 stay. The result is
    // ignored because the next write prunes again.
    prune.Bind(1, kChangesKept).Step();
    std::lock_guard<std::mutex> lock(m_monitorMutex);
    if (m_monitor) {
        m_monitor->Poke();
    }
}

// Needs m_mutex held and a path from NormalizePath. `id` is set only when the key is found.
std::int32_t RegistryHive::FindKeyLocked(const std::string& normalized, std::int64_t& id)
{
    Stmt find(m_db, "SELECT id FROM keys WHERE path = ?");
    const int step = find.Bind(1, normalized).Step();
    if (step == SQLITE_ROW) {
        id = find.Int(0);
        return code::Ok;
    }
    if (step == SQLITE_DONE) {
        return code::Win32(code::kErrorFileNotFound);
    }
    return find.Error();
}

std::int32_t RegistryHive::FindKey(std::string_view path, std::int64_t& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindKeyLocked(NormalizePath(path), id);
}

std::int32_t RegistryHive::CreateKey(std::string_view path, std::int64_t& id)
{
    const std::string normalized = NormalizePath(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FindKeyLocked(normalized, id) == code::Ok) {
        return code::Ok;
    }
    // Takes the write lock now, so no other process can add one of these keys between the lookups
    // and the inserts.
    std::int32_t rc = Exec("BEGIN IMMEDIATE");
    if (OrnFailed(rc)) {
        return rc;
    }
    std::int64_t parent = kRootId;
    std::string prefix;
    std::size_t i = 0;
    // Walks the path from the top. For "A\B\C" with only "A" present, "A" becomes the parent, then
    // "A\B" is inserted under it and "A\B\C" under that.
    while (OrnSucceeded(rc) && i < normalized.size()) {
        const std::size_t end = std::min(normalized.find('\\', i), normalized.size());
        prefix = normalized.substr(0, end);
        std::int64_t existing = 0;
        if (FindKeyLocked(prefix, existing) == code::Ok) {
            parent = existing;
        } else {
            Stmt insert(m_db, "INSERT INTO keys(parent, path, name) VALUES(?, ?, ?)");
            insert.Bind(1, parent).Bind(2, prefix).Bind(3, LeafName(prefix));
            if (insert.Step() != SQLITE_DONE) {
                rc = insert.Error();
                break;
            }
            // The trigger's insert into the change log does not disturb this: SQLite restores the
            // last row id when a trigger ends.
            parent = sqlite3_last_insert_rowid(m_db);
        }
        i = end + 1;
    }
    if (OrnFailed(rc)) {
        (void)Exec("ROLLBACK"); // the failure that led here is the one to report
        return rc;
    }
    rc = Exec("COMMIT");
    // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection would
    // then fail.
    if (OrnFailed(rc)) {
        (void)Exec("ROLLBACK"); // the failure that led here is the one to report
        return rc;
    }
    id = parent;
    AfterWrite();
    return code::Ok;
}

std::int32_t RegistryHive::DeleteKey(std::string_view path, bool recursive)
{
    const std::string normalized = NormalizePath(path);
    if (normalized.empty()) {
        return code::Win32(code::kErrorAccessDenied); // the hive root stays
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::int64_t id = 0;
    std::int32_t rc = FindKeyLocked(normalized, id);
    if (OrnFailed(rc)) {
        return rc;
    }
    Stmt children(m_db, "SELECT count(*) FROM keys WHERE parent = ?");
    if (children.Bind(1, id).Step() != SQLITE_ROW) {
        return children.Error();
    }
    // A key with subkeys is removed only on request; its values alone do not prevent deletion.
    if (children.Int(0) > 0 && !recursive) {
        return code::Win32(code::kErrorAccessDenied);
    }
    rc = Exec("BEGIN IMMEDIATE");
    if (OrnFailed(rc)) {
        return rc;
    }
    // The key and everything below it; values go with their keys (trigger).
    Stmt del(m_db, "DELETE FROM keys WHERE id IN (WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL "
                   "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) SELECT id FROM sub)");
    // Deleting "a" with a subkey "a\b" logs the root and "a". As the row of "a" is gone,
    // ChangesSince then reports only the root.
    if (del.Bind(1, id).Step() != SQLITE_DONE) {
        rc = del.Error();
        (void)Exec("ROLLBACK"); // the failure that led here is the one to report
        return rc;
    }
    rc = Exec("COMMIT");
    if (OrnFailed(rc)) {
        (void)Exec("ROLLBACK"); // the failure that led here is the one to report
        return rc;
    }
    AfterWrite();
    return code::Ok;
}

bool RegistryHive::KeyIdExists(std::int64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Stmt find(m_db, "SELECT 1 FROM keys WHERE id = ?");
    return find.Bind(1, id).Step() == SQLITE_ROW;
}

std::int32_t RegistryHive::KeyPath(std::int64_t id, std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Stmt find(m_db, "SELECT path FROM keys WHERE id = ?");
    const int step = find.Bind(1, id).Step();
    if (step == SQLITE_ROW) {
        path = find.Text(0);
        return code::Ok;
    }
    // Ids can outlive their keys, so a missing row means that the key was deleted after the caller
    // got its id.
    return step == SQLITE_DONE ? code::Win32(code::kErrorKeyDeleted) : find.Error();
}

std::int32_t RegistryHive::GetValue(std::int64_t key, std::string_view name, RegistryValue& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Stmt get(m_db, "SELECT type, data FROM vals WHERE key = ? AND name = ?");
    const int step = get.Bind(1, key).Bind(2, name).Step();
    if (step == SQLITE_DONE) {
        // No row can mean a missing value or a missing key; this second query tells the two apart.
        Stmt alive(m_db, "SELECT 1 FROM keys WHERE id = ?");
        return alive.Bind(1, key).Step() == SQLITE_ROW ? code::ValueNotFound : code::Win32(code::kErrorKeyDeleted);
    }
    if (step != SQLITE_ROW) {
        return get.Error();
    }
    RegistryValue v;
    v.type = static_cast<std::uint32_t>(get.Int(0));
    // The data column has no declared type, so SQLite keeps each value as it was stored. That
    // storage form is separate from the registry type number in v.type.
    switch (sqlite3_column_type(get.Get(), 1)) {
    case SQLITE_INTEGER:
        v.storage = RegistryValue::Storage::Number;
        v.number = get.Int(1);
        break;
    case SQLITE_TEXT:
        v.storage = RegistryValue::Storage::Text;
        v.text = get.Text(1);
        break;
    case SQLITE_BLOB: {
        v.storage = RegistryValue::Storage::Bytes;
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(get.Get(), 1));
        const int n = sqlite3_column_bytes(get.Get(), 1);
        // SQLite gives a null pointer for an empty blob; the value is then Bytes with no content.
        if (p != nullptr && n > 0) {
            v.bytes.assign(p, p + n);
        }
        break;
    }
    // SetValue has no way to store a float, so one can only come from another program.
    case SQLITE_FLOAT:
        return code::Win32(code::kErrorUnsupportedType);
    default: v.storage = RegistryValue::Storage::Null; break;
    }
    out = std::move(v);
    return code::Ok;
}

std::int32_t RegistryHive::SetValue(std::int64_t key, std::string_view name, const RegistryValue& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The schema has no foreign key, so without this check a value could be stored under an id
    // that no key has.
    Stmt alive(m_db, "SELECT 1 FROM keys WHERE id = ?");
    if (alive.Bind(1, key).Step() != SQLITE_ROW) {
        return code::Win32(code::kErrorKeyDeleted);
    }
    // Replace keeps the name's stored spelling when it exists, like Windows.
    Stmt set(m_db, "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                   "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    set.Bind(1, key).Bind(2, name).Bind(3, static_cast<std::int64_t>(value.type));
    switch (value.storage) {
    case RegistryValue::Storage::Text: set.Bind(4, std::string_view(value.text)); break;
    case RegistryValue::Storage::Number: set.Bind(4, value.number); break;
    case RegistryValue::Storage::Bytes:
        // An empty vector may have a null data pointer, which SQLite would store as NULL. Any
        // non-null pointer with length 0 keeps it an empty blob, so GetValue returns Bytes again.
        sqlite3_bind_blob(set.Get(), 4, value.bytes.empty() ? "" : static_cast<const void*>(value.bytes.data()),
                          static_cast<int>(value.bytes.size()), SQLITE_TRANSIENT);
        break;
    // A parameter left unbound is NULL.
    case RegistryValue::Storage::Null: break;
    }
    if (set.Step() != SQLITE_DONE) {
        return set.Error();
    }
    AfterWrite();
    return code::Ok;
}

std::int32_t RegistryHive::DeleteValue(std::int64_t key, std::string_view name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Stmt del(m_db, "DELETE FROM vals WHERE key = ? AND name = ?");
    if (del.Bind(1, key).Bind(2, name).Step() != SQLITE_DONE) {
        return del.Error();
    }
    // A DELETE that matches nothing also ends in SQLITE_DONE, so the row count decides. Rows
    // touched by triggers are not counted.
    if (sqlite3_changes(m_db) == 0) {
        return code::ValueNotFound;
    }
    AfterWrite();
    return code::Ok;
}

std::int32_t RegistryHive::ListSubkeys(std::int64_t key, std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    names.clear();
    // Leaves the root out even when 0, its parent number, is given as the key. An unknown key
    // yields an empty list and Ok.
    Stmt list(m_db, "SELECT name FROM keys WHERE parent = ? AND id <> 1 ORDER BY name COLLATE NOCASE");
    list.Bind(1, key);
    int step;
    while ((step = list.Step()) == SQLITE_ROW) {
        names.push_back(list.Text(0));
    }
    // The loop also ends on an error; `names` then holds the rows read so far.
    return step == SQLITE_DONE ? code::Ok : list.Error();
}

std::int32_t RegistryHive::ListValues(std::int64_t key, std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    names.clear();
    Stmt list(m_db, "SELECT name FROM vals WHERE key = ? ORDER BY name COLLATE NOCASE");
    list.Bind(1, key);
    int step;
    while ((step = list.Step()) == SQLITE_ROW) {
        names.push_back(list.Text(0));
    }
    return step == SQLITE_DONE ? code::Ok : list.Error();
}

std::int32_t RegistryHive::NewestChange(std::int64_t& newest)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty log gives 0, a position from which every later change counts as new.
    Stmt max(m_db, "SELECT coalesce(max(seq), 0) FROM changes");
    if (max.Step() != SQLITE_ROW) {
        return max.Error();
    }
    newest = max.Int(0);
    return code::Ok;
}

std::int32_t RegistryHive::ChangesSince(std::int64_t since, std::int64_t& newest, std::vector<std::string>& paths,
                                        bool& complete)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    paths.clear();
    Stmt bounds(m_db, "SELECT coalesce(min(seq), 0), coalesce(max(seq), 0) FROM changes");
    if (bounds.Step() != SQLITE_ROW) {
        return bounds.Error();
    }
    const std::int64_t oldest = bounds.Int(0);
    newest = bounds.Int(1);
    // Nothing is missing when the oldest row kept is at most since + 1. For since = 100, an oldest
    // row of 101 is complete, while 150 means that 101 to 149 were pruned.
    complete = !(oldest > since + 1);
    if (newest <= since) {
        return code::Ok;
    }
    // A change of a key that is gone since carries no path: the deletion of
    // that key is recorded at its parent, which is what a watcher sees.
    Stmt rows(m_db, "SELECT DISTINCT k.path FROM changes c JOIN keys k ON k.id = c.key "
                    "WHERE c.seq > ? AND c.seq <= ?");
    // The upper bound leaves rows that another process adds after the first query to the next
    // call; otherwise they would be reported twice.
    rows.Bind(1, since).Bind(2, newest);
    int step;
    while ((step = rows.Step()) == SQLITE_ROW) {
        paths.push_back(rows.Text(0));
    }
    return step == SQLITE_DONE ? code::Ok : rows.Error();
}

// Made on first use, so a hive without watches runs no polling thread. The reference is good only
// while the hive object lives.
RegistryChangeMonitor& RegistryHive::Monitor()
{
    std::lock_guard<std::mutex> lock(m_monitorMutex);
    if (!m_monitor) {
        m_monitor = std::make_unique<RegistryChangeMonitor>(*this);
    }
    return *m_monitor;
}

} // namespace machine
