#include "hlsdl/libav.hpp"

#include <dlfcn.h>

#include <string>

#include <fmt/format.h>

namespace skyvane::hlsdl {

namespace {

// The sonames follow the major versions of the headers, so the table matches the ABI.
#define SKYVANE_SONAME(lib, major) "lib" lib ".so." #major
#define SKYVANE_SONAME_OF(lib, major) SKYVANE_SONAME(lib, major)

Result<LibAV> Open() {
  // Dependencies first, so each library finds the ones it needs already loaded.
  const char* const sonames[] = {
      SKYVANE_SONAME_OF("avutil", LIBAVUTIL_VERSION_MAJOR),
      SKYVANE_SONAME_OF("avcodec", LIBAVCODEC_VERSION_MAJOR),
      SKYVANE_SONAME_OF("avformat", LIBAVFORMAT_VERSION_MAJOR),
  };
  for (const char* soname : sonames) {
    // Never closed: the table stays valid for the life of the process.
    if (dlopen(soname, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
      const char* why = dlerror();
      return Fail(Errorf("无法加载 {}（请安装 ffmpeg 的运行库）: {}", soname, why != nullptr ? why : "未知错误"));
    }
  }
  LibAV av;
#define SKYVANE_LIBAV_RESOLVE(name)                                                          \
  av.name = reinterpret_cast<decltype(&::name)>(dlsym(RTLD_DEFAULT, #name));                 \
  if (av.name == nullptr) return Fail(Errorf("libav 中缺少函数 {}", #name));
  SKYVANE_LIBAV_FUNCTIONS(SKYVANE_LIBAV_RESOLVE)
#undef SKYVANE_LIBAV_RESOLVE
  return av;
}

}  // namespace

Result<const LibAV*> LoadLibAV() {
  static const Result<LibAV> loaded = Open();
  if (!loaded) return Fail(loaded.error());
  return &*loaded;
}

}  // namespace skyvane::hlsdl
