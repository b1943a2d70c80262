// Answers of the web API's room enter call, in the shape our parser reads, for the fakes.
#pragma once

#include <string>

namespace skyvane::testsupport {

// A room entry: status 2 is live.
inline std::string EnterRoomJSON(const std::string& room_id, int status, const std::string& title = "晚间闲聊",
                                 const std::string& anchor = "主播甲") {
  return R"({"status_code":0,"data":{"data":[{"id_str":")" + room_id + R"(","status":)" + std::to_string(status) +
         R"(,"title":")" + title + R"(","owner":{"id_str":"9001","nickname":")" + anchor +
         R"(","avatar_thumb":{"url_list":["https://img.example/a.jpg","https://img.example/b.jpg"]}}}],)"
         R"("user":{"id_str":"9001","nickname":")" +
         anchor + R"("}}})";
}

inline std::string EnterNoRoomJSON() {
  return R"({"status_code":0,"data":{"data":[],"user":{"id_str":"9002","nickname":"无房间账号"}}})";
}

inline std::string EnterNotFoundJSON() { return R"({"status_code":0,"data":{"data":[]}})"; }

}  // namespace skyvane::testsupport
