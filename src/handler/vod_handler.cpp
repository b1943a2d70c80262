#include "handler/vod_handler.hpp"

#include "core/strings.hpp"
#include "handler/envelope.hpp"
#include "service/vod_download_service.hpp"
#include "service/vod_service.hpp"

namespace skyvane::handler {

namespace {

constexpr std::string_view kJobUnknown = "下载任务不存在或已过期，请重新下载";

// JSON kind names as the decoder's messages use them.
std::string_view KindName(const json::value& v) {
  if (v.is_number()) return "number";
  if (v.is_bool()) return "bool";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// Decodes {"url": ..., "name": ...} (member names in any case; null leaves a field empty);
// answers the 400 itself and returns false on failure.
bool BindStartRequest(RequestContext& c, std::string& url, std::string& name) {
  auto body = BindJSON(c);
  if (!body) return false;
  constexpr std::string_view kPrefix = "请求体不是合法 JSON: json: cannot unmarshal ";
  if (body->is_null()) return true;
  if (!body->is_object()) {
    Fail(c, 400, 4000,
         fmt::format("{}{} into Go value of type handler.vodDownloadStartReq", kPrefix, KindName(*body)));
    return false;
  }
  for (const auto& kv : body->get_object()) {
    const bool is_url = EqualFoldASCII(kv.key(), "url");
    if ((!is_url && !EqualFoldASCII(kv.key(), "name")) || kv.value().is_null()) continue;
    if (!kv.value().is_string()) {
      Fail(c, 400, 4000,
           fmt::format("{}{} into Go struct field vodDownloadStartReq.{} of type string", kPrefix,
                       KindName(kv.value()), is_url ? "url" : "name"));
      return false;
    }
    (is_url ? url : name) = std::string(kv.value().get_string());
  }
  return true;
}

// Decodes {"job_id": ...} ("id" is taken as well; member names in any case); answers the
// 400 itself and returns false on failure.
bool BindCancelRequest(RequestContext& c, std::string& id) {
  auto body = BindJSON(c);
  if (!body) return false;
  constexpr std::string_view kPrefix = "请求体不是合法 JSON: json: cannot unmarshal ";
  if (body->is_null()) return true;
  if (!body->is_object()) {
    Fail(c, 400, 4000,
         fmt::format("{}{} into Go value of type handler.vodDownloadCancelReq", kPrefix, KindName(*body)));
    return false;
  }
  for (const auto& kv : body->get_object()) {
    const bool job_id = EqualFoldASCII(kv.key(), "job_id");
    if ((!job_id && !EqualFoldASCII(kv.key(), "id")) || kv.value().is_null()) continue;
    if (!kv.value().is_string()) {
      Fail(c, 400, 4000,
           fmt::format("{}{} into Go struct field vodDownloadCancelReq.{} of type string", kPrefix,
                       KindName(kv.value()), job_id ? "job_id" : "id"));
      return false;
    }
    // "job_id" wins over "id" when both are given.
    if (job_id || id.empty()) id = Trimmed(kv.value().get_string());
  }
  return true;
}

}  // namespace

void VodHandler::Search(RequestContext& c) {
  std::string wd = Trimmed(c.Query("wd"));
  if (wd.empty()) return Fail(c, 400, 4000, "wd 参数不能为空");
  auto result = vod_->Search(c.Ctx(), wd);
  if (!result) return FailError(c, result.error());
  OK(c, model::ToJson(*result));
}

void VodHandler::Resolve(RequestContext& c) {
  std::string url = Trimmed(c.Query("url"));
  if (url.empty()) return Fail(c, 400, 4000, "url 参数不能为空");
  auto stream = vod_->ResolvePlay(c.Ctx(), url);
  if (!stream) return FailError(c, stream.error());
  OK(c, json::object{{"url", *stream}});
}

void VodHandler::StartDownload(RequestContext& c) {
  std::string url, name;
  if (!BindStartRequest(c, url, name)) return;
  auto id = downloads_->Start(url, name);
  // Too many jobs is the client's to retry later, not a fault of its request.
  if (!id && Is(id.error(), service::ErrVodTooManyJobs)) return Fail(c, 429, 4290, id.error().Text());
  if (!id) return FailError(c, id.error());
  OK(c, json::object{{"job_id", *id}});
}

void VodHandler::DownloadProgress(RequestContext& c) {
  std::string id = Trimmed(c.Query("job_id"));
  if (id.empty()) return Fail(c, 400, 4000, "job_id 参数不能为空");
  auto info = downloads_->Get(id);
  if (!info) return Fail(c, 404, 4000, kJobUnknown);
  OK(c, model::ToJson(*info));
}

void VodHandler::DownloadFile(RequestContext& c) {
  std::string id = Trimmed(c.Query("job_id"));
  if (id.empty()) return Fail(c, 400, 4000, "job_id 参数不能为空");
  auto file = downloads_->File(id);
  if (!file) return FailError(c, file.error());
  c.SetHeader("Content-Type", "video/mp4");
  c.File(file->path, file->name);
}

void VodHandler::CancelDownload(RequestContext& c) {
  std::string id;
  if (!BindCancelRequest(c, id)) return;
  if (id.empty()) return Fail(c, 400, 4000, "job_id 参数不能为空");
  auto info = downloads_->Cancel(id);
  if (!info && Is(info.error(), service::ErrVodJobUnknown)) return Fail(c, 404, 4000, kJobUnknown);
  if (!info) return FailError(c, info.error());
  OK(c, model::ToJson(*info));
}

}  // namespace skyvane::handler
