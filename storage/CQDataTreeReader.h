// Typed questions about the live document: link state, the state of a
// running setup, application names and ids, the account's devices, licence
// facts and a copy of one application's data.
//
// Reference counted; made by component factories for the cloud link, the
// campaign engine and the setup components, each holding its own. Any
// thread may call: every operation takes the document store's critical
// section for its whole walk and returns copies, never references into the
// tree. Answers: 0xE0010045 when a required level is missing (or a value is
// not a scalar where one is needed), 0xE001003D when the asked application
// or member is missing, 0xE0010001 when memory runs out, the lock's code
// when the section cannot be taken (the yes/no questions then answer no).
// Output lists and trees are appended to, never cleared.
#pragma once

#include <string>
#include <vector>

#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/CQDocStore.h"
#include "platform/sys/IOrnString.h"
#include "platform/sys/OrnStringRef.h"

// One device of the account as its cloud data describes it.
struct CQDeviceRecord {
    std::u16string platform;
    std::u16string state;
};
using CQDeviceRecordVector = std::vector<CQDeviceRecord>;
// Not "WideStringVector": that name is the base layer's OrnVector of
// OrnWideString, and both headers meet in the setup components.
using U16StringVector = std::vector<std::u16string>;

class CQDataTreeReader : public OrnRefCounted<IOrnRefCounted> {
public:
    // store null: status 0xE0010002.
    explicit CQDataTreeReader(CQDocStore* store);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // Both false unless local_data/local_data holds them; admin is read only
    // when linked is there.
    [[nodiscard]] virtual OrnCode GetLinkState(bool& admin, bool& linked);
    virtual bool IsSetupActive();
    virtual bool IsSetupActiveOutsideFramework();
    virtual bool IsSetupStateAboveThree();
    virtual bool IsSetupStateFour();
    [[nodiscard]] virtual OrnCode GetSetupApplicationId(IOrnString& out);
    // The appName of each listed application that has one, in list order.
    [[nodiscard]] virtual OrnCode GetAppNames(U16StringVector& names, const U16StringVector& appIds);
    [[nodiscard]] virtual OrnCode GetLocalAppIds(U16StringVector& out);
    [[nodiscard]] virtual OrnCode GetDeviceRecords(CQDeviceRecordVector& out);
    [[nodiscard]] virtual OrnCode GetLicType(OrnStringRefBase<char16_t> appId, IOrnString& out);
    [[nodiscard]] virtual OrnCode GetDaysToExpire(OrnStringRefBase<char16_t> appId, IOrnString& out);
    // Copies of the application's children, replacing same-keyed children.
    [[nodiscard]] virtual OrnCode GetAppData(OrnStringRefBase<char16_t> appId, CQDataNode& out);
    [[nodiscard]] virtual OrnCode GetLicTypeChangeTime(OrnStringRefBase<char16_t> appId, IOrnString& out);

protected:
    ~CQDataTreeReader() override = default;

private:
    [[nodiscard]] OrnCode GetLicenceFact(OrnStringRefBase<char16_t> appId, const char16_t* member, IOrnString& out);

    OrnCode m_status = rc::Ok;
    CQDocStore* m_store;
};
