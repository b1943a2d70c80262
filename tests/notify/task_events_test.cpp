// A watch task's own choice of notification events is part of its view and its state file
// entry, and survives a reload.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "watch/model.hpp"
#include "watch/state_encoder.hpp"

namespace skyvane::watch {
namespace {

TEST(NotifyTaskEvents, KeptInTheViewAndTheStateFile) {
  View v;
  v.ID = "abc";
  v.RoomURL = "https://live.douyin.com/1";
  v.NotifyEvents = {"live_start", "danmaku_error"};
  auto j = ToJSON(v);
  ASSERT_TRUE(j.contains("notify_events"));
  EXPECT_EQ(j.at("notify_events").as_array().size(), 2u);

  auto back = FromStateJSON(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view.NotifyEvents, v.NotifyEvents);

  // The state file writer says the same as the view, byte for byte.
  std::vector<StoredTask> tasks{StoredTask{v, ""}};
  EXPECT_EQ(EncodeStateFile(tasks), json::Encode(json::array{j}, "  "));

  // The default is left out.
  v.NotifyEvents.clear();
  EXPECT_FALSE(ToJSON(v).contains("notify_events"));
}

}  // namespace
}  // namespace skyvane::watch
