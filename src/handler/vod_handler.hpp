// HTTP endpoints of video on demand: catalogue search, play resolution, download jobs.
#pragma once

#include "net/request_context.hpp"

namespace skyvane::service {
class VodService;
class VodDownloadService;
}  // namespace skyvane::service

namespace skyvane::handler {

class VodHandler {
 public:
  VodHandler(service::VodService* vod, service::VodDownloadService* downloads) : vod_(vod), downloads_(downloads) {}

  void Search(net::RequestContext& c);            // GET /api/v1/vod/search?wd=
  void Resolve(net::RequestContext& c);           // GET /api/v1/vod/resolve?url=
  void StartDownload(net::RequestContext& c);     // POST /api/v1/vod/download
  void DownloadProgress(net::RequestContext& c);  // GET /api/v1/vod/download/progress?job_id=
  void DownloadFile(net::RequestContext& c);      // GET /api/v1/vod/download/file?job_id=
  void CancelDownload(net::RequestContext& c);    // POST /api/v1/vod/download/cancel

 private:
  service::VodService* vod_;
  service::VodDownloadService* downloads_;
};

}  // namespace skyvane::handler
