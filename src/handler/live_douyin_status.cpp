// The Douyin status route: the room's live status as our Douyin client sees it.
#include "core/strings.hpp"
#include "handler/envelope.hpp"
#include "handler/live_handler.hpp"
#include "service/douyin_live_service.hpp"

namespace skyvane::handler {

void LiveHandler::DouyinStatus(net::RequestContext& c) {
  auto res = douyin_->CheckStatus(c.Ctx(), Trimmed(c.Query("room")), requestCookie(c));
  if (!res) return FailError(c, res.error());
  OK(c, model::ToJSON(*res));
}

}  // namespace skyvane::handler
