#include "core/ids.hpp"

#include <vector>

#include <openssl/rand.h>

namespace skyvane {

Result<std::string> RandomHex(std::size_t nbytes) {
  std::vector<unsigned char> buf(nbytes);
  if (nbytes > 0 && RAND_bytes(buf.data(), static_cast<int>(nbytes)) != 1) {
    return Fail(Error::New("random source failed"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(nbytes * 2);
  for (unsigned char b : buf) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

Result<std::string> NewShortID() { return RandomHex(6); }

}  // namespace skyvane
