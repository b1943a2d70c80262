#include "handler/notify_handler.hpp"

#include "core/strings.hpp"
#include "handler/envelope.hpp"
#include "notify/notifier.hpp"

namespace skyvane::handler {

void NotifyHandler::Test(net::RequestContext& c) {
  auto body = BindJSON(c);
  if (!body) return;
  std::string channel;
  if (body->is_object()) {
    if (auto it = body->as_object().find("channel"); it != body->as_object().end() && it->value().is_string()) {
      channel = Trimmed(std::string_view(it->value().get_string()));
    }
  }
  if (channel.empty()) return Fail(c, 400, 4000, "channel 不能为空");
  auto r = n_->Test(channel, c.Ctx());
  if (!r) {
    if (Is(r.error(), notify::ErrTestTimedOut)) return Fail(c, 504, 5040, r.error().Text());
    return FailError(c, r.error());
  }
  OK(c, notify::ToJSON(*r));
}

void NotifyHandler::History(net::RequestContext& c) {
  json::array items;
  for (const auto& h : n_->History()) items.push_back(notify::ToJSON(h));
  const auto total = static_cast<std::int64_t>(items.size());
  OK(c, json::object{{"items", std::move(items)}, {"total", total}});
}

}  // namespace skyvane::handler
