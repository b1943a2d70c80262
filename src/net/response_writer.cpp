#include "net/response_writer.hpp"

#include "core/strings.hpp"

namespace skyvane::net {

bool ResponseWriter::BodyAllowed() const {
  return !head_request_ && status_ != 204 && status_ != 304 && !(status_ >= 100 && status_ < 200);
}

void ResponseWriter::WriteHeader(int status) {
  if (!committed_) status_ = status;
}

std::string_view ResponseWriter::ClipToDeclared(std::string_view data) {
  if (!declared_ || sent_ + static_cast<std::int64_t>(data.size()) <= *declared_) return data;
  // More than the announced length would run into the next answer on this connection.
  broken_ = true;
  return data.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(*declared_ - sent_, 0)));
}

bool ResponseWriter::Write(std::string_view data) {
  if (broken_) return false;
  size_ += static_cast<std::int64_t>(data.size());
  if (!committed_) {
    buffer_.append(data);
    return true;
  }
  if (!BodyAllowed() || data.empty()) return true;
  std::string_view part = ClipToDeclared(data);
  if (!part.empty() && !sink_->SendBody(part, chunked_)) broken_ = true;
  sent_ += static_cast<std::int64_t>(part.size());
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
    std::string_view body = BodyAllowed() ? std::string_view(buffer_) : std::string_view{};
    if (BodyAllowed() && !unsized) {
      declared_ = ParseInt64(headers_.Get("Content-Length"));
      body = ClipToDeclared(body);
    }
    if (!sink_->SendHead(status_, headers_, chunked_, body)) broken_ = true;
    sent_ = static_cast<std::int64_t>(body.size());
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
  return !broken_;
}

bool ResponseWriter::Complete() {
  if (broken_) return false;
  if (!committed_) {
    // The whole body is known: send it with its true length in one go (a length the
    // handler set itself may describe a body it never wrote). HEAD answers keep the
    // handler's length, which describes the body a GET would get.
    if (BodyAllowed()) {
      headers_.Set("Content-Length", std::to_string(buffer_.size()));
    } else if (head_request_ && !headers_.Has("Content-Length")) {
      headers_.Set("Content-Length", std::to_string(buffer_.size()));
    }
    committed_ = true;
    if (!sink_->SendHead(status_, headers_, false, BodyAllowed() ? std::string_view(buffer_) : std::string_view{})) {
      broken_ = true;
    }
    return !broken_;
  }
  if (chunked_ && !sink_->SendEnd(true)) broken_ = true;
  // A body shorter than announced leaves the client waiting: end the connection instead.
  if (declared_ && sent_ != *declared_) return false;
  return !broken_ && !close_delimited_;
}

}  // namespace skyvane::net
