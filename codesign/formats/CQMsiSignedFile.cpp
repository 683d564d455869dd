/*
 * Verifies a compound file whose signature sits in a stream of its own. Open loads the whole
 * directory into entries, copies the signature stream into signatureBlob and opens the root on
 * that copy. VerifyFileDigest reads the algorithm from the root, and ComputeFileDigest walks the
 * storages from the root entry through HashStorage, which gets each level's entries from
 * CollectSiblings. Entries are addressed by their directory number, and one visited set is shared
 * by the whole walk.
 */
#include "codesign/formats/CQMsiSignedFile.h"

#include "base/crypto/OrnDigestContext.h"
#include "codesign/der/CQDerDigest.h"
#include "codesign/QSignatureErrorCode.h"

#include <openssl/objects.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// U+0005 "DigitalSignature" U+0000 as UTF-16LE: 18 units, 36 bytes.
constexpr std::uint8_t kSignatureName[36] = {5,   0, 'D', 0, 'i', 0, 'g', 0, 'i', 0, 't', 0,
                                             'a', 0, 'l', 0, 'S', 0, 'i', 0, 'g', 0, 'n', 0,
                                             'a', 0, 't', 0, 'u', 0, 'r', 0, 'e', 0, 0,   0};

// Stops at 32 units, because a name that fills the field has no terminating zero.
std::uint32_t NameUnits(const CQOleDirEntry* e)
{
    std::uint32_t n = 0;
    while (n < 32 && (e->name[2 * n] != 0 || e->name[2 * n + 1] != 0)) {
        ++n;
    }
    return n;
}

} // namespace

CQMsiSignedFile::CQMsiSignedFile(IOrnStream* file) : CQPkcs7SignedFile(file)
{
    window.Attach(file);
}

// The root was opened on signatureBlob, so it is dropped while that blob still exists.
CQMsiSignedFile::~CQMsiSignedFile()
{
    DropRoot();
    window.Detach();
}

// The comparison includes the terminating zero, so a longer name that merely starts with these
// characters does not match.
bool CQMsiSignedFile::IsSignatureEntry(const CQOleDirEntry& entry)
{
    return entry.type == ole::kTypeStream && std::memcmp(entry.name, kSignatureName, sizeof kSignatureName) == 0;
}

