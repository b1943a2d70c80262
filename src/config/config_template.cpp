#include "config/config_template.hpp"

namespace skyvane::config {

// Keep the values in step with Defaults(), except server_mode (release for end users).
// storage is left out on purpose: cleanup is opt-in.
const std::string_view configTemplate = R"yaml(# Skyvane 配置文件
#
# 配置的优先级（后者覆盖前者）：
#   程序内置默认值 < 本文件 config.yaml < 同目录的 config.local.yaml < 环境变量
#
# 程序从不改写本文件。在设置页面保存的修改会写入本文件同目录的 config.local.yaml
# （首次保存时创建，权限 0600；其中可能包含平台 Cookie 等敏感信息，请勿分享）。
# 已被环境变量覆盖的字段在设置页面中为只读，尝试保存这些字段会返回错误码 4000。
# 设置环境变量 CONFIG_FILE 可以改用其他路径的配置文件。
#
# 本文件使用 UTF-8 编码。未设置 CONFIG_FILE 时，程序依次在工作目录和程序所在目录
# 查找 config.yaml；都不存在时使用与本文件内容相同的内置配置。
# 目录类配置项可以写相对路径（相对于程序的工作目录）或绝对路径。
# 数值类配置项必须是整数；环境变量中的整数格式错误会使程序无法启动。
# 未写出的配置项使用内置默认值，无法识别的配置项会被忽略。

# HTTP 接口监听端口，界面与接口都通过它访问。
# 环境变量：PORT
port: "8099"

# 出站代理地址，例如 http://127.0.0.1:7890；留空表示直连。
# 代理用于解析请求与媒体下载，修改后需要重启程序才能生效。
# 环境变量：PARSE_VIDEO_PROXY
proxy: ""

# 接口访问令牌。留空表示不鉴权（此时仅监听本机地址）；
# 设置后请求需携带 Authorization: Bearer <token> 或 ?token=<token>。
# 环境变量：API_TOKEN
api_token: ""

# 运行模式：release（正式使用）或 debug（输出更多调试信息）
# 环境变量：SERVER_MODE
server_mode: release

# 媒体代理（/api/v1/download、/api/v1/stream）默认拒绝本机、内网与链路本地地址，
# 以免被用来访问本程序自身的接口或局域网服务；设为 1 允许（例如代理本机的媒体服务）。
# 环境变量：MEDIA_PROXY_ALLOW_PRIVATE
media_proxy_allow_private: 0

douyin:
  # 抖音网页版 Cookie，用于直播解析与弹幕连接；可在设置页面修改。
  # 环境变量：DOUYIN_COOKIE
  cookie: ""
  # TikHub API Key；填写后抖音直播弹幕使用 TikHub 在线签名。
  # 环境变量：TIKHUB_KEY
  tikhub_key: ""

record:
  # 直播录制文件的保存目录（相对路径以程序工作目录为准）。
  # 环境变量：RECORD_DIR
  dir: records
  # 同时录制的直播数量上限，0 表示不限制。
  # 环境变量：RECORD_MAX_CONCURRENT
  max_concurrent: 5
  # 录制目录所在磁盘至少保留的剩余空间（MB）。低于它时不再开始新的录制，
  # 进行中的录制会结束当前分段并停止；0 表示不检查。
  # 环境变量：RECORD_MIN_FREE_MB
  min_free_mb: 1024

watch:
  # 监听任务数据目录（保存 watches.json）。
  # 环境变量：WATCH_DIR
  dir: watch
  # 弹幕归档文件目录（JSON Lines 格式）。
  # 环境变量：WATCH_DANMAKU_DIR
  danmaku_dir: danmaku
  # 新建监听任务的默认轮询间隔（秒）。
  # 环境变量：WATCH_INTERVAL
  interval: 30
  # 监听任务数量上限。
  # 环境变量：WATCH_MAX_TASKS
  max_tasks: 20

plugin:
  # ffmpeg / ffprobe 所在目录；找不到时使用系统 PATH 中的程序。
  # 环境变量：FFMPEG_DIR
  ffmpeg_dir: plugin/ffmpeg

convert:
  # 同时进行的视频转换与弹幕压制数量上限，0 表示不限制。
  # 环境变量：CONVERT_MAX_CONCURRENT
  max_concurrent: 3

log:
  # 接口调用日志数据库目录。
  # 环境变量：LOG_DIR
  dir: logs
  # 调用日志保留条数上限，0 表示不限制。
  # 环境变量：LOG_MAX_ENTRIES
  max_entries: 5000

notify:
  # 同一直播间的同一事件在这么多秒内只通知一次，开播、下播反复时不会连续推送；0 表示不合并。
  fold_seconds: 300
  # 通知渠道列表，可在设置页面修改。每个渠道有名称（唯一）、类型、开关 enabled 和事件列表
  # events（为空时为 live_start、live_end、record_error）。类型：webhook、ntfy、bark、
  # serverchan、pushplus、dingtalk、feishu、wecom、telegram、email、desktop（本机桌面通知，
  # 没有其他字段，仅在程序窗口打开时可用）。令牌、密钥与密码保存在运行时配置中，接口返回时
  # 会被遮盖。例如：
  #   - name: 手机
  #     type: webhook
  #     url: https://example.com/hook
  #     headers: {X-Token: abc}
  #   - name: 钉钉群
  #     type: dingtalk
  #     url: https://oapi.dingtalk.com/robot/send?access_token=...
  #     secret: SEC...
  channels: []

# 自动清理（过期录制、弹幕与日志的保留天数）默认关闭，可在设置页面开启；
# 环境变量：STORAGE_RETENTION_DAYS

vod:
  # 影视资源站（资源聚合接口）的地址，例如 https://example.com/api.php；
  # 留空表示未配置，此时影视搜索不可用。可在设置页面修改，下一次搜索即生效。
  # 环境变量：VOD_BASE_URL
  base_url: ""
  # 资源站的接口 ID。
  # 环境变量：VOD_API_ID
  api_id: ""
  # 资源站的接口密钥；接口返回时会被遮盖，请勿分享。
  # 环境变量：VOD_APIKEY
  apikey: ""
  # 每个影视下载同时下载的分片数，1 到 32；修改后对之后开始的下载生效。
  # 环境变量：VOD_CONCURRENCY
  concurrency: 8
)yaml";

}  // namespace skyvane::config
