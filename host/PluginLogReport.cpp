/*
 * Puts the plug-in's log configuration in place and picks out the error records of a failed start.
 * Mark notes the size of each record file, and ErrorRecordsSinceMark later reads each file from
 * that size on. Mark has to come first, since it also sets the folder that the later call reads.
 * EnsureConfiguration uses none of this state.
 */
#include "host/PluginLogReport.h"

#include "base/core/NtStatusConversion.h"
#include "base/log/OrnLogLibrary.h"
#include "platform/nt/PathConversion.h"
#include "platform/sys/OrnUtfCodec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

OrnCode ToPosix(const std::u16string& windowsPath, std::string& out)
{
    const NTSTATUS status = WindowsPathToPosix(windowsPath, out);
    return status >= 0 ? rc::Ok : ErrorFromNtStatus(status);
}

// Keeps empty parts, so that field positions hold: "a", tab, tab, "b" gives three parts with an
// empty one in the middle. An empty line gives one empty part.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) {
            return parts;
        }
        start = tab + 1;
    }
}

OrnCode MakeFolders(const std::string& folder)
{
    // The search starts at index 1 to pass over the leading slash. "/a/b" makes "/a" first; then
    // no slash is left, substr returns the whole path, and "/a/b" is made last.
    for (std::string::size_type slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        // A folder that exists already is no failure, so repeated starts pass through here.
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return ErrorFromErrno(errno);
        }
        if (slash == std::string::npos) {
            return rc::Ok;
        }
    }
}

bool IsRecordFile(const std::string& folder, const std::string& name, std::uint64_t& size)
{
    // Asks for at least one character before the suffix: "a.log" passes, ".log" does not.
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".log") != 0) {
        return false;
    }
    struct stat st {};
    // lstat does not follow symbolic links, so a link with a fitting name is not taken for a
    // record file.
    if (::lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

} // namespace

const char* PluginLogReport::DefaultConfiguration()
{
    return "# Written by qevhost because the file was absent: the plug-in's loggers\n"
           "# write warnings and errors (level 300000 and above) to qsvcplg.log.\n"
           "[QEV.QSVC.PLG]\n"
           "threshold = 300000\n"
           "file = qsvcplg.log\n"
           "[QEV.SVC.QMSGDISP]\n"
           "threshold = 300000\n"
           "file = qsvcplg.log\n";
}

OrnCode PluginLogReport::EnsureConfiguration(std::string& path, bool& written)
{
    written = false;
    // The folder the log library looks in first; it falls back to the
    // module's folder only when this one does not exist.
    std::u16string windowsFolder;
    OrnCode code = OrnLogLibrary::Environment().productDataFolder(12, u"log", windowsFolder);
    std::string folder;
    if (OrnSucceeded(code)) {
        code = ToPosix(windowsFolder, folder);
    }
    if (OrnFailed(code)) {
        return code;
    }
    code = MakeFolders(folder);
    if (OrnFailed(code)) {
        return code;
    }
    path = folder + "/" + orn::utf::Utf16ToUtf8(kConfigFileName);
    // A configuration in place stays: no temporary file and no sync on every
    // start (the link below would refuse to replace it anyway).
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        return rc::Ok;
    }
    // Written whole to a temporary file, then linked into place: link never
    // replaces a file that appeared meanwhile, and no half file is ever seen.
    std::string temp = folder + "/.qsvcplglog.cfg.XXXXXX";
    // mkstemp replaces the six X characters in temp itself, so temp names the real file from here
    // on. It lies in the target's folder because link cannot cross file systems.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return ErrorFromErrno(errno);
    }
    const std::string text = DefaultConfiguration();
    // mkstemp gives access to the owner only; this lets other users read the configuration too.
    bool ok = ::fchmod(fd, 0644) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        // One write may take only part of the text. If 100 of 300 bytes went out, the next round
        // starts at offset 100 with 200 left.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    // The content is flushed to disk before the final name exists.
    ok = ok && ::fsync(fd) == 0;
    // Saved here because close and unlink can change errno.
    const int savedErrno = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.c_str());
        return ErrorFromErrno(savedErrno);
    }
    // If another process has created the file meanwhile, EEXIST leaves the code Ok and written
    // false. After a successful link, the unlink below removes just the temporary name; the file
    // lives on under path.
    if (::link(temp.c_str(), path.c_str()) == 0) {
        written = true;
    } else if (errno != EEXIST) {
        code = ErrorFromErrno(errno);
    }
    ::unlink(temp.c_str());
    return code;
}

OrnCode PluginLogReport::RecordFolder(std::string& folder)
{
    // The folder the log library creates for its records (the local
    // application data folder of the service's user); the module creates it.
    std::u16string windowsFolder;
    OrnCode code = OrnLogLibrary::Environment().productDataFolder(14, u"log", windowsFolder);
    return OrnSucceeded(code) ? ToPosix(windowsFolder, folder) : code;
}

OrnCode PluginLogReport::Mark()
{
    // Sizes from an earlier Mark must not limit what a later report reads.
    m_ends.clear();
    OrnCode code = RecordFolder(m_folder);
    if (OrnFailed(code)) {
        return code;
    }
    DIR* dir = ::opendir(m_folder.c_str());
    if (dir == nullptr) {
        // No folder yet: every record file that appears is new.
        return errno == ENOENT ? rc::Ok : ErrorFromErrno(errno);
    }
    while (const dirent* entry = ::readdir(dir)) {
        std::uint64_t size = 0;
        if (IsRecordFile(m_folder, entry->d_name, size)) {
            m_ends[entry->d_name] = size;
        }
    }
    ::closedir(dir);
    return rc::Ok;
}

OrnCode PluginLogReport::ErrorRecordsSinceMark(std::vector<std::string>& records)
{
    // The folder stays empty until Mark has asked for it.
    if (m_folder.empty()) {
        return rc::WrongState;
    }
    DIR* dir = ::opendir(m_folder.c_str());
    if (dir == nullptr) {
        return errno == ENOENT ? rc::Ok : ErrorFromErrno(errno);
    }
    std::vector<std::pair<std::string, std::uint64_t>> files;
    while (const dirent* entry = ::readdir(dir)) {
        std::uint64_t size = 0;
        if (IsRecordFile(m_folder, entry->d_name, size)) {
            files.emplace_back(entry->d_name, size);
        }
    }
    ::closedir(dir);
    // A name without a mark is read from 0. With a mark of 1000, a file now 1500 bytes long is
    // read from byte 1000, and one now 200 bytes long from 0.
    for (const auto& [name, size] : files) {
        const auto it = m_ends.find(name);
        // A file that shrank was started anew: all of it is new.
        std::uint64_t from = it != m_ends.end() && it->second <= size ? it->second : 0;
        std::ifstream in(m_folder + "/" + name, std::ios::binary);
        if (!in) {
            continue;
        }
        in.seekg(static_cast<std::streamoff>(from));
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> fields = SplitTabs(line);
            // level, time, source file id, line, build, revision, arguments
            if (fields.size() < 6) {
                continue;
            }
            char* end = nullptr;
            // The level field must be a number to its last character: "400000" is kept, while
            // "300000", "4x" and an empty field are passed over.
            const long level = std::strtol(fields[0].c_str(), &end, 10);
            if (end == fields[0].c_str() || *end != '\0' || level < kErrorLevel) {
                continue;
            }
            std::string record = fields[2] + ":" + fields[3];
            for (std::size_t i = 6; i < fields.size(); ++i) {
                record += "\t" + fields[i];
            }
            // Records are added to the caller's list, which is not cleared first.
            records.push_back(record);
        }
    }
    return rc::Ok;
}
