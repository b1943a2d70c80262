#include "net/outside_failure.hpp"

#include <fmt/format.h>

#include "core/context.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "net/unreachable.hpp"

namespace skyvane::net {

namespace {

std::optional<OutsideKind> KindOfSentinel(const Error& e) {
  if (e == ErrProxyUnreachable) return OutsideKind::Proxy;
  if (e == ErrConnectTimedOut || e == ErrAnswerTimedOut()) return OutsideKind::Timeout;
  if (e == ErrTLSFailed) return OutsideKind::TLS;
  if (e == ErrUnreachable) return OutsideKind::Unreachable;
  if (e == ErrExchangeBroken) return OutsideKind::Broken;
  if (e == ErrHTTPStatus) return OutsideKind::Status;
  return std::nullopt;
}

}  // namespace

std::optional<OutsideFailure> FindOutsideFailure(const Error& err) {
  auto m = FindHostMark(err);
  if (!m || m->host.empty()) return std::nullopt;
  auto kind = KindOfSentinel(m->kind);
  if (!kind) return std::nullopt;
  OutsideFailure f{*kind, m->host};
  if (*kind == OutsideKind::Status) {
    if (m->before == nullptr) return std::nullopt;
    f.status = static_cast<int>(ParseInt64(m->before->Text()).value_or(0));
  }
  return f;
}

std::string OutsideSentence(const OutsideFailure& f) {
  const std::string& h = f.host;
  switch (f.kind) {
    case OutsideKind::Unreachable: return fmt::format("无法连接 {}，请检查网络或在设置中填写代理", h);
    case OutsideKind::Proxy: return fmt::format("无法连接代理 {}，请检查设置中的代理", h);
    case OutsideKind::Timeout: return fmt::format("连接 {} 超时，请检查网络或在设置中填写代理后重试", h);
    case OutsideKind::TLS:
      return fmt::format("与 {} 的安全连接（TLS）失败，请检查网络、系统时间或设置中的代理", h);
    case OutsideKind::Broken: return fmt::format("与 {} 的连接中断，请稍后重试或在设置中填写代理", h);
    case OutsideKind::Status: break;
  }
  const int s = f.status;
  if (s == 401 || s == 403) return fmt::format("{} 拒绝了请求（HTTP {}），可能需要在设置中填写 Cookie", h, s);
  if (s == 404) return fmt::format("{} 找不到该内容（HTTP 404），请检查地址是否正确", h);
  if (s == 429) return fmt::format("{} 限制了访问频率（HTTP 429），请稍后重试", h);
  if (s >= 500) return fmt::format("{} 暂时无法提供服务（HTTP {}），请稍后重试", h, s);
  return fmt::format("{} 拒绝了请求（HTTP {}）", h, s);
}

std::string_view OutsideReason(const OutsideFailure& f) {
  if (f.kind != OutsideKind::Status) return "unreachable";
  if (f.status == 401 || f.status == 403) return "refused";
  return "upstream";
}

Error UserFacingError(std::string_view kind, std::string_view prefix, const Error& err) {
  auto f = FindOutsideFailure(err);
  if (!f) return Error::Kinded(kind, std::string(prefix) + err.Text(), err);
  log::Printf("{}{}", prefix, err.Text());
  return Error::Kinded(kind, std::string(prefix) + OutsideSentence(*f), err);
}

}  // namespace skyvane::net
