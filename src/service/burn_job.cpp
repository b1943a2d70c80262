#include "service/burn_job.hpp"

namespace skyvane::service {

json::value ToJson(const BurnJob& job) {
  json::object o;
  o["id"] = job.ID;
  o["video"] = job.Video;
  o["danmaku"] = job.Danmaku;
  o["output"] = job.Output;
  o["status"] = job.Status;
  o["progress"] = job.Progress;
  o["duration_ms"] = job.DurationMs;
  o["base_ts"] = job.BaseTS;
  o["count"] = job.Count;
  o["font_size"] = job.FontSize;
  o["source_size"] = job.SourceSize;
  if (job.OutputSize != 0) o["output_size"] = job.OutputSize;
  o["start_time"] = FormatRFC3339Nano(job.StartTime);
  if (job.EndTime) o["end_time"] = FormatRFC3339Nano(*job.EndTime);
  if (!job.Error.empty()) o["error"] = job.Error;
  return o;
}

}  // namespace skyvane::service
