#include "config/runtime_file.hpp"

#include <unistd.h>

#include "config/file_io.hpp"
#include "config/yaml_codec.hpp"
#include "core/fs.hpp"
#include "core/strings.hpp"

namespace skyvane::config {

Result<RuntimeConfig> LoadRuntime(const std::string& path, const RuntimeConfig& base) {
  std::string p = Trimmed(path);
  if (p.empty()) return base;
  auto data = ReadFile(p);
  if (!data) {
    if (Is(data.error(), ErrNotExist)) return base;
    return Fail(data.error());
  }
  RuntimeConfig rc = base;
  if (auto r = DecodeYAML(*data, rc); !r) return Fail(Error::WrapPrefix("yaml 解析失败: ", r.error()));
  return rc;
}

namespace {

// The directory part of a path as the shell would see it: "" for a bare file name.
std::string DirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<void> SaveRuntime(const std::string& path, const RuntimeConfig& rc) {
  std::string p = Trimmed(path);
  if (p.empty()) return Fail(Error::New("运行时配置文件路径为空"));
  auto text = EncodeYAML(rc);
  if (!text) return Fail(Error::WrapPrefix("序列化运行时配置失败: ", text.error()));
  std::string dir = DirOf(p);
  if (!dir.empty() && dir != ".") {
    if (auto r = MkdirAll(dir, 0750); !r) return Fail(Error::WrapPrefix("创建运行时配置目录失败: ", r.error()));
  }
  std::string tmp = p + ".tmp";
  if (auto r = WriteFile(tmp, *text, 0600); !r) {
    ::unlink(tmp.c_str());  // never leave a partial file behind
    return Fail(Error::WrapPrefix("写入运行时配置失败: ", r.error()));
  }
  if (auto r = RenameFile(tmp, p); !r) {
    ::unlink(tmp.c_str());  // never leave a partial file behind
    return Fail(Error::WrapPrefix("更新运行时配置失败: ", r.error()));
  }
  return {};
}

}  // namespace skyvane::config
