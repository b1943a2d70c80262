#include "handler/system_handler.hpp"

#include "handler/envelope.hpp"
#include "model/app_info.hpp"

namespace skyvane::handler {

void SystemHandler::Root(net::RequestContext& c) {
  OK(c, json::object{{"service", "Skyvane"},
                     {"version", model::AppVersion},
                     {"desc", "短视频去水印解析服务，接口文档见 docs/api.md"},
                     {"storage_mode", storage_mode_},
                     {"storage_path", storage_path_}});
}

void SystemHandler::Health(net::RequestContext& c) { OK(c, json::object{{"status", "up"}}); }

}  // namespace skyvane::handler
