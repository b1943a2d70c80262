#include "handler/record_handler.hpp"

#include "core/strings.hpp"
#include "handler/envelope.hpp"
#include "service/record_service.hpp"

namespace skyvane::handler {

namespace {

// A string member of a JSON object body; empty when absent. False when present but not a string.
bool StringField(const json::object& o, std::string_view key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return true;
  if (!it->value().is_string()) return false;
  out = std::string(it->value().get_string());
  return true;
}

// A header value for a file name inside double quotes: quotes and backslashes escaped,
// control characters (which would end the header) replaced.
std::string QuotedName(std::string_view name) {
  std::string out;
  for (char ch : name) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f ? '_' : ch);
  }
  return out;
}

}  // namespace

void RecordHandler::Start(net::RequestContext& c) {
  std::string url, quality;
  if (!c.Body().empty()) {
    auto body = BindJSON(c);
    if (!body) return;
    if (!body->is_object()) return Fail(c, 400, 4000, "请求体不是合法 JSON: 请求体必须是 JSON 对象");
    const auto& o = body->get_object();
    if (!StringField(o, "url", url)) return Fail(c, 400, 4000, "请求体不是合法 JSON: url 必须是字符串");
    if (!StringField(o, "quality", quality)) return Fail(c, 400, 4000, "请求体不是合法 JSON: quality 必须是字符串");
  }
  if (TrimSpace(url).empty()) url = c.Query("url");
  if (TrimSpace(quality).empty()) quality = c.Query("quality");
  if (TrimSpace(quality).empty()) quality = "OD";
  // Manual recordings: default segment length, no watch task.
  auto s = svc_->Start(c.Ctx(), url, quality, requestCookie(c), 0, "");
  if (!s) return FailError(c, s.error());
  OK(c, (*s)->ToJSON());
}

void RecordHandler::Stop(net::RequestContext& c) {
  std::string id;
  if (!AcceptJSONBody(c)) return;
  if (!c.Body().empty()) {
    if (auto body = json::Decode(c.Body()); body && body->is_object()) {
      StringField(body->get_object(), "id", id);
    }
  }
  if (TrimSpace(id).empty()) id = c.Query("id");
  auto s = svc_->Stop(id);
  if (!s) return FailError(c, s.error());
  OK(c, (*s)->ToJSON());
}

void RecordHandler::List(net::RequestContext& c) {
  auto sessions = svc_->List();
  json::array list;
  list.reserve(sessions.size());
  for (const auto& s : sessions) list.push_back(s->ToJSON());
  OK(c, json::object{{"total", static_cast<std::int64_t>(sessions.size())},
                     {"active", svc_->ActiveCount()},
                     {"max_concurrent", svc_->MaxConcurrent()},
                     {"sessions", std::move(list)}});
}

void RecordHandler::Files(net::RequestContext& c) {
  auto files = svc_->ListVideos(Trimmed(c.Query("prefix")));
  if (!files) return FailError(c, files.error());
  json::array list;
  list.reserve(files->size());
  for (const auto& f : *files) list.push_back(recorder::ToJSON(f));
  OK(c, json::object{{"total", static_cast<std::int64_t>(files->size())}, {"files", std::move(list)}});
}

void RecordHandler::Download(net::RequestContext& c) {
  auto f = svc_->ResolveFile(Trimmed(c.Query("path")));
  if (!f) return FailError(c, f.error());
  std::filesystem::path name(f->name);
  if (ToLowerASCII(name.extension().string()) == ".flv") c.SetHeader("Content-Type", "video/x-flv");
  c.File(std::move(f->file), name, f->name);
}

void RecordHandler::Stream(net::RequestContext& c) {
  auto f = svc_->ResolveFile(Trimmed(c.Query("path")));
  if (!f) return FailError(c, f.error());
  std::filesystem::path name(f->name);
  const std::string ext = ToLowerASCII(name.extension().string());
  std::string type;
  if (ext == ".flv") type = "video/x-flv";
  else if (ext == ".mp4") type = "video/mp4";
  else return Fail(c, 400, 4000, "仅支持播放 .mp4 / .flv 文件");
  c.SetHeader("Content-Type", type);
  c.SetHeader("Content-Disposition", "inline; filename=\"" + QuotedName(f->name) + "\"");
  c.File(std::move(f->file), name);
}

}  // namespace skyvane::handler
