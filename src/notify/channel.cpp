#include "notify/channel.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "model/notify_event.hpp"

namespace skyvane::notify {

namespace {

constexpr std::array<std::string_view, 11> kTypes{"webhook",  "ntfy",   "bark",  "serverchan", "pushplus", "dingtalk",
                                                  "feishu",   "wecom",  "telegram", "email",  "desktop"};
constexpr std::array<std::string_view, 10> kEvents{
    model::kEventLiveStart,    model::kEventLiveEnd,   model::kEventRecordError, model::kEventDiskLow,
    model::kEventConvertDone,  model::kEventConvertError, model::kEventBurnDone, model::kEventBurnError,
    model::kEventDanmakuError, model::kEventTest};
// Keys whose values are secrets wherever they appear in a channel. An ntfy topic is one: anyone
// who knows it can read and post to it.
constexpr std::array<std::string_view, 5> kSecretKeys{"token", "key", "secret", "password", "topic"};
// Service addresses: only their user:password part is secret.
constexpr std::array<std::string_view, 2> kServerKeys{"server", "api_base"};

Error Invalid(std::string msg) { return Error::Kinded(KindInvalidInput, std::move(msg)); }

std::string Str(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  if (it->value().is_string()) return Trimmed(std::string(it->value().get_string()));
  if (it->value().is_int64()) return std::to_string(it->value().get_int64());
  return {};
}

std::vector<std::string> StrList(const json::value* v) {
  std::vector<std::string> out;
  if (v == nullptr) return out;
  if (v->is_string()) {
    // "a@x, b@y" is accepted where a list is expected.
    std::string_view rest(v->get_string());
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string t = Trimmed(rest.substr(0, comma));
      if (!t.empty()) out.push_back(std::move(t));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else if (v->is_array()) {
    for (const auto& item : v->get_array()) {
      if (item.is_string() && !Trimmed(std::string(item.get_string())).empty()) {
        out.push_back(Trimmed(std::string(item.get_string())));
      }
    }
  }
  return out;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The parts of an address that carry keys: the query's values, path segments long enough
// to be tokens (Feishu and Slack-style hooks put the key in the path), a password.
std::vector<std::pair<std::size_t, std::size_t>> SecretSpans(std::string_view url) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t path = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, (path == std::string_view::npos ? url.size() : path) - start);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    if (auto colon = authority.find(':'); colon != std::string_view::npos && colon < at) {
      spans.emplace_back(start + colon + 1, at - colon - 1);
    }
  }
  if (path == std::string_view::npos) return spans;
  std::size_t query = url.find('?', path);
  std::size_t path_end = query == std::string_view::npos ? url.find('#', path) : query;
  if (path_end == std::string_view::npos) path_end = url.size();
  for (std::size_t i = path; i < path_end;) {
    std::size_t seg = i + 1;
    std::size_t next = url.find('/', seg);
    if (next == std::string_view::npos || next > path_end) next = path_end;
    if (next - seg >= 20) spans.emplace_back(seg, next - seg);
    i = next;
  }
  if (query == std::string_view::npos) return spans;
  std::size_t end = url.find('#', query);
  if (end == std::string_view::npos) end = url.size();
  for (std::size_t i = query + 1; i < end;) {
    std::size_t amp = url.find('&', i);
    if (amp == std::string_view::npos || amp > end) amp = end;
    std::size_t eq = url.find('=', i);
    if (eq != std::string_view::npos && eq < amp && amp > eq + 1) spans.emplace_back(eq + 1, amp - eq - 1);
    i = amp + 1;
  }
  return spans;
}

// The user:password part of an address's authority, if any.
std::optional<std::pair<std::size_t, std::size_t>> UserinfoSpan(std::string_view url) {
  std::size_t scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t path = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, (path == std::string_view::npos ? url.size() : path) - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return std::make_pair(start, at);
}

bool IsServerKey(std::string_view key) {
  return std::find(kServerKeys.begin(), kServerKeys.end(), key) != kServerKeys.end();
}

std::string MaskValue(std::string_view key, const json::value& v) {
  if (!v.is_string() || v.get_string().empty()) return v.is_string() ? std::string() : std::string(kMask);
  std::string_view s(v.get_string());
  if (key == "url") return MaskURL(s);
  if (IsServerKey(key)) {
    auto span = UserinfoSpan(s);
    if (!span) return std::string(s);
    return std::string(s.substr(0, span->first)) + std::string(kMask) + std::string(s.substr(span->first + span->second));
  }
  return std::string(kMask);
}

bool IsSecretKey(std::string_view key) {
  return key == "url" || IsServerKey(key) || std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

// "scheme://host:port" of an address, lower-cased, without credentials, path or query.
std::string Origin(std::string_view url) {
  std::size_t scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t path = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, (path == std::string_view::npos ? url.size() : path) - start);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return ToLowerASCII(std::string(url.substr(0, start)) + std::string(authority));
}

// Where a channel's messages (and so its secrets) go: its type and every address it may use.
std::string Destination(const json::object& o) {
  auto text = [&](std::string_view key) -> std::string {
    auto it = o.find(key);
    if (it == o.end()) return {};
    if (it->value().is_string()) return Trimmed(std::string(it->value().get_string()));
    if (it->value().is_int64()) return std::to_string(it->value().get_int64());
    return {};
  };
  return ToLowerASCII(text("type")) + "\n" + Origin(text("url")) + "\n" + Origin(text("server")) + "\n" +
         Origin(text("api_base")) + "\n" + ToLowerASCII(text("host")) + "\n" + text("port");
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

bool IsSpaceOrAngle(char c) { return c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// local@domain, with no spaces or angle brackets.
bool BareAddress(std::string_view a) {
  auto at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size()) return false;
  return std::none_of(a.begin(), a.end(), IsSpaceOrAngle);
}

}  // namespace

bool MailAddress(std::string_view text) {
  if (text.empty() || HasControl(text)) return false;
  if (text.back() != '>') return BareAddress(text);
  auto open = text.rfind('<');
  if (open == std::string_view::npos) return false;
  std::string_view name = text.substr(0, open);
  if (name.find_first_of("<>") != std::string_view::npos) return false;
  return BareAddress(text.substr(open + 1, text.size() - open - 2));
}

bool DefaultEvent(std::string_view event) {
  return event == model::kEventLiveStart || event == model::kEventLiveEnd || event == model::kEventRecordError;
}

bool KnownEvent(std::string_view event) { return std::find(kEvents.begin(), kEvents.end(), event) != kEvents.end(); }

bool ChannelConfig::Wants(std::string_view event) const {
  if (event == model::kEventTest) return true;
  if (Events.empty()) return DefaultEvent(event);
  return std::find(Events.begin(), Events.end(), event) != Events.end();
}

Result<std::vector<ChannelConfig>> ParseChannels(std::string_view json_text) {
  std::vector<ChannelConfig> out;
  if (Trimmed(json_text).empty()) return out;
  auto v = json::Decode(json_text);
  if (!v) return Fail(Invalid("通知渠道配置不是合法 JSON: " + v.error().Text()));
  if (!v->is_array()) return Fail(Invalid("notify.channels 必须是列表"));
  std::set<std::string> names;
  for (const auto& item : v->get_array()) {
    if (!item.is_object()) return Fail(Invalid("通知渠道必须是对象"));
    const auto& o = item.get_object();
    ChannelConfig c;
    c.Name = Str(o, "name");
    c.Type = ToLowerASCII(Str(o, "type"));
    if (c.Name.empty()) return Fail(Invalid("通知渠道名称不能为空"));
    if (!names.insert(c.Name).second) return Fail(Invalid("通知渠道名称重复: " + c.Name));
    if (std::find(kTypes.begin(), kTypes.end(), c.Type) == kTypes.end()) {
      return Fail(Invalid(fmt::format("通知渠道 {} 的类型未知: {}", c.Name, c.Type)));
    }
    if (auto it = o.find("enabled"); it != o.end() && it->value().is_bool()) c.Enabled = it->value().get_bool();
    auto ev = o.find("events");
    c.Events = StrList(ev == o.end() ? nullptr : &ev->value());
    for (const auto& e : c.Events) {
      if (!KnownEvent(e)) return Fail(Invalid(fmt::format("通知渠道 {} 的事件未知: {}", c.Name, e)));
    }
    c.URL = Str(o, "url");
    if (auto h = o.find("headers"); h != o.end() && h->value().is_object()) {
      for (const auto& kv : h->value().get_object()) {
        if (kv.value().is_string()) c.Headers.emplace_back(std::string(kv.key()), std::string(kv.value().get_string()));
      }
    }
    c.Server = Str(o, "server");
    c.Topic = Str(o, "topic");
    c.Token = Str(o, "token");
    c.Key = Str(o, "key");
    c.Secret = Str(o, "secret");
    c.ChatID = Str(o, "chat_id");
    c.APIBase = Str(o, "api_base");
    c.Host = Str(o, "host");
    if (auto p = o.find("port"); p != o.end() && p->value().is_int64()) c.Port = p->value().get_int64();
    c.Security = ToLowerASCII(Str(o, "security"));
    c.Username = Str(o, "username");
    c.Password = Str(o, "password");
    c.From = Str(o, "from");
    auto to = o.find("to");
    c.To = StrList(to == o.end() ? nullptr : &to->value());

    auto need = [&](const std::string& value, std::string_view key) -> std::optional<Error> {
      if (!value.empty()) return std::nullopt;
      return Invalid(fmt::format("通知渠道 {} 缺少 {}", c.Name, key));
    };
    std::optional<Error> missing;
    if (c.Type == "webhook" || c.Type == "dingtalk" || c.Type == "feishu" || c.Type == "wecom") {
      missing = need(c.URL, "url");
    } else if (c.Type == "ntfy") {
      missing = need(c.Topic, "topic");
    } else if (c.Type == "bark" || c.Type == "serverchan") {
      missing = need(c.Key, "key");
    } else if (c.Type == "pushplus") {
      missing = need(c.Token, "token");
    } else if (c.Type == "telegram") {
      missing = need(c.Token, "token");
      if (!missing) missing = need(c.ChatID, "chat_id");
    } else if (c.Type == "email") {
      missing = need(c.Host, "host");
      if (!missing) missing = need(c.From, "from");
      if (!missing && c.To.empty()) missing = Invalid(fmt::format("通知渠道 {} 缺少 to", c.Name));
      if (!missing && !c.Security.empty() && c.Security != "starttls" && c.Security != "ssl" && c.Security != "none") {
        missing = Invalid(fmt::format("通知渠道 {} 的 security 只能是 starttls、ssl 或 none", c.Name));
      }
      // These reach the SMTP dialogue and the mail's headers as they are: a line break would
      // start a command or a header of the sender's choosing.
      for (auto [key, value] : {std::pair<std::string_view, const std::string*>{"host", &c.Host},
                                {"username", &c.Username}, {"from", &c.From}}) {
        if (!missing && HasControl(*value)) {
          missing = Invalid(fmt::format("通知渠道 {} 的 {} 含有控制字符", c.Name, key));
        }
      }
      for (const auto& r : c.To) {
        if (!missing && HasControl(r)) missing = Invalid(fmt::format("通知渠道 {} 的 to 含有控制字符", c.Name));
      }
      if (!missing && !MailAddress(c.From)) {
        missing = Invalid(fmt::format("通知渠道 {} 的 from 不是有效的邮件地址: {}", c.Name, c.From));
      }
      for (const auto& r : c.To) {
        if (!missing && !MailAddress(r)) {
          missing = Invalid(fmt::format("通知渠道 {} 的 to 不是有效的邮件地址: {}", c.Name, r));
        }
      }
    }
    if (missing) return Fail(*missing);
    out.push_back(std::move(c));
  }
  return out;
}

std::string MaskURL(std::string_view url) {
  auto spans = SecretSpans(url);
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t at = 0;
  for (auto [pos, len] : spans) {
    if (pos < at) continue;
    out.append(url.substr(at, pos - at));
    out.append(kMask);
    at = pos + len;
  }
  out.append(url.substr(at));
  return out;
}

std::vector<std::string> SecretsOf(const ChannelConfig& c) {
  std::vector<std::string> out;
  for (const std::string* s : {&c.Token, &c.Key, &c.Secret, &c.Password, &c.Topic}) {
    if (!s->empty()) out.push_back(*s);
  }
  for (const std::string* u : {&c.Server, &c.APIBase}) {
    if (auto span = UserinfoSpan(*u)) {
      std::string userinfo = u->substr(span->first, span->second);
      out.push_back(userinfo);
      if (auto colon = userinfo.find(':'); colon != std::string::npos && colon + 1 < userinfo.size()) {
        out.push_back(userinfo.substr(colon + 1));
      }
    }
  }
  for (const auto& [name, value] : c.Headers) {
    if (!value.empty()) out.push_back(value);
  }
  for (auto [pos, len] : SecretSpans(c.URL)) out.emplace_back(c.URL.substr(pos, len));
  return out;
}

std::string Scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    // Very short values would mask ordinary words; such a secret protects nothing anyway.
    if (s.size() < 4) continue;
    for (const std::string& form : {s, PercentEncode(s)}) {
      for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + kMask.size())) {
        text.replace(at, form.size(), kMask);
      }
    }
  }
  return text;
}

