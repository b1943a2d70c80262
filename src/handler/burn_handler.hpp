// HTTP endpoints of the danmaku burn-in jobs.
#pragma once

#include "net/request_context.hpp"

namespace skyvane::service {
class BurnService;
}

namespace skyvane::handler {

class BurnHandler {
 public:
  explicit BurnHandler(service::BurnService* svc) : svc_(svc) {}

  // POST /api/v1/burn/start
  void Start(net::RequestContext& c);
  // GET /api/v1/burn/list
  void List(net::RequestContext& c);
  // GET /api/v1/burn/get
  void Get(net::RequestContext& c);

 private:
  service::BurnService* svc_;
};

}  // namespace skyvane::handler
