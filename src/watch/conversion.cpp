// Every finished segment of the task's recordings becomes an MP4 beside it: start one
// conversion per segment, follow the job, and retry later when the service is busy.
#include "watch/manager.hpp"

namespace skyvane::watch {

namespace {

struct SegmentRef {
  std::size_t product, segment;
  std::string session;
  ProductSegment seg;
};

struct ConvertUpdate {
  std::size_t product, segment;
  std::string flv;  // re-checked when applied
  std::string status;
  std::string jobID;
  std::string error;
  std::optional<std::int64_t> size;
};

}  // namespace

void Manager::RefreshConversions(const WatchPtr& w) {
  if (!deps_.StartConvert || !deps_.StatMedia) return;
  std::vector<SegmentRef> refs;
  {
    std::lock_guard lk(w->mu);
    const auto& products = w->view.Products;
    for (std::size_t p = 0; p < products.size(); ++p)
      for (std::size_t s = 0; s < products[p].Segments.size(); ++s)
        refs.push_back({p, s, products[p].SessionID, products[p].Segments[s]});
  }

  std::vector<ConvertUpdate> updates;
  for (const auto& r : refs) {
    const ProductSegment& seg = r.seg;
    ConvertUpdate u{r.product, r.segment, seg.Flv, {}, {}, {}, {}};
    if (seg.ConvertStatus == ConvertRunning) {
      std::optional<ConvertState> job;
      if (!seg.ConvertJobID.empty() && deps_.ConvertJob) job = deps_.ConvertJob(seg.ConvertJobID);
      if (job) {
        if (job->Status == ConvertFailed) {
          u.status = ConvertFailed;
          u.error = job->Error;
        } else if (job->Status == ConvertSuccess) {
          u.status = ConvertSuccess;
          u.size = job->OutputSize;
        } else {
          continue;
        }
      } else if (auto size = deps_.StatMedia(seg.Mp4)) {
        // The job is gone (for example after a restart) but its output is there.
        u.status = ConvertSuccess;
        u.size = *size;
      } else {
        u.status = ConvertWaiting;
      }
    } else if (seg.ConvertStatus == ConvertWaiting || seg.ConvertStatus.empty()) {
      if (seg.Flv.empty()) continue;
      // A segment still being written is converted once it is closed.
      if (!seg.EndedAt && deps_.RecordActive && deps_.RecordActive(r.session)) continue;
      auto started = deps_.StartConvert(seg.Flv);
      if (!started) {
        if (Is(started.error(), ErrConvertBusy)) continue;
        u.status = ConvertFailed;
        u.error = started.error().Text();
      } else if (started->Skipped) {
        u.status = ConvertSuccess;
        u.size = deps_.StatMedia(seg.Mp4);
      } else {
        u.status = ConvertRunning;
        u.jobID = started->JobID;
      }
    } else {
      continue;
    }
    updates.push_back(std::move(u));
  }
  if (updates.empty()) return;

  {
    std::lock_guard lk(w->mu);
    auto& products = w->view.Products;
    for (const auto& u : updates) {
      if (u.product >= products.size() || u.segment >= products[u.product].Segments.size()) continue;
      ProductSegment& seg = products[u.product].Segments[u.segment];
      if (seg.Flv != u.flv) continue;
      seg.ConvertStatus = u.status;
      if (u.status == ConvertRunning || u.status == ConvertWaiting) {
        seg.ConvertJobID = u.jobID;
        seg.ConvertError.clear();
      } else if (u.status == ConvertSuccess) {
        seg.ConvertError.clear();
        if (u.size) seg.OutputSize = *u.size;
      } else {
        seg.ConvertError = u.error;
      }
    }
    w->view.UpdatedAt = std::chrono::system_clock::now();
  }
  Persist();
}

}  // namespace skyvane::watch
