// The runtime configuration of the running process: the settings screen reads and replaces
// it; every accepted change is saved to the overlay file and pushed into the services that
// can take it at once. Keys bound to an environment variable are read-only.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "service/runtime_setters.hpp"

namespace skyvane::service {

struct ConfigView {
  std::vector<std::string> EnvLocked;  // runtime keys, table order
  std::string RuntimePath;
  config::RuntimeConfig Config;
};

struct ConfigUpdate {
  std::vector<std::string> Applied;          // keys pushed into running services
  std::vector<std::string> RestartRequired;  // changed keys that need a restart
};

class ConfigService {
 public:
  // From the loaded configuration (all layers, environment included); the locked keys are
  // those whose variable is set now.
  static std::unique_ptr<ConfigService> NewConfigService(const config::Config& cfg, RuntimeSetters setters);

  ConfigService(std::string runtime_path, config::RuntimeConfig current, std::vector<std::string> env_locked,
                RuntimeSetters setters);

  // Secrets of the notification channels and the VOD catalogue key are masked (kMask);
  // Update takes masked values back as "unchanged".
  ConfigView Get() const;
  // The notification settings as stored, secrets included: for keeping them when an update
  // leaves the section out.
  config::NotifyConfig Notify() const;

  // Validates, checks the environment locks, saves, then applies. Every refusal is of kind
  // invalid_input and leaves the configuration, the file and the services as they were.
  // A masked catalogue key keeps the stored one only while the address stays (or is
  // cleared): the key must not follow the address to another host unseen.
  // The setters run under this service's mutex: they must never call back into it.
  Result<ConfigUpdate> Update(config::RuntimeConfig next);

 private:
  std::vector<std::string> apply(const config::RuntimeConfig& old_rc, const config::RuntimeConfig& new_rc);

  mutable std::mutex mu_;
  const std::string runtimePath_;
  config::RuntimeConfig current_;
  const std::vector<std::string> envLocked_;
  const RuntimeSetters setters_;
};

// The changed keys that only a restart brings into effect, in reporting order.
std::vector<std::string> RestartRequiredKeys(const config::RuntimeConfig& old_rc, const config::RuntimeConfig& new_rc);

}  // namespace skyvane::service
