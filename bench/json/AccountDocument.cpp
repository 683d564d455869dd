/*
 * Builds a JSON text of at least a requested number of bytes that looks like an account with a
 * list of devices. The text is appended piece by piece to one string, with no JSON library and no
 * check at the end, so each helper must leave balanced brackets and correct commas behind it. One
 * generator with a fixed seed is passed by reference through the helpers, so repeated calls with
 * the same size give the same text. Each draw advances that shared state, so adding, dropping or
 * moving one changes the values drawn after it.
 */
#include "AccountDocument.h"

#include <cstdint>
#include <string_view>

namespace jsonbench {
namespace {

// A small fixed generator (splitmix64), so the document does not depend on
// the standard library's distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next()
    {
        // Only the addition is kept in the state; the mixing below works on the copy z. Unsigned
        // overflow wraps by definition, so the sum needs no guard.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must not be 0, since the remainder would then divide by zero.
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
    template <std::size_t N>
    std::string_view Pick(const std::string_view (&items)[N])
    {
        // N is deduced from the array, so the index stays in range when a table grows or shrinks.
        return items[Below(N)];
    }

private:
    std::uint64_t m_state;
};

constexpr std::string_view kFirstNames[] = {"Anna", "Jörg", "Zoë", "Ben", "Chloé", "Mateo", "Søren", "Li", "Grace",
                                            "Łukasz", "Yuki", "Omar", "Åsa", "Noah", "Ines", "François"};
constexpr std::string_view kDeviceKinds[] = {"Laptop", "Desktop", "Phone", "Tablet", "Server", "Büro-PC", "노트북",
                                             "パソコン", "Gaming rig 🎮"};
constexpr std::string_view kPlatforms[] = {"windows", "macos", "android", "ios", "linux"};
constexpr std::string_view kModules[] = {"antivirus", "firewall", "webProtection", "ransomwareShield",
                                         "vpn", "passwordManager", "parentalControl", "backup"};
constexpr std::string_view kStates[] = {"on", "off", "expired", "attention", "installing"};
constexpr std::string_view kApps[] = {"Browser", "Mail", "Office Suite", "Photo Editor", "Music",
                                      "Chat", "Maps", "Terminal", "Notes", "Password Vault"};
constexpr std::string_view kEvents[] = {"threatBlocked", "scanFinished", "updateInstalled", "loginFailed",
                                        "deviceAdded", "licenseRenewed"};
// These entries are already JSON-escaped: in the raw strings the backslashes reach the document as
// written, so a parser meets real escape sequences, while other entries carry plain UTF-8 or
// nothing at all.
constexpr std::string_view kNotes[] = {
    "",
    "Kitchen machine, shared by the family",
    R"(Says \"update failed\" after restart\n see ticket)",
    R"(Tab\tseparated\tnotes)",
    "Managed by IT; do not remove",
    "Ünïcödé note with ümläuts and 中文字符",
    R"(path C:\\Users\\Public\\Documents \u00e9)",
};

void Hex(Random& rng, std::string& out, int digits)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < digits; ++i) {
        out.push_back(kDigits[rng.Below(16)]);
    }
}

// Copies the text without escaping it, so callers must pass text that is already valid inside a
// JSON string.
void Quoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    out.append(text);
    out.push_back('"');
}

void Key(std::string& out, std::string_view name)
{
    Quoted(out, name);
    out.push_back(':');
}

void Timestamp(Random& rng, std::string& out)
{
    out += "\"2026-";
    // Month and day are split into tens and units to keep two digits, so 7 becomes "07". Stopping
    // at day 28 keeps the date valid in every month. Hours start at 10 and run to 23, minutes and
    // seconds from 10 to 59, so those need no padding.
    const auto month = 1 + rng.Below(12);
    const auto day = 1 + rng.Below(28);
    out += std::to_string(month / 10) + std::to_string(month % 10) + "-" + std::to_string(day / 10) +
           std::to_string(day % 10) + "T" + std::to_string(10 + rng.Below(14)) + ":" +
           std::to_string(10 + rng.Below(50)) + ":" + std::to_string(10 + rng.Below(50)) + "Z\"";
}

void Module(Random& rng, std::string& out, std::string_view name)
{
    out += '{';
    Key(out, "id");
    Quoted(out, name);
    out += ',';
    Key(out, "enabled");
    out += rng.Below(4) != 0 ? "true" : "false";
    out += ',';
    Key(out, "state");
    Quoted(out, rng.Pick(kStates));
    out += ',';
    Key(out, "version");
    out += '"' + std::to_string(rng.Below(30)) + '.' + std::to_string(rng.Below(100)) + '.' +
           std::to_string(rng.Below(10000)) + '"';
    out += ',';
    Key(out, "updated");
    Timestamp(rng, out);
    out += ',';
    Key(out, "definitions");
    // Thirteen digits, so a parser needs a 64-bit integer to hold the value exactly.
    out += std::to_string(1700000000000ull + rng.Below(100000000000ull));
    out += '}';
}

