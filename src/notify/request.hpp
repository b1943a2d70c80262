// The HTTP request each push service expects, built from a channel and a message without
// any I/O, and the reading of its answer. Endpoints:
//   ntfy        POST <server>/<topic>, text body, Title/Tags/Click/Authorization headers
//   Bark        POST <server>/push, JSON {device_key, title, body, group, url}
//   ServerChan  POST <server>/<sendkey>.send, form title/desp
//   PushPlus    POST <server>/send, JSON {token, title, content, template}
//   DingTalk    POST <webhook>[&timestamp&sign], JSON {msgtype:text, text:{content}}
//   Feishu      POST <webhook>, JSON {timestamp, sign, msg_type:text, content:{text}}
//   WeCom       POST <webhook>, JSON {msgtype:text, text:{content}}
//   Telegram    POST <api_base>/bot<token>/sendMessage, JSON {chat_id, text}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/gofmt.hpp"
#include "core/json.hpp"
#include "net/http_client.hpp"
#include "notify/channel.hpp"
#include "notify/message.hpp"

namespace skyvane::notify {

// DingTalk: base64(HMAC-SHA256(key = secret, data = "<ms>\n<secret>")), not yet URL-encoded.
std::string DingTalkSign(std::int64_t timestamp_ms, std::string_view secret);
// Feishu: base64(HMAC-SHA256(key = "<s>\n<secret>", data = "")).
std::string FeishuSign(std::int64_t timestamp_s, std::string_view secret);
std::string Base64Encode(std::string_view data);
std::string URLEncode(std::string_view s);

// For the HTTP channels; `now` fixes the signatures' timestamps.
Result<net::ClientRequest> BuildRequest(const ChannelConfig& c, const Message& m, const json::object& payload,
                                        SysTime now);

enum class Verdict { Ok, Retry, Fail };
struct Answer {
  Verdict verdict = Verdict::Ok;
  std::string detail;  // what went wrong, for the history
};
// 2xx is success unless the service's own code says otherwise; 5xx and 429 are retried,
// other statuses are not.
Answer ReadAnswer(std::string_view type, int status, std::string_view body);

}  // namespace skyvane::notify
