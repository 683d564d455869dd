// A logger for tests that keeps every record it receives, decoded from the
// typed argument list.
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/log/OrnLogger.h"

#include <mutex>
#include <new>
#include <string>
#include <vector>

// Log and LogEx each build a Record from their arguments and hand it to Keep through Kept; Keep
// decodes the argument list and appends the record under m_lock, and Records gives out a copy.
class CapturingLogger final : public OrnLogger {
public:
    // revisionAsText tells which revision field counts: Log fills revision and leaves revisionText
    // empty, LogEx fills revisionText and leaves revision 0.
    struct Record {
        std::int32_t level;
        std::int64_t extra;
        std::u16string fileId;
        std::int32_t line;
        std::uint32_t build;
        bool revisionAsText;
        std::uint32_t revision;
        std::u16string revisionText;
        std::int32_t c3;
        std::int32_t c1;
        std::vector<std::int32_t> types;
        std::vector<OrnLogArg> items;
        std::vector<std::u16string> texts; // each text item, decoded
    };

    explicit CapturingLogger(std::int32_t threshold = 0, std::uint32_t flags = 0)
        : OrnLogger(threshold, flags)
    {
    }
    void Set(std::int32_t threshold, std::uint32_t flags)
    {
        SetThreshold(threshold);
        SetFlags(flags);
    }

    FwCode Log(std::int32_t level, std::int64_t extra, const char16_t* fileId, std::int32_t line,
               std::uint32_t build, std::uint32_t revision, std::int32_t c3, std::int32_t c1,
               const OrnLogArg* args) override
    {
        // The Record is built inside the lambda, so a bad_alloc while copying fileId also reaches
        // the handler in Kept. fileId must not be null, since a string is made from it.
        return Kept([&] { Keep({level, extra, fileId, line, build, false, revision, {}, c3, c1, {}, {}, {}}, args); });
    }
    FwCode LogEx(std::int32_t level, std::int64_t extra, const char16_t* fileId, std::int32_t line,
                 std::uint32_t build, const char16_t* revision, std::int32_t c3, std::int32_t c1,
                 const OrnLogArg* args) override
    {
        return Kept([&] { Keep({level, extra, fileId, line, build, true, 0, revision, c3, c1, {}, {}, {}}, args); });
    }

    // As the framework's loggers do: a record that finds no memory is
    // dropped and the call answers the code; no exception leaves a log call.
    template <class Fn>
    static FwCode Kept(Fn&& keep)
    {
        try {
            keep();
            return 0;
        } catch (const std::bad_alloc&) {
            return fwrc::OutOfMemory;
        }
    }

    std::vector<Record> Records()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_records;
    }

private:
    void Keep(Record r, const OrnLogArg* args)
    {
        // The list carries no count: it must end with a kOrnLogArgEnd entry, which is not stored
        // itself.
        for (int i = 0; args[i].type != kOrnLogArgEnd; ++i) {
            r.types.push_back(args[i].type);
            r.items.push_back(args[i]);
            if (args[i].type == kOrnLogArgText16) {
                r.texts.emplace_back(args[i].text16);
            } else if (args[i].type == kOrnLogArgCounted16) {
                // Counted text takes exactly length units, zeros included: u"ab\0c" with length 4
                // keeps four units, while the Text16 branch would stop after two.
                r.texts.emplace_back(args[i].text16, args[i].length);
            }
        }
        // Taken only once decoding is done, so logging threads wait for each other just for the
        // append.
        std::lock_guard<std::mutex> guard(m_lock);
        m_records.push_back(std::move(r));
    }

    std::mutex m_lock;
    std::vector<Record> m_records;
};
