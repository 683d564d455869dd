// The loopback test cloud (test_cloud.py) as the tests see it: a child
// python3 process serving HTTPS on 127.0.0.1 with a certificate that openssl
// made for this test run, scripted and read over its stdin and stdout.
//
// CloudMachine gives each test a scratch machine whose setting "HttpsCaFile"
// trusts the run's certificate authority.
#pragma once

#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "tests/common/PeerProcess.h"
#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// Certificates made once per test process (EC keys: made at once, where RSA
// keys cost a noticeable part of each test): "trusted" is the CA the client is
// pointed at; "other" is a second self-signed authority nobody trusts.
class TestCloudCertificates {
public:
    static const TestCloudCertificates& Get()
    {
        static TestCloudCertificates certs;
        return certs;
    }
    std::string Cert(const std::string& name) const { return m_dir.Path() + "/" + name + ".crt"; }
    std::string Key(const std::string& name) const { return m_dir.Path() + "/" + name + ".key"; }
    bool ok = true;

private:
    TestCloudCertificates()
    {
        for (const char* name : {"trusted", "other"}) {
            const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
                                    " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                                    Key(name) + "' -out '" + Cert(name) + "' >/dev/null 2>&1";
            ok = ok && std::system(cmd.c_str()) == 0;
        }
    }
    TempDir m_dir;
};

struct CloudRequest {
    std::string method, path, route, problem, accept, contentType, authorization, contentLength, body, json;
};

class TestCloud {
public:
    // Starts the server with the trusted certificate, or the other one.
    bool Start(bool otherAuthority = false)
    {
        const auto& certs = TestCloudCertificates::Get();
        const std::string name = otherAuthority ? "other" : "trusted";
        if (!certs.ok ||
            !m_process.Start("/usr/bin/env",
                             {PythonPath(), std::string(QEV_SOURCE_DIR) + "/tests/cloud/test_cloud.py",
                              certs.Cert(name), certs.Key(name)})) {
            return false;
        }
        const std::string line = m_process.ReadLine();
        if (line.rfind("port ", 0) != 0) {
            return false;
        }
        m_port = std::stoi(line.substr(5));
        return true;
    }
    void Stop() { m_process.Kill(); }

    int Port() const { return m_port; }
    std::u16string BaseUrl() const
    {
        const std::string url = "https://127.0.0.1:" + std::to_string(m_port);
        return std::u16string(url.begin(), url.end());
    }

    // The next request gets this answer; a body of "-" keeps the route's own.
    void Queue(int status, const std::string& body = "-", int delayMs = 0, bool close = false)
    {
        std::string hex = body == "-" ? "-" : body.empty() ? "_" : Hex(body);
        Command("queue " + std::to_string(status) + " " + std::to_string(delayMs) + (close ? " 1 " : " 0 ") + hex);
    }
    // The next request gets a body of n letters "a".
    void QueueLarge(int status, std::uint64_t n) { Command("queue " + std::to_string(status) + " 0 0 x" + std::to_string(n)); }
    void Clear() { Command("clear"); }
    // The account server knows this user (names and passwords without spaces).
    void AddUser(const std::string& name, const std::string& password) { Command("user " + name + " " + password); }
    // Blocks until n requests arrived (the server gives up after 30 s).
    void WaitForRequests(int n) { Command("wait " + std::to_string(n)); }
    // The most requests the server was answering at once since the last
    // Clear (a request counts until its answer starts to go out); -1 when
    // the server gives no count.
    int MostAtOnce()
    {
        Send("most");
        const std::string line = m_process.ReadLine();
        return line.rfind("most ", 0) == 0 ? std::stoi(line.substr(5)) : -1;
    }

    std::vector<CloudRequest> Requests()
    {
        Send("records");
        std::vector<CloudRequest> out;
        for (std::string line = m_process.ReadLine(); line != "end" && !line.empty(); line = m_process.ReadLine()) {
            std::vector<std::string> f;
            std::size_t at = 4;
            while (at <= line.size()) {
                const std::size_t end = line.find(' ', at);
                f.push_back(Unhex(line.substr(at, end == std::string::npos ? std::string::npos : end - at)));
                if (end == std::string::npos) {
                    break;
                }
                at = end + 1;
            }
            if (f.size() == 10) {
                out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]});
            }
        }
        return out;
    }

    static constexpr const char* kAbsent = "<absent>";

private:
    void Send(const std::string& command)
    {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(m_process.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    void Command(const std::string& command)
    {
        Send(command);
        ASSERT_EQ(m_process.ReadLine(), "ok") << command;
    }
    static std::string Hex(const std::string& s)
    {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    static std::string Unhex(const std::string& s)
    {
        if (s == "~") {
            return kAbsent;
        }
        if (s == "-") {
            return "";
        }
        std::string out;
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
            out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
        }
        return out;
    }

    PeerProcess m_process;
    int m_port = 0;
};

// A scratch machine whose settings trust the test run's authority.
class CloudMachine {
public:
    CloudMachine()
    {
        machine::SetMachineRootForTesting(m_root.Path());
        OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
        const std::string ca = TestCloudCertificates::Get().Cert("trusted");
        EXPECT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
        EXPECT_EQ(settings.SetStringValue(std::u16string(ca.begin(), ca.end()), u"HttpsCaFile", false), 0);
    }
    ~CloudMachine() { machine::SetMachineRootForTesting(""); }
    const std::string& Root() const { return m_root.Path(); }

private:
    TempDir m_root;
};
