#include "handler/burn_handler.hpp"

#include <climits>

#include "core/strings.hpp"
#include "handler/burn_request.hpp"
#include "handler/envelope.hpp"
#include "service/burn_service.hpp"

namespace skyvane::handler {

namespace {

// What the burn-in dialog preselects; high-volume events (likes, entries) would flood the picture.
const std::vector<std::string> kDefaultBurnTypes = {"chat", "gift", "super_chat", "guard"};

}  // namespace

void BurnHandler::Start(net::RequestContext& c) {
  burnStartRequest req;
  if (c.Req().content_length.value_or(0) > 0) {
    auto body = BindJSON(c);
    if (!body) return;
    if (auto bad = decodeBurnStart(*body, req)) return Fail(c, 400, 4000, "请求体不是合法 JSON: " + *bad);
  }
  if (TrimSpace(req.video).empty()) req.video = c.Query("video");
  if (TrimSpace(req.danmaku).empty()) req.danmaku = c.Query("danmaku");

  std::vector<std::string> types;
  for (const auto& t : req.types) {
    if (std::string s = Trimmed(t); !s.empty()) types.push_back(std::move(s));
  }
  if (types.empty()) types = kDefaultBurnTypes;

  service::BurnRequest r;
  r.Video = std::move(req.video);
  r.Danmaku = std::move(req.danmaku);
  r.BaseTS = req.base_ts;
  r.Options.Types = std::move(types);
  // Out-of-range sizes fall back to the default like any non-positive one.
  r.Options.FontSize = req.font_size > 0 && req.font_size <= INT_MAX ? static_cast<int>(req.font_size) : 0;
  r.Options.OffsetSec = req.offset_sec;
  auto job = svc_->Start(r);
  if (!job) return FailError(c, job.error());
  OK(c, service::ToJson(*job));
}

void BurnHandler::List(net::RequestContext& c) {
  auto jobs = svc_->List();
  json::array list;
  list.reserve(jobs.size());
  for (const auto& j : jobs) list.push_back(service::ToJson(j));
  OK(c, json::object{{"total", static_cast<std::int64_t>(jobs.size())},
                     {"active", svc_->ActiveCount()},
                     {"max_concurrent", svc_->MaxConcurrent()},
                     {"available", svc_->Available()},
                     {"jobs", std::move(list)}});
}

void BurnHandler::Get(net::RequestContext& c) {
  auto job = svc_->Get(TrimSpace(c.Query("id")));
  if (!job) return FailError(c, job.error());
  OK(c, service::ToJson(*job));
}

}  // namespace skyvane::handler
