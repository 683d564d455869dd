// The trust question of a signature verification: is this certificate
// (given by the SHA-256 of its encoding) trusted? Two answers: the pinned
// table alone, or the pinned table and then the maker's trust library.
//
// A callback belongs to one verification on one thread. Check answers 0 to
// accept; 0xE0010045 to refuse; 0xE0010002 for an item that is no SHA-256
// item; the trust library's load or query failure otherwise (also a
// refusal).
#pragma once

#include "base/core/ResultCodes.h"
#include "codesign/verify/CQTamaroLibrary.h"
#include "codesign/verify/QTrustSettings.h"
#include "codesign/x509/CQX509Certificate.h"

class IQTrustCallback {
public:
    virtual ~IQTrustCallback() = default;
    [[nodiscard]] virtual OrnCode Check(const QCertItemRecord* item) = 0;
};

class CQPinnedTrustCallback : public IQTrustCallback {
public:
    explicit CQPinnedTrustCallback(const QTrustSettings& settings) : m_settings(settings) {}
    [[nodiscard]] OrnCode Check(const QCertItemRecord* item) override;

private:
    const QTrustSettings& m_settings;
};

// Loads the trust library at most once, on the first unpinned certificate,
// and unloads it when destroyed.
class CQTamaroTrustCallback : public IQTrustCallback {
public:
    explicit CQTamaroTrustCallback(const QTrustSettings& settings) : m_settings(settings) {}
    ~CQTamaroTrustCallback() override { DestroyTamaroLibrary(&library); }
    CQTamaroTrustCallback(const CQTamaroTrustCallback&) = delete;
    CQTamaroTrustCallback& operator=(const CQTamaroTrustCallback&) = delete;
    [[nodiscard]] OrnCode Check(const QCertItemRecord* item) override;

    CQTamaroLibrary* library = nullptr;

private:
    const QTrustSettings& m_settings;
};
