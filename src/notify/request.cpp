#include "notify/request.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>

#include <fmt/format.h>

#include "core/strings.hpp"

namespace skyvane::notify {

namespace {

std::string Hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string TrimRight(std::string s, char c) {
  while (!s.empty() && s.back() == c) s.pop_back();
  return s;
}

bool IsASCII(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c < 0x20) return false;
  return true;
}

// Header values are bytes on the wire; RFC 2047 keeps non-ASCII titles intact.
std::string HeaderText(std::string_view s) {
  if (IsASCII(s)) return std::string(s);
  return "=?UTF-8?B?" + Base64Encode(s) + "?=";
}

std::string JSONBody(const json::value& v) { return json::Encode(v); }

net::ClientRequest JSONPost(std::string url, const json::value& body) {
  net::ClientRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.Add("Content-Type", "application/json; charset=utf-8");
  r.body = JSONBody(body);
  return r;
}

std::string TextOf(const Message& m) { return m.Title + "\n" + m.Body; }

std::string Or(const std::string& v, std::string_view def) { return v.empty() ? std::string(def) : v; }

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string URLEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string DingTalkSign(std::int64_t timestamp_ms, std::string_view secret) {
  return Base64Encode(Hmac(secret, fmt::format("{}\n{}", timestamp_ms, secret)));
}

std::string FeishuSign(std::int64_t timestamp_s, std::string_view secret) {
  return Base64Encode(Hmac(fmt::format("{}\n{}", timestamp_s, secret), ""));
}

Result<net::ClientRequest> BuildRequest(const ChannelConfig& c, const Message& m, const json::object& payload,
                                        SysTime now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::string& t = c.Type;
  if (t == "webhook") {
    auto r = JSONPost(c.URL, payload);
    for (const auto& [name, value] : c.Headers) r.headers.Set(name, value);
    return r;
  }
  if (t == "ntfy") {
    net::ClientRequest r;
    r.method = "POST";
    r.url = TrimRight(Or(c.Server, "https://ntfy.sh"), '/') + "/" + URLEncode(c.Topic);
    r.headers.Add("Content-Type", "text/plain; charset=utf-8");
    r.headers.Add("Title", HeaderText(m.Title));
    if (auto ev = payload.find("event"); ev != payload.end() && ev->value().is_string()) {
      r.headers.Add("Tags", std::string(ev->value().get_string()));
    }
    if (auto room = payload.find("room_url"); room != payload.end() && room->value().is_string()) {
      r.headers.Add("Click", std::string(room->value().get_string()));
    }
    if (!c.Token.empty()) r.headers.Add("Authorization", "Bearer " + c.Token);
    r.body = m.Body;
    return r;
  }
  if (t == "bark") {
    json::object b{{"device_key", c.Key}, {"title", m.Title}, {"body", m.Body}, {"group", "Skyvane"}};
    if (auto room = payload.find("room_url"); room != payload.end()) b["url"] = room->value();
    return JSONPost(TrimRight(Or(c.Server, "https://api.day.app"), '/') + "/push", b);
  }
  if (t == "serverchan") {
    net::ClientRequest r;
    r.method = "POST";
    r.url = TrimRight(Or(c.Server, "https://sctapi.ftqq.com"), '/') + "/" + URLEncode(c.Key) + ".send";
    r.headers.Add("Content-Type", "application/x-www-form-urlencoded");
    r.body = "title=" + URLEncode(m.Title) + "&desp=" + URLEncode(m.Body);
    return r;
  }
  if (t == "pushplus") {
    return JSONPost(TrimRight(Or(c.Server, "https://www.pushplus.plus"), '/') + "/send",
                    json::object{{"token", c.Token}, {"title", m.Title}, {"content", m.Body}, {"template", "txt"}});
  }
  if (t == "dingtalk") {
    std::string url = c.URL;
    if (!c.Secret.empty()) {
      url += url.find('?') == std::string::npos ? '?' : '&';
      url += fmt::format("timestamp={}&sign={}", ms, URLEncode(DingTalkSign(ms, c.Secret)));
    }
    return JSONPost(std::move(url), json::object{{"msgtype", "text"}, {"text", json::object{{"content", TextOf(m)}}}});
  }
  if (t == "feishu") {
    json::object b;
    if (!c.Secret.empty()) {
      const std::int64_t s = ms / 1000;
      b["timestamp"] = std::to_string(s);
      b["sign"] = FeishuSign(s, c.Secret);
    }
    b["msg_type"] = "text";
    b["content"] = json::object{{"text", TextOf(m)}};
    return JSONPost(c.URL, b);
  }
  if (t == "wecom") {
    return JSONPost(c.URL, json::object{{"msgtype", "text"}, {"text", json::object{{"content", TextOf(m)}}}});
  }
  if (t == "telegram") {
    return JSONPost(TrimRight(Or(c.APIBase, "https://api.telegram.org"), '/') + "/bot" + c.Token + "/sendMessage",
                    json::object{{"chat_id", c.ChatID}, {"text", TextOf(m)}, {"disable_web_page_preview", true}});
  }
  return Fail(Error::New("该渠道类型不通过 HTTP 发送: " + t));
}

Answer ReadAnswer(std::string_view type, int status, std::string_view body) {
  if (status >= 500 || status == 429) return {Verdict::Retry, fmt::format("HTTP {}", status)};
  if (status < 200 || status >= 300) return {Verdict::Fail, fmt::format("HTTP {}", status)};
  // Robot APIs answer 200 with their own error code.
  auto v = json::Decode(body);
  if (!v || !v->is_object()) return {};
  const auto& o = v->get_object();
  auto code_of = [&](std::string_view key) -> std::optional<std::int64_t> {
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_int64()) return std::nullopt;
    return it->value().get_int64();
  };
  auto msg_of = [&](std::string_view key) -> std::string {
    auto it = o.find(key);
    return it != o.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
  };
  std::optional<std::int64_t> code;
  std::int64_t ok = 0;
  std::string msg;
  if (type == "dingtalk" || type == "wecom") {
    code = code_of("errcode");
    msg = msg_of("errmsg");
  } else if (type == "feishu") {
    code = code_of("code");
    if (!code) code = code_of("StatusCode");
    msg = msg_of("msg");
  } else if (type == "serverchan") {
    code = code_of("code");
    msg = msg_of("message");
  } else if (type == "pushplus") {
    code = code_of("code");
    ok = 200;
    msg = msg_of("msg");
  }
  if (code && *code != ok) return {Verdict::Fail, fmt::format("错误码 {}: {}", *code, msg)};
  return {};
}

}  // namespace skyvane::notify
