#include "net/response_writer.hpp"

namespace skyvane::net {

bool ResponseWriter::BodyAllowed() const {
  return !head_request_ && status_ != 204 && status_ != 304 && !(status_ >= 100 && status_ < 200);
}

void ResponseWriter::WriteHeader(int status) {
  if (!committed_) status_ = status;
}

bool ResponseWriter::Write(std::string_view data) {
  if (broken_) return false;
  size_ += static_cast<std::int64_t>(data.size());
  if (!committed_) {
    buffer_.append(data);
    return true;
  }
  if (!BodyAllowed() || data.empty()) return true;
  if (!sink_->SendBody(data, chunked_)) broken_ = true;
  return !broken_;
}

bool ResponseWriter::Flush() {
  if (broken_) return false;
  if (!committed_) {
    committed_ = true;
    bool unsized = BodyAllowed() && !headers_.Has("Content-Length");
    chunked_ = unsized && sink_->ChunkedAllowed();
    if (unsized && !chunked_) {
      close_delimited_ = true;
      headers_.Set("Connection", "close");
    }
    if (!sink_->SendHead(status_, headers_, chunked_, BodyAllowed() ? std::string_view(buffer_) : std::string_view{})) {
      broken_ = true;
    }
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
  return !broken_;
}

bool ResponseWriter::Complete() {
  if (broken_) return false;
  if (!committed_) {
    // The whole body is known: send it with its length in one go.
    if (BodyAllowed() || head_request_) {
      if (!headers_.Has("Content-Length")) headers_.Set("Content-Length", std::to_string(buffer_.size()));
    }
    committed_ = true;
    if (!sink_->SendHead(status_, headers_, false, BodyAllowed() ? std::string_view(buffer_) : std::string_view{})) {
      broken_ = true;
    }
    return !broken_;
  }
  if (chunked_ && !sink_->SendEnd(true)) broken_ = true;
  return !broken_ && !close_delimited_;
}

}  // namespace skyvane::net
