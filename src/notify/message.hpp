// The text of a notification (a Chinese title and body) and the generic webhook's JSON.
#pragma once

#include <string>

#include "core/json.hpp"
#include "model/notify_event.hpp"

namespace skyvane::notify {

struct Message {
  std::string Title;
  std::string Body;
};

Message Compose(const model::NotifyEvent& ev);

// {"event","title","body","time","task_id","platform","room_url","anchor","room_title",
// "segments", ...}: members that do not apply are left out.
json::object WebhookPayload(const model::NotifyEvent& ev, const Message& m);

// "1.5 GB", "300 KB": sizes in messages.
std::string HumanSize(std::int64_t bytes);
// "1小时2分3秒"
std::string HumanDuration(std::int64_t seconds);

}  // namespace skyvane::notify
