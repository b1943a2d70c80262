// Notification channels as the settings describe them: parsing and checking the list, and
// keeping their secrets (tokens, keys, passwords, webhook addresses' keys) out of answers
// and logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace skyvane::notify {

// What a masked secret reads as in answers; sent back unchanged, it keeps the stored value.
inline constexpr std::string_view kMask = "******";

struct ChannelConfig {
  std::string Name;
  std::string Type;  // webhook ntfy bark serverchan pushplus dingtalk feishu wecom telegram email desktop
  bool Enabled = true;
  std::vector<std::string> Events;  // empty: live_start, live_end, record_error
  std::string URL;                  // webhook, dingtalk, feishu, wecom
  std::vector<std::pair<std::string, std::string>> Headers;  // webhook
  std::string Server;   // ntfy, bark, serverchan, pushplus: the service's address
  std::string Topic;    // ntfy
  std::string Token;    // ntfy, pushplus, telegram
  std::string Key;      // bark device key, ServerChan SendKey
  std::string Secret;   // dingtalk, feishu signing secret
  std::string ChatID;   // telegram
  std::string APIBase;  // telegram mirror
  // email
  std::string Host;
  std::int64_t Port = 0;
  std::string Security;  // starttls (default), ssl, none
  std::string Username;
  std::string Password;
  std::string From;
  std::vector<std::string> To;

  // Whether this channel takes `event`.
  bool Wants(std::string_view event) const;
};

// The default events of a channel or a watch task.
bool DefaultEvent(std::string_view event);
bool KnownEvent(std::string_view event);

// Parses the settings' channel list (a JSON array; empty text is no channels).
Result<std::vector<ChannelConfig>> ParseChannels(std::string_view json_text);

// Every secret value of a channel, for scrubbing texts that might quote one.
std::vector<std::string> SecretsOf(const ChannelConfig& c);
// `text` with every occurrence of the secrets (and their URL-encoded forms) masked.
std::string Scrub(std::string text, const std::vector<std::string>& secrets);

// The channel list as answers show it: secrets masked.
std::string MaskChannelsJSON(std::string_view json_text);
// A list sent back by the settings screen: secrets still masked take the stored value of
// the channel of the same name, as long as its type and addresses are unchanged; a masked
// secret of a channel whose type or address changed is refused (KindInvalidInput).
Result<std::string> RestoreMaskedJSON(std::string_view next_text, std::string_view stored_text);

// An e-mail address "local@domain" or "Name <local@domain>", with no control characters.
bool MailAddress(std::string_view text);

// Address parts that carry a key (query values, long path segments, passwords) masked.
std::string MaskURL(std::string_view url);

}  // namespace skyvane::notify
