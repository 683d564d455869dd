// A request written the way a peer that never acknowledges writes it: the
// wire record sent from a bare channel, naming the reply address the peer
// listens on (or not). Nothing acknowledges the answer.
#pragma once

#include "messaging/CQWireRecords.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"

#include <gtest/gtest.h>

inline void SendRawRequest(ornmsg::IOrnMsgChannel* from, std::uint32_t address, std::uint32_t replyAddress)
{
    CQWireMessage request;
    ASSERT_EQ(MsgCreateCallId(request.callId), rc::Ok);
    request.replyAddress = replyAddress;
    OrnPtr<ornmsg::IOrnMsgSender> sender;
    ASSERT_EQ(from->CreateSender(sender.Put(), address), 0);
    ASSERT_EQ(EncodeToSender(sender.Get(), request), rc::Ok);
    ASSERT_EQ(sender->Send(nullptr, 5000, nullptr, nullptr, 5000), 0);
}
