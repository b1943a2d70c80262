// HTTP endpoints of the watch tasks: list, add, update, remove, check now, and the task's
// danmaku files.
#pragma once

#include "net/request_context.hpp"

namespace skyvane::service {
class WatchService;
}

namespace skyvane::handler {

class WatchHandler {
 public:
  explicit WatchHandler(service::WatchService* svc) : svc_(svc) {}

  void List(net::RequestContext& c);
  void Add(net::RequestContext& c);
  void Update(net::RequestContext& c);
  void Remove(net::RequestContext& c);
  void Check(net::RequestContext& c);
  void DanmakuDownload(net::RequestContext& c);
  void DanmakuHistory(net::RequestContext& c);

 private:
  service::WatchService* svc_;
};

}  // namespace skyvane::handler
