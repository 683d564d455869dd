// Readers of the JSON replies that teach the credentials record ids and
// tokens. Outside input: every shape failure answers a code (0xE0010045, or
// 0xE0010094 for a missing member of the accept reply) and never reads out
// of bounds; fields written before a failure keep their new values. Pure
// functions over the record they are given; the caller holds the lock.
#pragma once

#include "base/core/ResultCodes.h"
#include "cloud/session/CQCloudCredentials.h"

#include <string_view>

// {"id": string, "token": string}, exactly these two members: account id and
// admin token.
[[nodiscard]] OrnCode CQReadIdAndTokenReply(std::u16string_view text, CQCloudCredentials& record);
// {"id", "token", "devices": [ {"id", "token", ...} ]}, exactly three
// members: account id, admin token, device id, user token.
[[nodiscard]] OrnCode CQReadAccountReply(std::u16string_view text, CQCloudCredentials& record);
// Any members with "id" and "devices": [ {"id", "token", ...} ]: account id,
// device id, user token; never the admin token.
[[nodiscard]] OrnCode CQReadAcceptReply(std::u16string_view text, CQCloudCredentials& record);
