// Headers that most sources include, compiled once for every component. Only the standard
// library and third-party headers: our own change too often to be worth it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <boost/url.hpp>
#include <fmt/format.h>
#include <re2/re2.h>
