#include "service/runtime_keys.hpp"

#include <cstdint>
#include <type_traits>

#include "config/env.hpp"
#include "config/fields.hpp"

namespace skyvane::service {

namespace {

// Walks a record through the shared key table, collecting leaves under their dotted keys.
struct Collector {
  std::string prefix;
  std::vector<std::pair<std::string, std::string>>* out;

  template <typename T>
  void operator()(std::string_view key, const T& member) {
    std::string full = config::fields::JoinKey(prefix, key);
    if constexpr (std::is_same_v<T, std::string>) {
      out->emplace_back(std::move(full), member);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      out->emplace_back(std::move(full), std::to_string(member));
    } else if constexpr (std::is_same_v<T, config::JSONText>) {
      out->emplace_back(std::move(full), member.Text);
    } else {
      Collector inner{std::move(full), out};
      config::fields::Visit(member, inner);
    }
  }
};

}  // namespace

std::vector<std::pair<std::string, std::string>> RuntimeValues(const config::RuntimeConfig& rc) {
  std::vector<std::pair<std::string, std::string>> out;
  Collector c{"", &out};
  config::fields::Visit(rc, c);
  return out;
}

std::string RuntimeValue(const config::RuntimeConfig& rc, std::string_view key) {
  for (auto& [k, v] : RuntimeValues(rc)) {
    if (k == key) return v;
  }
  return {};
}

std::string_view EnvVarOf(std::string_view key) {
  for (const auto& b : config::kEnvBindings) {
    if (b.Key == key) return b.Env;
  }
  return {};
}

}  // namespace skyvane::service
