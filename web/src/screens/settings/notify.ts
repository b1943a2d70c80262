// Notification channels in the settings: the types the backend sends through, each type's
// fields, and the mapping between a stored channel record and the editing form. Secrets come
// from the backend masked ("******"); the form keeps the masked text untouched so that sending
// it back keeps the stored secret.

export const MASK = '******'

export const EVENT_LABELS: Record<string, string> = {
  live_start: '开播',
  live_end: '录制结束',
  record_error: '录制失败',
  danmaku_error: '弹幕采集中断',
  convert_done: '转换完成',
  convert_error: '转换失败',
  burn_done: '弹幕烧录完成',
  burn_error: '弹幕烧录失败',
  disk_low: '磁盘空间不足',
  test: '测试通知',
}
export const eventLabel = (e: string) => EVENT_LABELS[e] ?? e

// What an empty event list means to the backend, for channels and watch tasks alike.
export const DEFAULT_EVENTS: readonly string[] = ['live_start', 'live_end', 'record_error']
// Events a channel can be set to receive.
export const CHANNEL_EVENTS: readonly string[] = [
  'live_start',
  'live_end',
  'record_error',
  'danmaku_error',
  'disk_low',
  'convert_done',
  'convert_error',
  'burn_done',
  'burn_error',
]
// Events that belong to a watch task; conversions and burn-ins are not filtered per task.
export const TASK_EVENTS: readonly string[] = ['live_start', 'live_end', 'record_error', 'danmaku_error']

export type FieldKind = 'text' | 'secret' | 'number' | 'list' | 'headers' | 'security'

export interface ChannelField {
  key: string
  label: string
  kind: FieldKind
  required?: boolean
  hint?: string
}

export interface ChannelType {
  type: string
  label: string
  fields: ChannelField[]
  note?: string  // shown under the type when it has something to say beyond its fields
}

const hook = (hint: string): ChannelField => ({ key: 'url', label: '机器人 Webhook 地址', kind: 'text', required: true, hint })
const server = (def: string): ChannelField => ({ key: 'server', label: '服务地址（可选）', kind: 'text', hint: `留空使用 ${def}` })

export const CHANNEL_TYPES: readonly ChannelType[] = [
  {
    type: 'webhook',
    label: '通用 Webhook',
    fields: [
      { key: 'url', label: '接收地址', kind: 'text', required: true, hint: 'https://example.com/hook，以 JSON POST 发送' },
      { key: 'headers', label: '附加请求头（每行一个“名称: 值”）', kind: 'headers', hint: 'Authorization: Bearer …' },
    ],
  },
  {
    type: 'ntfy',
    label: 'ntfy',
    fields: [
      server('https://ntfy.sh'),
      { key: 'topic', label: '主题', kind: 'secret', required: true },
      { key: 'token', label: '访问令牌（可选）', kind: 'secret' },
    ],
  },
  {
    type: 'bark',
    label: 'Bark',
    fields: [server('https://api.day.app'), { key: 'key', label: '设备 Key', kind: 'secret', required: true }],
  },
  {
    type: 'serverchan',
    label: 'Server 酱',
    fields: [server('https://sctapi.ftqq.com'), { key: 'key', label: 'SendKey', kind: 'secret', required: true }],
  },
  {
    type: 'pushplus',
    label: 'PushPlus',
    fields: [server('https://www.pushplus.plus'), { key: 'token', label: '令牌', kind: 'secret', required: true }],
  },
  {
    type: 'dingtalk',
    label: '钉钉机器人',
    fields: [hook('https://oapi.dingtalk.com/robot/send?access_token=…'), { key: 'secret', label: '加签密钥（可选）', kind: 'secret' }],
  },
  {
    type: 'feishu',
    label: '飞书机器人',
    fields: [hook('https://open.feishu.cn/open-apis/bot/v2/hook/…'), { key: 'secret', label: '签名校验密钥（可选）', kind: 'secret' }],
  },
  { type: 'wecom', label: '企业微信机器人', fields: [hook('https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=…')] },
  {
    type: 'telegram',
    label: 'Telegram',
    fields: [
      { key: 'token', label: 'Bot 令牌', kind: 'secret', required: true },
      { key: 'chat_id', label: 'Chat ID', kind: 'text', required: true },
      { key: 'api_base', label: 'API 地址（可选）', kind: 'text', hint: '留空使用 https://api.telegram.org' },
    ],
  },
  {
    type: 'email',
    label: '电子邮件',
    fields: [
      { key: 'host', label: 'SMTP 服务器', kind: 'text', required: true, hint: 'smtp.example.com' },
      { key: 'port', label: '端口（可选）', kind: 'number', hint: '留空按加密方式选择' },
      { key: 'security', label: '加密方式', kind: 'security' },
      { key: 'username', label: '用户名（可选）', kind: 'text' },
      { key: 'password', label: '密码（可选）', kind: 'secret' },
      { key: 'from', label: '发件人', kind: 'text', required: true, hint: 'Skyvane <bot@example.com>' },
      { key: 'to', label: '收件人（多个用逗号分隔）', kind: 'list', required: true },
    ],
  },
  {
    type: 'desktop',
    label: '桌面通知',
    fields: [],
    note: '在本机桌面弹出通知，仅在程序窗口打开时可用；无窗口运行时发送失败。',
  },
]

