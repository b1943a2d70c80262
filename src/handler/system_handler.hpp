// The public endpoints: the service description and the liveness probe.
#pragma once

#include <string>

#include "net/request_context.hpp"

namespace skyvane::handler {

class SystemHandler {
 public:
  SystemHandler(std::string storage_mode, std::string storage_path)
      : storage_mode_(std::move(storage_mode)), storage_path_(std::move(storage_path)) {}

  void Root(net::RequestContext& c);
  void Health(net::RequestContext& c);

 private:
  std::string storage_mode_;
  std::string storage_path_;
};

}  // namespace skyvane::handler
