// HTTP endpoints of storage: the recording disk's space, and the cleanup (a preview and a
// real run).
#pragma once

#include "net/request_context.hpp"

namespace skyvane::service {
class ConfigService;
class RecordService;
class StorageService;
}  // namespace skyvane::service

namespace skyvane::handler {

class StorageHandler {
 public:
  // `records` may be null: the disk route then answers 503.
  StorageHandler(service::StorageService* storage, service::ConfigService* cfg,
                 service::RecordService* records = nullptr)
      : storage_(storage), cfg_(cfg), records_(records) {}

  // GET: {free_bytes, total_bytes, min_free_bytes} of the recording disk.
  void Disk(net::RequestContext& c);

  // GET, query `days` (required).
  void Preview(net::RequestContext& c);
  // POST, optional JSON body {"days"}; a missing, undecodable or zero value means the
  // configured storage.retention_days.
  void Cleanup(net::RequestContext& c);

 private:
  service::StorageService* storage_;
  service::ConfigService* cfg_;
  service::RecordService* records_;
};

}  // namespace skyvane::handler
