// HTTP endpoints of the storage cleanup: a preview and a real run.
#pragma once

#include "net/request_context.hpp"

namespace skyvane::service {
class ConfigService;
class StorageService;
}  // namespace skyvane::service

namespace skyvane::handler {

class StorageHandler {
 public:
  StorageHandler(service::StorageService* storage, service::ConfigService* cfg) : storage_(storage), cfg_(cfg) {}

  // GET, query `days` (required).
  void Preview(net::RequestContext& c);
  // POST, optional JSON body {"days"}; a missing, undecodable or zero value means the
  // configured storage.retention_days.
  void Cleanup(net::RequestContext& c);

 private:
  service::StorageService* storage_;
  service::ConfigService* cfg_;
};

}  // namespace skyvane::handler
