/*
 * Checks and reads the simple nodes of the tree. Validate compares the tag and, in the structural
 * classes, walks the children with NextChildNode and keeps typed pointers to them; GetChildFactory
 * decides beforehand which class a child is built as. The accessors for an algorithm depend on
 * those pointers, so Validate must have succeeded first, and Reset clears them again. Content is
 * reached through MapContent, which moves the node's shared window past the header.
 */
#include "codesign/der/CQDerPrimitives.h"

#include "base/streams/OrnMemoryStream.h"

#include <cstring>

namespace {

OrnCode TagIs(const CQDerNode& node, std::uint64_t tag)
{
    return node.Tag() == tag ? rc::Ok : qsig::BadStructure;
}

// Maps the content of `node` and answers its pointer.
OrnCode MapContent(CQDerNode* node, const std::uint8_t** content, std::uint64_t* length)
{
    CQDerExtents e;
    OrnCode code = node->GetExtents(&e);
    if (OrnFailed(code)) {
        return code;
    }
    *length = e.contentLength;
    *content = nullptr;
    // Empty content is a success with a null pointer, so callers test the length before they touch
    // the pointer.
    if (e.contentLength == 0) {
        return rc::Ok;
    }
    CQMappedFileWindow* w = nullptr;
    code = node->GetWindow(&w);
    if (OrnSucceeded(code) && w == nullptr) {
        code = rc::BadData;
    }
    if (OrnSucceeded(code)) {
        // Maps the content as one contiguous view. The pointer taken from it holds until the
        // window is next moved.
        code = node->MapWindowAt(e.headerLength, w, e.contentLength);
    }
    if (OrnSucceeded(code)) {
        *content = w->data;
    }
    return code;
}

} // namespace

// A different OID is not an error: the answer is Ok with *matches false, and failures are kept for
// unreadable nodes. bytes must hold length bytes.
OrnCode MatchesOid(CQDerNode* node, const std::uint8_t* bytes, std::uint32_t length, bool* matches)
{
    if (node == nullptr || matches == nullptr) {
        return rc::BadArgument;
    }
    *matches = false;
    CQDerExtents e;
    OrnCode code = node->GetExtents(&e);
    if (OrnFailed(code)) {
        return code;
    }
    // Equal lengths are also what keeps the memcmp below inside bytes, as it runs over
    // contentLength.
    if (e.contentLength != length) {
        return rc::Ok;
    }
    const std::uint8_t* content = nullptr;
    std::uint64_t contentLength = 0;
    code = MapContent(node, &content, &contentLength);
    if (OrnFailed(code)) {
        return code;
    }
    *matches = contentLength == 0 || std::memcmp(content, bytes, contentLength) == 0;
    return rc::Ok;
}

OrnCode CQDerObjectId::Validate()
{
    return TagIs(*this, dertag::ObjectId);
}

// out is resized before the content is mapped, so after a failure it may already have lost its
// former size.
OrnCode CQDerObjectId::CopyValue(OrnMemoryStream* out)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    CQDerExtents e;
    OrnCode code = GetExtents(&e);
    if (OrnSucceeded(code)) {
        code = out->SetSize(e.contentLength);
    }
    const std::uint8_t* content = nullptr;
    std::uint64_t length = 0;
    if (OrnSucceeded(code)) {
        code = MapContent(this, &content, &length);
    }
    if (OrnSucceeded(code) && length != 0) {
        std::memcpy(out->Data(), content, length);
    }
    return code;
}

OrnCode CQPkcs7ContentInfoType::Validate()
{
    if (Tag() != dertag::ObjectId) {
        return qsig::BadStructure;
    }
    bool matches = false;
    // A well-formed identifier of another content type is still refused with BadStructure, while a
    // read failure keeps its own code.
    const OrnCode code = MatchesOid(this, deroid::SignedData, &matches);
    if (OrnFailed(code)) {
        return code;
    }
    return matches ? rc::Ok : qsig::BadStructure;
}

OrnCode CQDerInteger::Validate()
{
    return TagIs(*this, dertag::Integer);
}

OrnCode CQDerOctetString::Validate()
{
    return TagIs(*this, dertag::OctetString);
}

OrnCode CQDerAlgorithmIdentifier::Reset()
{
    // The child belongs to the tree, so the pointer is dropped here and not deleted.
    algorithm = nullptr;
    return CQDerNode::Reset();
}

