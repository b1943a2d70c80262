// One error type for every API failure, with the user-facing message and the request id that
// lets the user find the call in the call log.

export class ApiError extends Error {
  code: number
  requestId: string
  // The technical text behind the message, and the server's classification of a failed request
  // to an outside site (see OUTSIDE_STEPS).
  detail: string
  reason: string
  constructor(code: number, message: string, requestId = '', detail = '', reason = '') {
    super(message)
    this.name = 'ApiError'
    this.code = code
    this.requestId = requestId
    this.detail = detail
    this.reason = reason
  }
}

// Client-side codes besides the API's own.
export const CODE_NETWORK = -1
export const CODE_NO_BACKEND = -2
export const CODE_TIMEOUT = -3
export const CODE_UNAUTHORIZED = 4010

const friendly: Record<number, string> = {
  4001: '暂不支持该平台或该解析方式，请更换链接',
  4002: '未在文案中找到链接，请粘贴完整的 App 分享内容',
  4010: '访问令牌无效或已过期，请重新设置',
  4040: '记录可能已被清理，请刷新列表后重试',
  4220: '内容已失效、被删除或平台限制访问，请稍后重试或更换链接',
  5000: '服务开小差了，请稍后重试',
}

export function friendlyMessage(code: number): string {
  return friendly[code] ?? '请求失败'
}

const networkTexts = new Set([
  'Failed to fetch',
  'Load failed',
  'NetworkError when attempting to fetch resource.',
])

// Text to show for anything a screen caught.
export function errorText(err: unknown): string {
  if (err instanceof ApiError) {
    // A server message in Chinese is already written for the user; anything else (a library's
    // English, a client-side failure) is replaced by the sentence for its kind.
    const v = describeError(err)
    // The frame's banner says the service is down; a screen's own area only says it waits.
    if (v.serviceDown) return SERVICE_WAIT_TEXT
    const own = /[\u4e00-\u9fff]/.test(err.message) && err.code !== CODE_TIMEOUT
    const text = own ? err.message : v.text
    return err.requestId ? `${text}（${err.requestId}）` : text
  }
  if (err instanceof Error) {
    if (networkTexts.has(err.message)) return SERVICE_WAIT_TEXT
    if (err.message === 'The operation was aborted.') return '请求已取消'
    return err.message
  }
  return '发生未知错误'
}

// The local service (this program's own backend) not answering: not the user's network.
export const SERVICE_DOWN_TEXT = '本机服务没有响应，正在自动重试'
// What a screen's own area says meanwhile, so the banner's sentence is not repeated.
export const SERVICE_WAIT_TEXT = '等待本机服务恢复后再试'

// What a screen shows for a failure: one Chinese sentence with the next step, whether a retry
// makes sense, where to go to fix it, and the technical text for the "详情" fold.
export interface ErrorView {
  text: string
  retry: boolean
  action?: { label: string; tab: 'settings'; field?: string }
  detail: string
  requestId: string
  // The failure is the local service itself: the frame's banner already says so.
  serviceDown: boolean
}

// What the screen asked for, so an "unsupported" answer can list the link forms that work.
export type ErrorContext = 'share' | 'live' | 'vod' | 'other'

const LINK_FORMS: Record<ErrorContext, string> = {
  share: '支持：抖音、快手、小红书、B 站等 App 里「分享 → 复制链接」得到的链接或整段分享文案',
  live: '支持：各平台直播间网址，如 https://live.douyin.com/123456、https://live.bilibili.com/123',
  vod: '',
  other: '',
}

const COOKIE_RE = /cookie/i

// The next step for a failed request to an outside site, by the server's `reason`; the server's
// sentence already names the host and says what to do. "unreachable": the network or the proxy;
// "refused": the platform wants a login cookie; "upstream": the platform failed, try later.
type NextStep = Pick<ErrorView, 'retry' | 'action'>
const OUTSIDE_STEPS: Record<string, NextStep> = {
  unreachable: { retry: true, action: { label: '去设置代理', tab: 'settings', field: 'proxy' } },
  refused: { retry: true, action: { label: '去设置 Cookie', tab: 'settings', field: 'douyin.cookie' } },
  upstream: { retry: true },
}

export function outsideNextStep(reason: string | undefined): NextStep | null {
  return reason && Object.prototype.hasOwnProperty.call(OUTSIDE_STEPS, reason) ? OUTSIDE_STEPS[reason] : null
}

export function describeError(err: unknown, context: ErrorContext = 'other'): ErrorView {
  const base = { detail: '', requestId: '', retry: false, serviceDown: false }
  if (!(err instanceof ApiError)) {
    const raw = err instanceof Error ? err.message : String(err ?? '')
    if (err instanceof Error && networkTexts.has(raw)) return { ...base, text: SERVICE_DOWN_TEXT, retry: true, serviceDown: true, detail: raw }
    return { ...base, text: '操作失败，请重试', retry: true, detail: raw }
  }
  const v: ErrorView = { ...base, text: err.message, requestId: err.requestId, detail: err.detail }
  const server = err.message
  switch (true) {
    case err.code === CODE_NETWORK || err.code === CODE_NO_BACKEND:
      return { ...v, text: SERVICE_DOWN_TEXT, retry: true, serviceDown: true }
    case err.code === CODE_TIMEOUT:
      return { ...v, text: '等待太久没有结果，请稍后重试', retry: true }
    case outsideNextStep(err.reason) !== null:
      // Already a Chinese sentence naming the host and the next step.
      return { ...v, ...outsideNextStep(err.reason) }
    case context === 'vod' && /未配置/.test(server):
      return {
        ...v,
        text: '影视聚合还没有配置资源站：请在「设置 → 影视资源接口」中填写接口地址、ID 和密钥，保存后即可搜索。也可用环境变量 VOD_BASE_URL、VOD_API_ID、VOD_APIKEY 设置。',
        action: { label: '去填写影视接口', tab: 'settings', field: 'vod.base_url' },
        detail: server,
      }
    case err.code === CODE_UNAUTHORIZED:
      return { ...v, text: friendly[CODE_UNAUTHORIZED], action: { label: '去设置访问令牌', tab: 'settings' } }
    case err.code === 4001: {
      const forms = LINK_FORMS[context]
      return { ...v, text: '暂不支持这个链接' + (forms ? '。' + forms : '，请更换链接'), detail: v.detail || server }
    }
    case err.code === 4002:
      return { ...v, text: friendly[4002] + '。' + LINK_FORMS.share.replace(/^支持：/, '可用的有：'), detail: v.detail || server }
    case COOKIE_RE.test(server) || COOKIE_RE.test(err.detail):
      return {
        ...v,
        text: '该平台需要登录 Cookie 才能解析：请在「设置 → 运行配置 → 抖音 → Cookie」中填写后重试',
        action: { label: '去设置 Cookie', tab: 'settings', field: 'douyin.cookie' },
        detail: v.detail || server,
        retry: true,
      }
    case err.code === 4220:
      return { ...v, text: friendly[4220], retry: true, detail: v.detail || server }
    case err.code >= 5000 || (err.code >= 500 && err.code < 600):
      return { ...v, text: '服务处理时出错了，请稍后重试；如果一直出现，可把详情复制给开发者', retry: true, detail: v.detail || server }
    default:
      // 4000-style answers are usually written for the user (e.g. "url 不能为空"); one that is
      // not (a library's English) is replaced and kept for the details.
      if (/[\u4e00-\u9fff]/.test(server)) return v
      return { ...v, text: '请求没有成功，请检查填写的内容后重试', detail: v.detail || server }
  }
}
