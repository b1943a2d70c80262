#include "model/api_call_log.hpp"

namespace skyvane::model {

json::value ToJson(const APICallLog& log) {
  json::object o;
  o["id"] = log.ID;
  o["request_id"] = log.RequestID;
  o["method"] = log.Method;
  o["path"] = log.Path;
  o["uri"] = log.URI;
  o["client_ip"] = log.ClientIP;
  o["user_agent"] = log.UserAgent;
  o["status"] = log.Status;
  o["request_size"] = log.RequestSize;
  o["response_size"] = log.ResponseSize;
  o["latency_ms"] = log.LatencyMs;
  o["start_time"] = FormatRFC3339Nano(log.StartTime);
  o["remark"] = log.Remark;
  return o;
}

}  // namespace skyvane::model