std::string MaskChannelsJSON(std::string_view json_text) {
  // No channels stays the zero value.
  if (Trimmed(json_text).empty()) return {};
  auto v = json::Decode(json_text);
  if (!v || !v->is_array()) return {};
  for (auto& item : v->get_array()) {
    if (!item.is_object()) continue;
    for (auto& kv : item.get_object()) {
      if (IsSecretKey(kv.key())) {
        kv.value() = json::value(MaskValue(kv.key(), kv.value()));
      } else if (kv.key() == "headers" && kv.value().is_object()) {
        for (auto& h : kv.value().get_object()) h.value() = std::string(kMask);
      }
    }
  }
  return json::Encode(*v);
}

Result<std::string> RestoreMaskedJSON(std::string_view next_text, std::string_view stored_text) {
  auto next = json::Decode(next_text);
  auto stored = json::Decode(stored_text.empty() ? std::string_view("[]") : stored_text);
  if (!next || !next->is_array() || !stored || !stored->is_array()) return std::string(next_text);
  auto find_stored = [&](const json::value& name) -> const json::object* {
    for (const auto& s : stored->get_array()) {
      if (s.is_object() && s.get_object().contains("name") && s.get_object().at("name") == name) return &s.get_object();
    }
    return nullptr;
  };
  for (auto& item : next->get_array()) {
    if (!item.is_object() || !item.get_object().contains("name")) continue;
    const json::object* old = find_stored(item.get_object().at("name"));
    if (old == nullptr) continue;
    // A stored secret goes back only to where it was meant to go: with another type or
    // address, a masked value would hand it to a host the user never gave it to.
    if (Destination(item.get_object()) != Destination(*old)) {
      bool masked = false;
      for (const auto& kv : item.get_object()) {
        auto prev = old->find(kv.key());
        if (prev == old->end()) continue;
        if (IsSecretKey(kv.key())) {
          masked = masked || (kv.value().is_string() && kv.value().get_string() != "" && kv.value() != prev->value() &&
                              json::value(MaskValue(kv.key(), prev->value())) == kv.value());
        } else if (kv.key() == "headers" && kv.value().is_object()) {
          for (const auto& h : kv.value().get_object()) masked = masked || h.value() == json::value(kMask);
        }
      }
      if (masked) {
        return Fail(Invalid(fmt::format("通知渠道 {} 的类型或地址已更改，请重新输入其中的密钥",
                                        Str(item.get_object(), "name"))));
      }
      continue;
    }
    for (auto& kv : item.get_object()) {
      auto prev = old->find(kv.key());
      if (prev == old->end()) continue;
      if (IsSecretKey(kv.key())) {
        if (kv.value().is_string() && kv.value().get_string() != "" &&
            json::value(MaskValue(kv.key(), prev->value())) == kv.value()) {
          kv.value() = prev->value();
        }
      } else if (kv.key() == "headers" && kv.value().is_object() && prev->value().is_object()) {
        for (auto& h : kv.value().get_object()) {
          auto ph = prev->value().get_object().find(h.key());
          if (ph != prev->value().get_object().end() && h.value() == json::value(kMask)) h.value() = ph->value();
        }
      }
    }
  }
  return json::Encode(*next);
}

}  // namespace skyvane::notify