export const SECURITY_CHOICES: ReadonlyArray<[string, string]> = [
  ['starttls', 'STARTTLS'],
  ['ssl', 'SSL/TLS'],
  ['none', '不加密'],
]

export const typeInfo = (type: string) => CHANNEL_TYPES.find((t) => t.type === type)
export const typeLabel = (type: string) => typeInfo(type)?.label ?? type

// Every key some type owns: a channel's leftovers of another type are dropped on save.
const TYPE_KEYS = new Set(CHANNEL_TYPES.flatMap((t) => t.fields.map((f) => f.key)))
const COMMON_KEYS = new Set(['name', 'type', 'enabled', 'events'])

export interface ChannelForm {
  name: string
  type: string
  enabled: boolean
  events: string[]
  // Field values as the inputs hold them (lists joined, headers one per line).
  values: Record<string, string>
  // Members this page does not edit, kept as they came.
  extra: Record<string, unknown>
}

export function newChannelForm(type = 'webhook'): ChannelForm {
  return { name: '', type, enabled: true, events: [...DEFAULT_EVENTS], values: {}, extra: {} }
}

const asText = (v: unknown) => (v === undefined || v === null ? '' : String(v))

export function channelToForm(c: Record<string, any>): ChannelForm {
  const values: Record<string, string> = {}
  const extra: Record<string, unknown> = {}
  for (const [k, v] of Object.entries(c ?? {})) {
    if (COMMON_KEYS.has(k)) continue
    if (!TYPE_KEYS.has(k)) extra[k] = v
    else if (k === 'to') values.to = Array.isArray(v) ? v.map(asText).join(', ') : asText(v)
    else if (k === 'headers') values.headers = headersToText(v)
    else values[k] = asText(v)
  }
  const events = Array.isArray(c?.events) ? c.events.map(asText).filter(Boolean) : typeof c?.events === 'string' ? splitList(c.events) : []
  return {
    name: asText(c?.name),
    type: asText(c?.type).toLowerCase() || 'webhook',
    enabled: c?.enabled !== false,
    events: events.length ? events : [...DEFAULT_EVENTS],
    values,
    extra,
  }
}

export function headersToText(v: unknown): string {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return ''
  return Object.entries(v as Record<string, unknown>)
    .map(([k, val]) => `${k}: ${asText(val)}`)
    .join('\n')
}

// "Name: value" lines; a line without a colon or without a name is reported by validateChannel.
export function textToHeaders(text: string): Record<string, string> {
  const out: Record<string, string> = {}
  for (const line of text.split(/\r?\n/)) {
    const colon = line.indexOf(':')
    if (colon <= 0) continue
    const name = line.slice(0, colon).trim()
    if (name) out[name] = line.slice(colon + 1).trim()
  }
  return out
}

const splitList = (s: string) =>
  s
    .split(/[,，;；\n]/)
    .map((x) => x.trim())
    .filter(Boolean)

