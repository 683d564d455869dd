// The SQLite file behind the framework base module's value stores:
// <machine root>/framework/ravoredurer/stores.db (folder 0700, file 0600).
// One connection per file is shared by every store object of the process,
// together with the listener list of each store. Names and values only ever
// reach SQL as bound parameters; no name is ever part of a path.
// Statements are prepared once per connection and reset after every use, so
// no read or write keeps the file locked against other processes.
//
// Value reads are cached for as long as nobody has committed to the file
// since: in write-ahead-log mode every commit, by any connection of any
// process, rewrites the header of the shared log index (the "-shm" file),
// and SQLite itself keeps its page cache by the same test. Each read
// compares that header, mapped read-only, with the one seen when the cache
// was filled; any difference drops the whole cache. Without the log mode or
// the mapping every read goes to SQLite.
//
// Thread-safe: every operation runs under the object's lock. Results:
// 0xE0010002 for a name that is empty (where one is required) or not valid
// UTF-16, 0xE0010073 beyond the limits of IOrnBaseStores.h, 0xE001F910 for
// a missing value, 0xE001F911 for a missing store, 0xE0010071 when the
// database fails.
#pragma once

#include "platform/framework/base/OrnBaseSubscriptionList.h"
#include "platform/framework/FwCodes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class OrnBaseStoreDb {
public:
    enum class Type : int { Text = 1, Dword = 4 };

    struct Value {
        Type type = Type::Text;
        std::u16string text;
        std::uint32_t number = 0;
    };

    // The database of the current machine root, opened (and created) on
    // first use.
    [[nodiscard]] static FwCode Get(std::shared_ptr<OrnBaseStoreDb>* db);

    ~OrnBaseStoreDb();

    // The store "" is the module's own value store and always exists.
    [[nodiscard]] FwCode OpenStore(std::u16string_view store, bool create);
    [[nodiscard]] FwCode Read(std::u16string_view store, std::u16string_view name, Value* value);
    [[nodiscard]] FwCode Write(std::u16string_view store, std::u16string_view name, const Value& value);
    [[nodiscard]] FwCode Delete(std::u16string_view store, std::u16string_view name);
    [[nodiscard]] FwCode ListNames(std::u16string_view store, std::vector<std::u16string>* names);

    // The settings sections: 64-bit numbers, apart from the value stores.
    [[nodiscard]] FwCode OpenSection(std::u16string_view section, bool create);
    [[nodiscard]] FwCode ReadSetting(std::u16string_view section, std::u16string_view name,
                                     std::int64_t* value);
    [[nodiscard]] FwCode WriteSetting(std::u16string_view section, std::u16string_view name,
                                      std::int64_t value);
    [[nodiscard]] FwCode DeleteSetting(std::u16string_view section, std::u16string_view name);

    // Listeners of one store (made on first use).
    std::shared_ptr<OrnBaseSubscriptionList> Listeners(std::u16string_view store);

private:
    // The statements this class runs, each prepared on first use.
    enum class Query : int {
        InsertStore,
        FindStore,
        ReadValue,
        WriteValue,
        DeleteValue,
        ListNames,
        InsertSection,
        FindSection,
        ReadSetting,
        WriteSetting,
        DeleteSetting,
        Count
    };

    // Bytes of one copy of the log index header.
    static constexpr std::size_t kIndexHeaderBytes = 48;
    // A read's outcome as SQLite gave it: a value or its absence.
    struct Cached {
        FwCode code = 0;
        Value value;
    };

    explicit OrnBaseStoreDb(std::string file) : m_file(std::move(file)) {}
    [[nodiscard]] FwCode Open();
    // Maps the log index when the file is in write-ahead-log mode.
    void MapLogIndex();
    // Whether the cache still holds what SQLite would read now. Called
    // before the read it guards, so the tag is never newer than the values
    // stored under it. Caller holds m_lock.
    bool CacheIsCurrent();
    void DropCache();
    void Remember(const std::string& store, const std::string& name, FwCode code, const Value& value);
    // One value row as SQLite has it now. Caller holds m_lock.
    [[nodiscard]] FwCode ReadRow(const std::string& storeText, const std::string& nameText, Value* value);
    // The cached statement of a query (prepared now if need be), or null.
    // Caller holds m_lock.
    sqlite3_stmt* Prepared(Query query);

    std::string m_file;
    std::mutex m_lock;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statements[static_cast<int>(Query::Count)] = {};
    std::map<std::u16string, std::shared_ptr<OrnBaseSubscriptionList>> m_listeners;

    // The shared log index (read-only), or null.
    const void* m_logIndex = nullptr;
    std::size_t m_logIndexBytes = 0;
    // The log index header the cached reads were made under.
    unsigned char m_cacheTag[kIndexHeaderBytes] = {};
    bool m_cacheTagged = false;
    std::map<std::pair<std::string, std::string>, Cached> m_cache;
    std::size_t m_cacheBytes = 0;
};
