// A notification sink that keeps every event it is handed, for tests of what a service reports.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "model/notify_event.hpp"

namespace skyvane::testsupport {

class CollectingSink : public model::NotifySink {
 public:
  void Notify(model::NotifyEvent ev) override {
    std::lock_guard lk(mu_);
    events_.push_back(std::move(ev));
  }
  std::vector<model::NotifyEvent> Events() const {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<model::NotifyEvent> events_;
};

}  // namespace skyvane::testsupport