// Orders by raw UTF-16LE bytes, low byte first, not by code unit value: U+0100 (00 01) comes
// before U+0041 (41 00). The digest depends on this order, so a comparison by character would
// change it.
int CQMsiSignedFile::CompareEntryNames(const CQOleDirEntry* a, const CQOleDirEntry* b)
{
    // Comparing the shorter name's units and then the lengths orders like a
    // comparison that includes the shorter name's terminating zero, without
    // reading past a name that fills all 32 units.
    const std::uint32_t la = NameUnits(a);
    const std::uint32_t lb = NameUnits(b);
    const int c = std::memcmp(a->name, b->name, 2 * std::size_t{std::min(la, lb)});
    if (c != 0) {
        return c;
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

OrnCode CQMsiSignedFile::LoadDirectory()
{
    entries.clear();
    signatureEntry.reset();
    rootEntry.reset();
    CQOleDirEntry entry;
    OrnCode code = reader.ReadRootEntry(&entry);
    std::uint32_t id = 0;
    while (OrnSucceeded(code)) {
        if (id != 0 && entry.type == ole::kTypeRoot) {
            // A second root ends the directory.
            code = ole::EndOfDirectory;
            break;
        }
        try {
            // Every entry read is kept, whatever its type, so that an entry's position equals its
            // number; child and sibling links index this vector directly.
            entries.push_back(std::make_unique<CQOleDirEntry>(entry));
            if (IsSignatureEntry(entry)) {
                signatureEntry = std::make_unique<CQOleDirEntry>(entry);
            }
            if (entry.type == ole::kTypeRoot) {
                rootEntry = std::make_unique<CQOleDirEntry>(entry);
            }
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
        // Moves the reader's dirSector and dirIndex to the next slot, which the read below then
        // uses; id advances only with them.
        code = reader.NextDirEntry();
        if (OrnSucceeded(code)) {
            ++id;
            code = reader.ReadDirEntry(&entry, reader.dirSector, reader.dirIndex, id);
        }
    }
    // The loop ends only with a code other than success, and the end of the directory is the one
    // that means all entries were read.
    if (code != ole::EndOfDirectory) {
        return code;
    }
    return rootEntry ? rc::Ok : rc::BadData;
}

OrnCode CQMsiSignedFile::Open()
{
    if (opened != 0) {
        return rc::Ok;
    }
    // A root left by an earlier failed attempt must go before signatureBlob, which it reads from,
    // is resized and refilled.
    DropRoot();
    reader.Prepare(file, &window);
    OrnCode code = reader.Open();
    if (OrnFailed(code)) {
        return code;
    }
    code = LoadDirectory();
    if (OrnFailed(code)) {
        return code;
    }
    if (signatureEntry) {
        const std::uint64_t size = signatureEntry->size;
        // A stream cannot be larger than the file; the size is not trusted
        // with an allocation before that holds.
        if (size > reader.fileSize) {
            return rc::EndOfData;
        }
        code = signatureBlob.SetSize(size);
        if (OrnFailed(code)) {
            return code;
        }
        std::uint64_t copied = 0;
        // Streams shorter than the header's cutoff live in the mini stream. With a cutoff of 4096,
        // a size of 4095 is read there and 4096 from regular sectors.
        code = size < reader.header.miniStreamCutoff
                   ? reader.ReadMiniStream(signatureEntry->startSector, size, signatureBlob.Data(), size, &copied)
                   : reader.ReadStream(signatureEntry->startSector, size, signatureBlob.Data(), size, &copied);
        if (OrnFailed(code)) {
            return code;
        }
        code = OpenRoot(&signatureBlob, 0, nullptr);
        if (OrnFailed(code)) {
            return code;
        }
    }
    opened = 1;
    return rc::Ok;
}

// Gathers all entries of one storage by following left and right links, in no useful order; the
// caller sorts them. The first index must already be checked against entries.
OrnCode CQMsiSignedFile::CollectSiblings(std::uint32_t first, std::vector<const CQOleDirEntry*>* list,
                                         CQEntryBitSet* visited)
{
    // An explicit stack: a sibling tree as deep as the directory is long
    // must not exhaust the thread's stack.
    std::vector<std::uint32_t> pending;
    try {
        if (visited->TestBit(first) || !visited->SetBit(first)) {
            return rc::BadData;
        }
        pending.push_back(first);
        while (!pending.empty()) {
            const CQOleDirEntry* e = entries[pending.back()].get();
            pending.pop_back();
            for (const std::uint32_t sibling : {e->leftSibling, e->rightSibling}) {
                if (sibling == ole::kNoEntry) {
                    continue;
                }
                // The bit is set when an index is pushed, not when it is popped, so no entry can
                // be queued twice. An entry linking to itself, or one already reached from another
                // storage, ends in BadData.
                if (sibling >= entries.size() || !entries[sibling] || visited->TestBit(sibling) ||
                    !visited->SetBit(sibling)) {
                    return rc::BadData;
                }
                pending.push_back(sibling);
            }
            list->push_back(e);
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

// Hashes one storage: its children in name order, then its own class id. For a root holding
// storage A (with stream X) and stream B, the digest receives X, A's class id, B, and the root's
// class id.
OrnCode CQMsiSignedFile::HashStorage(EVP_MD_CTX* context, std::uint32_t child, std::uint32_t storage,
                                     CQEntryBitSet* visited, std::uint32_t depth)
{
    if (child >= entries.size() || storage >= entries.size() || !entries[child] || !signatureEntry) {
        return msisig::BadReference;
    }
    if (depth > kMaxStorageDepth) {
        return rc::BadData;
    }
    std::vector<const CQOleDirEntry*> list;
    OrnCode code = CollectSiblings(child, &list, visited);
    if (OrnFailed(code)) {
        return code;
    }
    // Sorting makes the digest independent of how the sibling tree happens to be balanced.
    std::sort(list.begin(), list.end(),
              [](const CQOleDirEntry* a, const CQOleDirEntry* b) { return CompareEntryNames(a, b) < 0; });
    for (const CQOleDirEntry* e : list) {
        if (e == nullptr) {
            return msisig::BadReference;
        }
        // The signature stream holds the recorded digest, so it cannot be part of what is hashed.
        if (e->id == signatureEntry->id) {
            continue;
        }
        // Entries of other types and empty streams add nothing; code then still holds the success
        // of the previous step.
        if (e->type == ole::kTypeStorage) {
            code = HashStorage(context, e->child, e->id, visited, depth + 1);
        } else if (e->type == ole::kTypeStream && e->size != 0) {
            code = reader.HashStream(*e, context, runLimit);
        }
        if (OrnFailed(code)) {
            return code;
        }
    }
    if (!entries[storage]) {
        return msisig::BadReference;
    }
    if (EVP_DigestUpdate(context, entries[storage]->classId, sizeof entries[storage]->classId) != 1) {
        return qsig::DigestFailed;
    }
    return rc::Ok;
}

// The result is emptied first, so the early refusals leave no old digest behind. Needs a
// successful Open, since it works from the loaded entries.
OrnCode CQMsiSignedFile::ComputeFileDigest(const X509_ALGOR* algorithm, OrnMemoryStream* digest)
{
    if (digest == nullptr) {
        return rc::BadArgument;
    }
    OrnCode code = digest->SetSize(0);
    if (OrnFailed(code)) {
        return code;
    }
    if (algorithm == nullptr || opened == 0 || !rootEntry) {
        return rc::BadData;
    }
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    // Maps the algorithm's object identifier to its short name and looks the digest up by that
    // name; an identifier without a usable digest gives NoAlgorithm.
    const char* name = object != nullptr ? OBJ_nid2sn(OBJ_obj2nid(object)) : nullptr;
    const EVP_MD* md = name != nullptr ? EVP_get_digestbyname(name) : nullptr;
    if (md == nullptr || EVP_MD_get_size(md) <= 0) {
        return qsig::NoAlgorithm;
    }
    CQEntryBitSet visited(static_cast<std::uint32_t>(entries.size()));
    // Marking the root before the walk makes any link back to it fail as already visited.
    if (visited.TestBit(rootEntry->id) || !visited.SetBit(rootEntry->id)) {
        return rc::BadData;
    }
    code = digest->SetSize(static_cast<std::uint64_t>(EVP_MD_get_size(md)));
    if (OrnFailed(code)) {
        return code;
    }
    OrnDigestContext context;
    if (!context.Init(md)) {
        return qsig::DigestFailed;
    }
    code = HashStorage(context.Get(), rootEntry->child, rootEntry->id, &visited, 0);
    if (OrnFailed(code)) {
        return code;
    }
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(context.Get(), digest->Data(), &written) != 1) {
        return qsig::DigestFailed;
    }
    return rc::Ok;
}

OrnCode CQMsiSignedFile::VerifyFileDigest()
{
    CQDerAlgorithmIdentifier* algorithmNode = nullptr;
    CQDerOctetString* digestNode = nullptr;
    OrnCode code = DigestNodes(&algorithmNode, &digestNode);
    if (OrnFailed(code)) {
        return code;
    }
    void* decoded = nullptr;
    code = DecodeDerItem(algorithmNode, ASN1_ITEM_rptr(X509_ALGOR), &decoded);
    if (OrnFailed(code)) {
        return code;
    }
    auto* algorithm = static_cast<X509_ALGOR*>(decoded);
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    if (object == nullptr) {
        X509_ALGOR_free(algorithm);
        return rc::BadData;
    }
    OrnMemoryStream computed;
    code = ComputeFileDigest(algorithm, &computed);
    // The decoded algorithm belongs to this method and is freed before the result is examined, so
    // success and failure both release it.
    X509_ALGOR_free(algorithm);
    if (OrnFailed(code)) {
        return code;
    }
    return CompareDigest(digestNode, computed.Data(), computed.Size());
}
