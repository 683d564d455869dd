// Verifies one signed file (PE image, MSI package, cabinet or catalog:
// signature, chains and the file's digest) and, in the same run, times
// `osslsigncode verify` and `sha256sum` over the same file. Prints the
// median of each and the ratios.
//
// The verifier is timed twice per round: through a file stream opened on
// the file for the round (how the service hands it a file) and through a
// memory stream over a fresh read-only mapping of the file.
//
//   codesign_verify_bench <file> [rounds]
#include "base/files/OrnFileStream.h"
#include "base/streams/OrnMemoryStream.h"
#include "codesign/verify/VerifyFileSignature.h"
#include "platform/machine/MachineRoot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double TimeCommand(const std::string& command)
{
    const auto start = Clock::now();
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    const double ms = Since(start);
    if (status == -1) {
        std::fprintf(stderr, "cannot run: %s\n", command.c_str());
        std::exit(2);
    }
    return ms;
}

OrnCode Verify(IOrnStream* stream)
{
    const QTrustSettings settings;
    CQPinnedTrustCallback callback(settings);
    CQSignatureCheckResult result;
    return VerifyFileSignature(stream, &result, &callback, settings);
}

bool Report(const char* how, OrnCode code)
{
    if (OrnFailed(code)) {
        std::fprintf(stderr, "verification (%s) failed: 0x%08X\n", how, static_cast<unsigned>(code));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <signed file> [rounds]\n", argv[0]);
        return 2;
    }
    const std::string path = std::filesystem::absolute(argv[1]).string();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 2;
    }
    const auto size = static_cast<std::size_t>(st.st_size);

    // The file stream opens machine paths: a scratch machine whose drive C
    // holds a link to the file.
    char rootTemplate[] = "/tmp/codesign-bench-XXXXXX";
    if (mkdtemp(rootTemplate) == nullptr) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 2;
    }
    const std::string root = rootTemplate;
    std::error_code ec;
    std::filesystem::create_directories(root + "/drive_c", ec);
    std::filesystem::create_symlink(path, root + "/drive_c/bench.bin", ec);
    if (ec) {
        std::fprintf(stderr, "cannot link the file into %s\n", root.c_str());
        return 2;
    }
    machine::SetMachineRootForTesting(root);

    std::vector<double> viaFile, viaMapping, ossl, sha;
    int status = 0;
    for (int i = 0; i < rounds && status == 0; ++i) {
        auto start = Clock::now();
        {
            OrnFileStream file;
            OrnCode code = file.Open(u"C:\\bench.bin", OrnFileOpenExisting, OrnFileAccessRead, OrnFileShareRead, 0);
            if (OrnSucceeded(code)) {
                code = Verify(&file);
            }
            if (!Report("file stream", code)) {
                status = 1;
                break;
            }
        }
        viaFile.push_back(Since(start));

        start = Clock::now();
        void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (view == MAP_FAILED) {
            std::fprintf(stderr, "cannot map %s\n", path.c_str());
            status = 2;
            break;
        }
        OrnCode code = rc::Ok;
        {
            OrnMemoryStream stream(view, size);
            code = Verify(&stream);
        }
        munmap(view, size);
        viaMapping.push_back(Since(start));
        if (!Report("mapping", code)) {
            status = 1;
            break;
        }
        ossl.push_back(TimeCommand("osslsigncode verify -in '" + path + "'"));
        sha.push_back(TimeCommand("sha256sum '" + path + "'"));
    }
    close(fd);
    machine::SetMachineRootForTesting("");
    std::filesystem::remove_all(root, ec);
    if (status != 0) {
        return status;
    }
    const double f = Median(viaFile), m = Median(viaMapping), v = Median(ossl), s = Median(sha);
    std::printf("file %s, %zu bytes, %d rounds (median ms)\n", path.c_str(), size, rounds);
    std::printf("verifier: file stream %.1f, mapping %.1f  osslsigncode verify %.1f  sha256sum %.1f\n", f, m, v,
                s);
    std::printf("file stream / osslsigncode = %.2f  mapping / osslsigncode = %.2f  file stream / sha256sum = %.2f\n",
                f / v, m / v, f / s);
    return 0;
}