// An object identifier gets its own class; for other tags *factory stays as the caller set it and
// the answer is still Ok, so parameters of differing types are accepted.
OrnCode CQDerAlgorithmIdentifier::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                                  std::uint8_t*, std::uint32_t)
{
    if (h.tag == dertag::ObjectId) {
        *factory = &MakeDerNode<CQDerObjectId>;
    }
    return rc::Ok;
}

OrnCode CQDerAlgorithmIdentifier::Validate()
{
    if (Tag() != dertag::Sequence) {
        return qsig::BadStructure;
    }
    // The child found by an earlier call is kept until Reset, so validating again does not walk
    // the children.
    if (algorithm != nullptr) {
        return rc::Ok;
    }
    CQDerChildEntry* entry = nullptr;
    CQDerNode* node = nullptr;
    const OrnCode code = NextChildNode(&entry, &node);
    if (OrnFailed(code)) {
        return code;
    }
    // The first child must be the object identifier; a child of another kind leaves algorithm null
    // and fails the node.
    algorithm = DerAs<CQDerObjectId>(node, derkind::ObjectId);
    return algorithm != nullptr ? rc::Ok : qsig::BadStructure;
}

OrnCode CQDerAlgorithmIdentifier::MatchesAlgorithm(const std::uint8_t* oid, std::uint32_t length, bool* matches)
{
    if (matches == nullptr) {
        return rc::BadArgument;
    }
    *matches = false;
    // Null until Validate has found the identifier, so calling too early gives BadStructure and
    // not a plain mismatch.
    if (algorithm == nullptr) {
        return qsig::BadStructure;
    }
    return MatchesOid(algorithm, oid, length, matches);
}

OrnCode CQDerAlgorithmIdentifier::CopyAlgorithm(OrnMemoryStream* out)
{
    if (algorithm == nullptr) {
        return qsig::BadStructure;
    }
    return algorithm->CopyValue(out);
}

OrnCode CQPkcs7DigestAlgorithms::Validate()
{
    // Checks the set's own tag; its members are not looked at here.
    return TagIs(*this, dertag::Set);
}

OrnCode CQPkcs7IssuerName::Validate()
{
    return TagIs(*this, dertag::Sequence);
}

OrnCode CQPkcs7IssuerAndSerialNumber::Reset()
{
    issuer = nullptr;
    serialNumber = nullptr;
    return CQDerNode::Reset();
}

// Tag and position must both fit: a SEQUENCE at 0, then an INTEGER at 1. An INTEGER at 0 or any
// child at 2 is BadStructure.
OrnCode CQPkcs7IssuerAndSerialNumber::GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory,
                                                      std::uint8_t*, std::uint32_t position)
{
    if (h.tag == dertag::Sequence && position == 0) {
        *factory = &MakeDerNode<CQPkcs7IssuerName>;
        return rc::Ok;
    }
    if (h.tag == dertag::Integer && position == 1) {
        *factory = &MakeDerNode<CQPkcs7SerialNumber>;
        return rc::Ok;
    }
    return qsig::BadStructure;
}

OrnCode CQPkcs7IssuerAndSerialNumber::Validate()
{
    if (Tag() != dertag::Sequence) {
        return qsig::BadStructure;
    }
    CQDerChildEntry* entry = nullptr;
    CQDerNode* node = nullptr;
    OrnCode code = NextChildNode(&entry, &node);
    if (OrnFailed(code)) {
        return code;
    }
    // Success without a node means the children have run out, which is reported apart from a child
    // of the wrong kind.
    if (node == nullptr) {
        return qsig::NoMoreChildren;
    }
    issuer = DerAs<CQPkcs7IssuerName>(node, derkind::IssuerName);
    if (issuer == nullptr) {
        return qsig::BadStructure;
    }
    // entry still refers to the issuer, so this call goes on to the child after it.
    code = NextChildNode(&entry, &node);
    if (OrnFailed(code)) {
        return code;
    }
    if (node == nullptr) {
        return qsig::NoMoreChildren;
    }
    serialNumber = DerAs<CQPkcs7SerialNumber>(node, derkind::SerialNumber);
    return serialNumber != nullptr ? rc::Ok : qsig::BadStructure;
}
