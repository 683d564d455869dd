// The one record that addresses and authorises every REST call of the cloud
// link: bearer credential, admin and user tokens, account and device ids, API
// base URL and hardware id. The cloud session owns it; the REST API client
// reads and writes its fields directly. No lock of its own: every access
// happens under the session's call lock. Never logged: fields 0 to 2 are
// secrets.
#pragma once

#include "base/strings/OrnWideString.h"

struct CQCloudCredentials {
    OrnWideString bearer;     // 0: from the account service, for the account-level routes
    OrnWideString adminToken; // 1: this device's admin link
    OrnWideString userToken;  // 2: this device's user link
    OrnWideString accountId;  // 3: the account's group of devices
    OrnWideString deviceId;   // 4: this device in the account
    OrnWideString baseUrl;    // 5: origin of the REST API in use
    OrnWideString hardwareId; // 6: this computer's machine id

    bool HasAdminToken() const { return !adminToken.IsEmpty(); }
    bool HasUserToken() const { return !userToken.IsEmpty(); }

    // Back to unlinked: everything but the base URL and the hardware id.
    void Clear()
    {
        adminToken.Destroy();
        userToken.Destroy();
        deviceId.Destroy();
        accountId.Destroy();
        bearer.Destroy();
    }
};
