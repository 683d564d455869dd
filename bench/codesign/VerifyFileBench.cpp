// Verifies one signed file (PE image, MSI package, cabinet or catalog:
// signature, chains and the file's digest) and, in
// the same run, times `osslsigncode verify` and `sha256sum` over the same
// file. Prints the median of each and the two ratios.
//
//   codesign_verify_bench <file> [rounds]
#include "base/streams/OrnMemoryStream.h"
#include "codesign/VerifyFileSignature.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

double TimeCommand(const std::string& command)
{
    const auto start = Clock::now();
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status == -1) {
        std::fprintf(stderr, "cannot run: %s\n", command.c_str());
        std::exit(2);
    }
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <signed file> [rounds]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 2;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::vector<double> ours, ossl, sha;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (view == MAP_FAILED) {
            std::fprintf(stderr, "cannot map %s\n", path.c_str());
            return 2;
        }
        OrnMemoryStream stream(view, size);
        const QTrustSettings settings;
        CQPinnedTrustCallback callback(settings);
        CQSignatureCheckResult result;
        const OrnCode code = VerifyFileSignature(&stream, &result, &callback, settings);
        munmap(view, size);
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (OrnFailed(code)) {
            std::fprintf(stderr, "verification failed: 0x%08X\n", static_cast<unsigned>(code));
            return 1;
        }
        ossl.push_back(TimeCommand("osslsigncode verify -in '" + path + "'"));
        sha.push_back(TimeCommand("sha256sum '" + path + "'"));
    }
    close(fd);
    const double o = Median(ours), v = Median(ossl), s = Median(sha);
    std::printf("file %s, %zu bytes, %d rounds (median ms)\n", path.c_str(), size, rounds);
    std::printf("verifier %.1f  osslsigncode verify %.1f  sha256sum %.1f\n", o, v, s);
    std::printf("verifier / osslsigncode = %.2f  verifier / sha256sum = %.2f\n", o / v, o / s);
    return 0;
}
