// HTTP endpoints of the notifications: a test message to one channel, and the history.
#pragma once

#include "net/request_context.hpp"

namespace skyvane::notify {
class Notifier;
}

namespace skyvane::handler {

class NotifyHandler {
 public:
  explicit NotifyHandler(notify::Notifier* n) : n_(n) {}

  // POST {"channel": name}: sends a test message and answers that channel's result.
  void Test(net::RequestContext& c);
  // GET: the last notifications, newest first, with each channel's result.
  void History(net::RequestContext& c);

 private:
  notify::Notifier* n_;
};

}  // namespace skyvane::handler