void Device(Random& rng, std::string& out, std::uint64_t index)
{
    out += '{';
    Key(out, "deviceId");
    out += '"';
    Hex(rng, out, 32);
    out += "\",";
    Key(out, "name");
    out += '"';
    out += rng.Pick(kDeviceKinds);
    out += " of ";
    out += rng.Pick(kFirstNames);
    out += ' ' + std::to_string(index) + "\",";
    Key(out, "platform");
    Quoted(out, rng.Pick(kPlatforms));
    out += ',';
    Key(out, "osVersion");
    out += '"' + std::to_string(rng.Below(15)) + '.' + std::to_string(rng.Below(10)) + '.' +
           std::to_string(rng.Below(30000)) + "\",";
    Key(out, "online");
    out += rng.Below(2) != 0 ? "true," : "false,";
    Key(out, "lastSeen");
    Timestamp(rng, out);
    out += ',';
    Key(out, "score");
    out += std::to_string(rng.Below(100)) + '.' + std::to_string(rng.Below(10)) + ',';
    Key(out, "drift");
    out += rng.Below(2) != 0 ? "-" : "";
    // Draws of 3, 45 and 7 after a minus sign give -3.45e-7. The leading digit is 1 to 9, and the
    // fraction is not padded, so 45 means .45 and not .045.
    out += std::to_string(rng.Below(9) + 1) + '.' + std::to_string(rng.Below(1000)) + "e-" +
           std::to_string(rng.Below(12)) + ',';
    Key(out, "location");
    if (rng.Below(3) == 0) {
        out += "null";
    } else {
        // The minus sign is part of the literal, so longitudes are written as negative numbers,
        // while latitudes have no sign.
        out += "{\"lat\":" + std::to_string(rng.Below(90)) + '.' + std::to_string(rng.Below(1000000)) +
               ",\"lon\":-" + std::to_string(rng.Below(180)) + '.' + std::to_string(rng.Below(1000000)) + '}';
    }
    out += ',';
    Key(out, "tags");
    out += '[';
    const auto tags = rng.Below(4);
    for (std::uint64_t i = 0; i < tags; ++i) {
        out += i != 0 ? "," : "";
        Quoted(out, rng.Pick(kFirstNames));
    }
    out += "],";
    Key(out, "notes");
    Quoted(out, rng.Pick(kNotes));
    out += ',';
    Key(out, "protection");
    out += '{';
    Key(out, "modules");
    out += '[';
    // Gives 2 to 6 modules, taken from the front of the table in order. The highest index is 5,
    // within its eight entries, and no id repeats within a device; raising the bound past 8 in
    // total would read beyond the table.
    const auto modules = 2 + rng.Below(5);
    for (std::uint64_t i = 0; i < modules; ++i) {
        out += i != 0 ? "," : "";
        Module(rng, out, kModules[i]);
    }
    out += "],";
    Key(out, "licenseKey");
    out += '"';
    Hex(rng, out, 20);
    out += "\"},";
    Key(out, "apps");
    out += '[';
    const auto apps = rng.Below(8);
    for (std::uint64_t i = 0; i < apps; ++i) {
        // The comma goes before every element but the first, so a count of 0 leaves a valid empty
        // array.
        out += i != 0 ? ",{" : "{";
        Key(out, "name");
        Quoted(out, rng.Pick(kApps));
        out += ',';
        Key(out, "version");
        out += '"' + std::to_string(rng.Below(120)) + ".0." + std::to_string(rng.Below(9999)) + "\",";
        Key(out, "size");
        // Can exceed the signed 32-bit range but stays below the unsigned 32-bit limit.
        out += std::to_string(rng.Below(4000000000ull));
        out += ',';
        Key(out, "autoUpdate");
        out += rng.Below(2) != 0 ? "true" : "false";
        out += '}';
    }
    out += "],";
    Key(out, "events");
    out += '[';
    const auto events = rng.Below(5);
    for (std::uint64_t i = 0; i < events; ++i) {
        out += i != 0 ? ",{" : "{";
        Key(out, "kind");
        Quoted(out, rng.Pick(kEvents));
        out += ',';
        Key(out, "at");
        Timestamp(rng, out);
        out += ',';
        Key(out, "details");
        out += rng.Below(2) != 0 ? "null" : "{\"count\":" + std::to_string(rng.Below(50)) + '}';
        out += '}';
    }
    out += "]}";
}

} // namespace

std::string MakeAccountDocument(std::size_t minBytes)
{
    Random rng(20261217);
    std::string out;
    // The extra room is for the device that crosses the requested size; it is only a reservation,
    // and the string still grows if that is not enough.
    out.reserve(minBytes + 4096);
    out += "{\"accountId\":\"";
    Hex(rng, out, 32);
    out += "\",\"owner\":{\"name\":\"Jörg Ünal\",\"email\":\"joerg@example.org\",\"locale\":\"de-DE\","
           "\"verified\":true,\"phone\":null},\"created\":";
    Timestamp(rng, out);
    out += ",\"settings\":{\"reportLevel\":3,\"shareStatistics\":false,\"ratio\":0.25,\"limits\":[1,10,100,1e3]},"
           "\"devices\":[";
    // The size is tested only between devices, so the last one is always written whole and the
    // result overshoots minBytes. If the header alone reaches minBytes, as with 0, the device list
    // stays empty and the document is still complete.
    for (std::uint64_t index = 0; out.size() < minBytes; ++index) {
        if (index != 0) {
            out.push_back(',');
        }
        Device(rng, out, index);
    }
    out += "]}";
    return out;
}

} // namespace jsonbench
