// HTTP endpoints of the runtime configuration (the settings screen).
#pragma once

#include "net/request_context.hpp"

namespace skyvane::service {
class ConfigService;
}

namespace skyvane::handler {

class ConfigHandler {
 public:
  explicit ConfigHandler(service::ConfigService* svc) : svc_(svc) {}

  // GET: `config` (cookie and TikHub key included, so the form can resubmit them; the VOD
  // key and the notification secrets masked), `env_locked`, `runtime_path`.
  void Get(net::RequestContext& c);
  // POST: a complete runtime configuration; missing keys take their zero value and are then
  // normalised, except the notification and VOD sections (and VOD keys), which keep what
  // they were when left out. Answers `applied` and `restart_required`.
  void Update(net::RequestContext& c);

 private:
  service::ConfigService* svc_;
};

}  // namespace skyvane::handler
