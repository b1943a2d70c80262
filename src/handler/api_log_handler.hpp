// HTTP endpoints of the API call log.
#pragma once

#include "net/request_context.hpp"

namespace skyvane::service {
class APILogService;
}

namespace skyvane::handler {

class APILogHandler {
 public:
  explicit APILogHandler(service::APILogService* svc) : svc_(svc) {}

  void List(net::RequestContext& c);
  void Get(net::RequestContext& c);
  void UpdateRemark(net::RequestContext& c);
  void Delete(net::RequestContext& c);
  void Clear(net::RequestContext& c);

 private:
  service::APILogService* svc_;
};

}  // namespace skyvane::handler
