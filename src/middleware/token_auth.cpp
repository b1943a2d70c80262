#include <openssl/crypto.h>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "middleware/middleware.hpp"
#include "middleware/request_id.hpp"

namespace skyvane::middleware {

namespace {

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

HandlerFunc TokenAuth(std::string token) {
  return [token = std::move(token)](net::RequestContext& c) {
    if (token.empty()) {
      c.Next();
      return;
    }
    std::string candidate;
    std::string_view auth = c.Header("Authorization");
    // The scheme name is case-insensitive (RFC 7235): "bearer x" is a bearer token too.
    if (auth.size() > 7 && EqualFoldASCII(auth.substr(0, 7), "Bearer ")) candidate = Trimmed(auth.substr(7));
    if (candidate.empty()) candidate = Trimmed(c.Query("token"));
    if (ConstantTimeEqual(candidate, token)) {
      c.Next();
      return;
    }
    c.SetHeader("WWW-Authenticate", "Bearer realm=\"vantrel\"");
    json::object body{{"code", 4010}, {"message", "未授权：缺少或错误的访问令牌"}, {"request_id", RequestIDOf(c)}};
    c.Abort();
    c.JSON(401, body);
  };
}

}  // namespace skyvane::middleware