// The channel record the configuration route takes. Only the chosen type's fields are sent;
// blank optional ones are left out so the backend's defaults apply.
export function formToChannel(f: ChannelForm): Record<string, unknown> {
  const out: Record<string, unknown> = { ...f.extra, name: f.name.trim(), type: f.type, enabled: f.enabled }
  out.events = CHANNEL_EVENTS.filter((e) => f.events.includes(e)).concat(f.events.filter((e) => !CHANNEL_EVENTS.includes(e)))
  for (const field of typeInfo(f.type)?.fields ?? []) {
    const raw = f.values[field.key] ?? ''
    const v = field.kind === 'headers' ? raw : raw.trim()
    if (field.kind === 'headers') {
      const h = textToHeaders(v)
      if (Object.keys(h).length) out.headers = h
    } else if (field.kind === 'list') {
      const list = splitList(v)
      if (list.length) out.to = list
    } else if (field.kind === 'number') {
      if (v !== '') out[field.key] = Number(v)
    } else if (v !== '') {
      out[field.key] = v
    }
  }
  return out
}

// A sentence saying what is wrong with the form, or '' when it can be saved. `others` are the
// names of the other channels.
export function validateChannel(f: ChannelForm, others: string[]): string {
  const name = f.name.trim()
  if (!name) return '请填写渠道名称'
  if (others.includes(name)) return `已有名为“${name}”的渠道`
  const t = typeInfo(f.type)
  if (!t) return '请选择渠道类型'
  if (f.events.length === 0) return '请至少选择一个通知事件；不需要通知时可关闭“启用”'
  for (const field of t.fields) {
    const v = (f.values[field.key] ?? '').trim()
    if (field.required && (field.kind === 'list' ? splitList(v).length === 0 : v === '')) return `请填写${bare(field.label)}`
    if (field.kind === 'number' && v !== '' && !(/^\d+$/.test(v) && Number(v) >= 1 && Number(v) <= 65535)) {
      return '端口应为 1~65535 之间的整数'
    }
    if (field.kind === 'headers') {
      const bad = (f.values.headers ?? '').split(/\r?\n/).find((l) => l.trim() && l.indexOf(':') <= 0)
      if (bad !== undefined) return `请求头“${bad.trim()}”应写成“名称: 值”`
    }
    if (field.key === 'url' && v !== '' && !/^https?:\/\//i.test(v)) return `${bare(field.label)}应以 http:// 或 https:// 开头`
  }
  return ''
}

const bare = (label: string) => label.replace(/（.*?）/g, '')

// Whether a value is (or contains) a masked secret the backend will fill in.
export const isMaskedValue = (v: string) => v.includes(MASK)

// The channel list with one entry put in place (by its old name) or appended, or removed.
export function replaceChannel(list: Record<string, any>[], oldName: string | null, next: Record<string, any> | null) {
  const out = list.filter((c) => c.name !== oldName)
  if (!next) return out
  const at = oldName === null ? -1 : list.findIndex((c) => c.name === oldName)
  if (at < 0) out.push(next)
  else out.splice(at, 0, next)
  return out
}

// The events of a channel as a short text for its row.
export function eventsSummary(events: unknown): string {
  const list = Array.isArray(events) && events.length ? (events as string[]) : DEFAULT_EVENTS
  return list.map(eventLabel).join('、')
}

// A watch task's events for its dialog: absent means the defaults. Events the dialog does not
// show are kept, so saving the dialog does not drop a choice made elsewhere.
export function taskEvents(task: { notify_events?: string[] } | null | undefined): string[] {
  const list = (task?.notify_events ?? []).filter((e) => typeof e === 'string' && e !== '')
  return list.length ? [...list] : [...DEFAULT_EVENTS]
}

// One channel's result of a delivery, in words.
export function resultText(r: { ok?: boolean; attempts?: number; error?: string }): string {
  if (r.ok) return r.attempts && r.attempts > 1 ? `发送成功（第 ${r.attempts} 次尝试）` : '发送成功'
  return `发送失败：${r.error || '未知错误'}`
}
