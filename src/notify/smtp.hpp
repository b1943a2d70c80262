// E-mail through libcurl's SMTP: "ssl" connects with TLS (smtps, port 465 by default),
// "starttls" (the default) requires the server to upgrade the connection and fails when it
// will not, "none" sends in the clear (local relays only).
#pragma once

#include <chrono>
#include <string>

#include "core/context.hpp"
#include "core/gofmt.hpp"
#include "notify/channel.hpp"
#include "notify/message.hpp"
#include "notify/request.hpp"

namespace skyvane::notify {

// The message as sent: headers (Subject in RFC 2047) and a base64 UTF-8 text body.
std::string BuildMail(const ChannelConfig& c, const Message& m, SysTime now);

// Connection failures are worth another attempt; refusals (TLS, login, recipients) are not.
Answer SendMail(const Context& ctx, const ChannelConfig& c, const Message& m, SysTime now,
                std::chrono::milliseconds timeout);

}  // namespace skyvane::notify
