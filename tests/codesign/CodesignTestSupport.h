// Shared material of the code-signature tests: a machine root whose C:\sig
// folder holds the files under test, a shell in that folder for openssl and
// osslsigncode, a test PKI made once per build tree (root, intermediate,
// code signer, time-stamp authority, an EC signer, a self-signed signer and
// a version-1 chain), and a small DER editor in Python for crafted variants.
#pragma once

#include "base/files/OrnFileStream.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace codesigntest {

inline int RunPlainShell(const std::string& dir, const std::string& script)
{
    const std::string path = dir + "/.step.sh";
    {
        std::ofstream f(path);
        f << "set -e\ncd '" << dir << "'\n" << script << "\n";
    }
    const int status = std::system(("bash '" + path + "' >'" + dir + "/.step.log' 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A folder made by `script` once per build tree and reused by every test
// process after that: ctest runs each test in its own process, and making
// keys or cross-compiling per test costs minutes of CPU. The folder lives
// below QEV_TEST_CACHE_DIR; its name carries a hash of the script (an
// edited script makes a new folder) and the week, so certificates with a
// short validity are remade before they expire. It is made in a temporary
// folder and renamed into place, so parallel processes never see half of
// it; the loser of a race drops its copy. Answers "" (and fails the
// current test) when the script fails.
inline std::string CachedShellDir(const std::string& name, const std::string& script);

// Runs `script` with bash in `dir`, stopping at the first failing command;
// `python3` in it is the interpreter of PythonPath() (through `command`, so
// that the fallback `python3` does not call the function again).
inline int RunShell(const std::string& dir, const std::string& script)
{
    return RunPlainShell(dir, "python3() { command '" + PythonPath() + "' \"$@\"; }\nexport -f python3\n" +
                                  script);
}

inline std::string CachedShellDir(const std::string& name, const std::string& script)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL; // FNV-1a: stable across builds
    for (unsigned char c : script) {
        hash = (hash ^ c) * 0x100000001b3ULL;
    }
    char key[64];
    std::snprintf(key, sizeof key, "-%016llx-w%lld", static_cast<unsigned long long>(hash),
                  static_cast<long long>(::time(nullptr) / (7 * 24 * 3600)));
    const std::filesystem::path cache = QEV_TEST_CACHE_DIR;
    const std::filesystem::path ready = cache / (name + key);
    std::error_code ec;
    if (std::filesystem::is_directory(ready, ec)) {
        return ready.string();
    }
    std::filesystem::create_directories(cache, ec);
    std::string pattern = (cache / (name + ".tmp.XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder below " << cache;
        return "";
    }
    const int rc = RunPlainShell(pattern, script);
    if (rc != 0) {
        ADD_FAILURE() << "making " << name << " failed:\n" << ReadText(pattern + "/.step.log");
        std::filesystem::remove_all(pattern, ec);
        return "";
    }
    std::filesystem::rename(pattern, ready, ec);
    if (ec) {
        // Another process renamed its copy first; theirs is as good.
        std::filesystem::remove_all(pattern, ec);
    }
    return ready.string();
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The PKI, made once per build tree. Files: root.pem/.key, inter.pem/.key,
// leaf.pem/.key (serial 0a0b, chain.pem = leaf, inter, root), tsa.pem/.key
// (tsachain.pem = tsa, root), ec.pem/.key (EC signer issued by inter),
// self.pem/.key (self-signed), v1root.pem/.key and v1leaf.pem/.key
// (version-1 certificates, no extensions); cas.pem = inter, root.
inline const std::string& PkiDir()
{
    static const std::string dir = CachedShellDir("pki", R"(
cat > ext.cnf <<'X'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[leaf]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
[tsa]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
X
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $1.key 2>/dev/null; }
csr() { openssl req -new -key $1.key -out $1.csr -subj "$2"; }
key root; openssl req -x509 -key root.key -out root.pem -subj "/C=DE/O=Test Root/CN=Root CA" -days 30 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign"
key inter; csr inter "/C=DE/O=Test/CN=Intermediate"
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 0x1122334455 -days 30 \
  -extfile ext.cnf -extensions ca -out inter.pem
key leaf; csr leaf "/C=DE/O=Test/CN=Leaf Signer"
openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 0x0a0b -days 30 \
  -extfile ext.cnf -extensions leaf -out leaf.pem
key tsa; csr tsa "/C=DE/O=Test/CN=Time Stamps"
openssl x509 -req -in tsa.csr -CA root.pem -CAkey root.key -set_serial 77 -days 30 \
  -extfile ext.cnf -extensions tsa -out tsa.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
csr ec "/C=DE/O=Test/CN=EC Signer"
openssl x509 -req -in ec.csr -CA inter.pem -CAkey inter.key -set_serial 0x0e0c -days 30 \
  -extfile ext.cnf -extensions leaf -out ec.pem
key self; openssl req -x509 -key self.key -out self.pem -subj "/O=Self/CN=Self Signer" -days 30
key v1root; csr v1root "/O=V1/CN=V1 Root"
openssl x509 -req -in v1root.csr -signkey v1root.key -set_serial 0x01 -days 30 -out v1root.pem
key v1leaf; csr v1leaf "/O=V1/CN=V1 Leaf"
openssl x509 -req -in v1leaf.csr -CA v1root.pem -CAkey v1root.key -set_serial 0x7fffffffff -days 30 \
  -out v1leaf.pem
cat leaf.pem inter.pem root.pem > chain.pem
cat inter.pem root.pem > cas.pem
cat tsa.pem root.pem > tsachain.pem
)");
    return dir;
}

// A Python DER editor: `der` parses bytes into [tag, children-or-bytes]
// (constructed tags get lists), `enc` encodes such a tree again.
inline const char* kPythonDer = R"(
def der(b, i=0, end=None):
    end = len(b) if end is None else end
    out = []
    while i < end:
        tag = b[i]; i += 1
        l = b[i]; i += 1
        if l & 0x80:
            n = l & 0x7f; l = int.from_bytes(b[i:i+n], 'big'); i += n
        body = b[i:i+l]
        out.append([tag, der(body) if tag & 0x20 else body])
        i += l
    return out
def enc1(node):
    tag, v = node
    body = b''.join(enc1(c) for c in v) if isinstance(v, list) else bytes(v)
    n = len(body)
    if n < 0x80: ln = bytes([n])
    else:
        nb = n.to_bytes((n.bit_length() + 7) // 8, 'big'); ln = bytes([0x80 | len(nb)]) + nb
    return bytes([tag]) + ln + body
def sd(t): return t[0][1][1][1][0][1]   # the SignedData's children
def si(t): return [c for c in sd(t) if c[0] == 0x31][-1][1][0][1]  # the SignerInfo's children
def flip_last(node): node[1] = bytes(node[1][:-1]) + bytes([node[1][-1] ^ 1])
)";

class CodesignTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        std::filesystem::create_directories(Dir());
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    std::string Dir() const { return m_root.Path() + "/drive_c/sig"; }
    std::string PathOf(const std::string& name) const { return Dir() + "/" + name; }

    // Runs a shell script in the folder; $PKI is the test PKI's folder.
    void Sh(const std::string& script)
    {
        const int rc = RunShell(Dir(), "PKI='" + PkiDir() + "'\n" + script);
        ASSERT_EQ(rc, 0) << ReadText(Dir() + "/.step.log");
    }

    // Rewrites `in` into `out` with a Python program over `t` (the parsed
    // tree of `in`); the program sets `t` or `data` for the output.
    void EditDer(const std::string& in, const std::string& out, const std::string& program)
    {
        const std::string script = PathOf(".edit.py");
        {
            std::ofstream f(script);
            f << kPythonDer << "import sys\ndata = open(sys.argv[1], 'rb').read()\nt = der(data)\n"
              << program << "\nopen(sys.argv[2], 'wb').write(enc1(t[0]) if t else data)\n";
        }
        Sh("python3 .edit.py '" + in + "' '" + out + "'");
    }

    // EditDer for many outputs of one input in one Python run: each program
    // starts from a fresh parse of `in`.
    void EditDerEach(const std::string& in, const std::vector<std::pair<std::string, std::string>>& edits)
    {
        const std::string script = PathOf(".edit.py");
        {
            std::ofstream f(script);
            f << kPythonDer << "import sys\n";
            for (const auto& [out, program] : edits) {
                f << "data = open(sys.argv[1], 'rb').read()\nt = der(data)\n"
                  << program << "\nopen('" << out << "', 'wb').write(enc1(t[0]) if t else data)\n";
            }
        }
        Sh("python3 .edit.py '" + in + "'");
    }

    OrnCode OpenFile(const std::string& name, OrnFileStream& stream)
    {
        std::u16string path = u"C:\\sig\\";
        for (char c : name) {
            path.push_back(static_cast<char16_t>(c));
        }
        return stream.Open(path, OrnFileOpenExisting, OrnFileAccessRead, OrnFileShareRead, 0);
    }

    TempDir m_root;
};

} // namespace codesigntest
