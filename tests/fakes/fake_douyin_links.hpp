// Douyin's link hosts in one local origin: v.douyin.com short codes that redirect as the app's
// share links do, and webcast.amemv.com's reflow/info that knows one room. Options() sends a
// resolver's requests for both hosts here and refuses every other origin.
//   /abcDEF/     → the reflow page of kRoomID          /userCode/  → a user's page
//   /videoCode/  → a video page                        /deadCode/  → 404
//   /flakyCode/  → 503 on its first request, then as /abcDEF/
// reflow/info knows kRoomID, answers room 5555 "busy" (status_code 10001) and any other room
// "does not exist" (10011).
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_http_origin.hpp"
#include "live/douyin_link.hpp"

namespace skyvane::fakes {

class FakeDouyinLinks {
 public:
  // The room's internal id (reflow pages) and its web_rid (live.douyin.com/<web_rid>).
  static constexpr std::string_view kRoomID = "7312345678901234567";
  static constexpr std::string_view kWebRid = "80017709309";
  // A share text as the app copies it, around the short link /abcDEF/.
  static constexpr std::string_view kShareText =
      "【主播的直播间】 点击打开👉https://v.douyin.com/abcDEF/ 或长按复制此条消息，打开抖音搜索，查看TA的更多作品。";

  FakeDouyinLinks();

  live::douyinLinkOptions Options() const;
  // "https://v.douyin.com=http://127.0.0.1:<port>;https://webcast.amemv.com=…", the program's
  // test-origins form of Options().
  std::string OriginsEnv() const;
  std::string ReflowURL(std::string_view room_id = kRoomID) const;
  std::vector<FakeRequest> Requests() const { return site_.Requests(); }
  // Requests whose target starts with `prefix`.
  int Count(std::string_view prefix) const;

 private:
  std::atomic<int> flaky_seen_{0};
  FakeHttpOrigin site_;
};

}  // namespace skyvane::fakes
