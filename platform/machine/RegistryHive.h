// One registry hive of the simulated machine: a SQLite file below
// <machine root>/registry/, created with mode 0600 (the machine hive decides
// where code is loaded from, so nobody else may write it).
//
// Keys are '\'-separated paths below the hive root; empty components (a
// leading, trailing or doubled '\') are ignored. Key paths and value names
// compare without regard to ASCII case (SQLite's NOCASE collation), other
// characters exactly. Values keep their registry type: strings are stored as
// UTF-8 text, DWORD and QWORD values as integers, everything else as a blob,
// so values written with the sqlite3 tool read back naturally:
//
//   INSERT OR REPLACE INTO vals(key, name, type, data)
//     SELECT id, 'NewsID', 1, 'abc' FROM keys WHERE path = 'Software\Orn\Qev';
//
// Triggers append every change (by any process, the sqlite3 tool included) to
// the table "changes"; change watches poll it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace machine {

enum class Hive { LocalMachine, CurrentUser };

// Registry value types.
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_MULTI_SZ = 7;
constexpr std::uint32_t REG_QWORD = 11;

// A value as stored: its type and one of the three storage forms.
struct RegistryValue {
    enum class Storage { Null, Text, Number, Bytes };
    std::uint32_t type = REG_NONE;
    Storage storage = Storage::Null;
    std::string text;
    std::int64_t number = 0;
    std::vector<std::uint8_t> bytes;

    static RegistryValue String(std::string_view utf8, std::uint32_t type = REG_SZ);
    static RegistryValue Number(std::uint64_t value, std::uint32_t type = REG_DWORD);
    static RegistryValue Binary(std::vector<std::uint8_t> data, std::uint32_t type = REG_BINARY);
};

class RegistryChangeMonitor;

class RegistryHive {
public:
    // The hive of the current machine root. One object per file and process,
    // shared by every holder.
    [[nodiscard]] static std::int32_t Open(Hive hive, std::shared_ptr<RegistryHive>& out);
    // <machine root>/registry/machine.db, or user-<uid>.db for the current
    // user's hive.
    static std::string FilePath(Hive hive);
    // The key path with empty components removed.
    static std::string NormalizePath(std::string_view path);

    ~RegistryHive();
    RegistryHive(const RegistryHive&) = delete;
    RegistryHive& operator=(const RegistryHive&) = delete;

    // Key id 1 is the hive root.
    static constexpr std::int64_t kRootId = 1;

    [[nodiscard]] std::int32_t FindKey(std::string_view path, std::int64_t& id);
    // Creates every missing key along the path.
    [[nodiscard]] std::int32_t CreateKey(std::string_view path, std::int64_t& id);
    // A key with subkeys is deleted only with `recursive`.
    [[nodiscard]] std::int32_t DeleteKey(std::string_view path, bool recursive);
    bool KeyIdExists(std::int64_t id);
    [[nodiscard]] std::int32_t KeyPath(std::int64_t id, std::string& path);

    [[nodiscard]] std::int32_t GetValue(std::int64_t key, std::string_view name, RegistryValue& out);
    [[nodiscard]] std::int32_t SetValue(std::int64_t key, std::string_view name, const RegistryValue& value);
    [[nodiscard]] std::int32_t DeleteValue(std::int64_t key, std::string_view name);
    // Names in the order of their case-folded text.
    [[nodiscard]] std::int32_t ListSubkeys(std::int64_t key, std::vector<std::string>& names);
    [[nodiscard]] std::int32_t ListValues(std::int64_t key, std::vector<std::string>& names);

    // The newest change number and the key paths changed after `since`;
    // `complete` is false when older changes were pruned in between.
    [[nodiscard]] std::int32_t ChangesSince(std::int64_t since, std::int64_t& newest,
                                            std::vector<std::string>& paths, bool& complete);
    [[nodiscard]] std::int32_t NewestChange(std::int64_t& newest);

    RegistryChangeMonitor& Monitor();
    const std::string& File() const { return m_file; }

private:
    explicit RegistryHive(std::string file);
    [[nodiscard]] std::int32_t OpenDb();
    [[nodiscard]] std::int32_t Exec(const char* sql);
    [[nodiscard]] std::int32_t FindKeyLocked(const std::string& normalized, std::int64_t& id);
    void AfterWrite();

    std::string m_file;
    std::mutex m_mutex; // guards the connection and multi-statement transactions
    sqlite3* m_db = nullptr;
    std::unique_ptr<RegistryChangeMonitor> m_monitor;
    std::mutex m_monitorMutex;
};

} // namespace machine
