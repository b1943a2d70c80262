// Pure rules of the watch screen: dialog clamps, labels, the file library's grouping and the
// batch add's sequence (its requests handed in).

export const WATCH_STATUS_LABELS: Record<string, string> = {
  watching: '守候中',
  live: '直播中',
  error: '重试中',
  stopped: '已停用',
}

export const SESSION_STATUS_LABELS: Record<string, string> = {
  recording: '录制中',
  reconnecting: '重连中',
  stopped: '已停止',
  offline: '已下播',
  failed: '失败',
  interrupted: '已中断',
}

export const CONVERT_LABELS: Record<string, string> = {
  waiting: 'MP4 排队中',
  running: 'MP4 转码中',
  success: 'MP4 已就绪',
  failed: '转码失败',
}

export const INTERVAL_RANGE: [number, number] = [10, 300]
export const MINUTES_RANGE: [number, number] = [1, 1440]
export const DEFAULT_MINUTES = 60

// A positive whole number clamped into range; anything else falls back to the prefilled value.
export function clampField(raw: unknown, [min, max]: [number, number], fallback: number): number {
  const s = String(raw ?? '').trim()
  const n = /^\d+$/.test(s) ? Number(s) : NaN
  const v = Number.isSafeInteger(n) && n > 0 ? n : fallback
  return Math.min(max, Math.max(min, v))
}

export const defaultInterval = (list: { default_interval?: number } | null | undefined) =>
  list?.default_interval && list.default_interval > 0 ? list.default_interval : 30

export const sessionActive = (status?: string) => status === 'recording' || status === 'reconnecting'

// Limit figures: 0 or less means unlimited.
export const limitText = (n: number | undefined, unit = '') => (n && n > 0 ? `${n}${unit}` : '不限')
export const atLimit = (count: number, limit: number | undefined) => !!limit && limit > 0 && count >= limit

export interface RecordFile {
  path: string
  size: number
  mod_time: string
}

export interface VideoGroup {
  key: string
  flv?: RecordFile
  mp4?: RecordFile
  danmaku?: RecordFile
  newest: number
}

const modMs = (f: RecordFile) => {
  const t = Date.parse(f.mod_time)
  return Number.isNaN(t) ? 0 : t
}

// Group key: directory + name without ".flv"/".mp4" and without a trailing "_danmaku".
export function groupKey(path: string): { key: string; ext: 'flv' | 'mp4' | ''; danmaku: boolean } {
  const m = /\.(flv|mp4)$/i.exec(path)
  const ext = (m ? m[1].toLowerCase() : '') as 'flv' | 'mp4' | ''
  let stem = m ? path.slice(0, m.index) : path
  const danmaku = /_danmaku$/.test(stem)
  if (danmaku) stem = stem.slice(0, -'_danmaku'.length)
  return { key: stem, ext, danmaku }
}

export function groupFiles(files: RecordFile[]): VideoGroup[] {
  const groups = new Map<string, VideoGroup>()
  for (const f of files) {
    const { key, ext, danmaku } = groupKey(f.path)
    if (!ext) continue
    const slot: 'flv' | 'mp4' | 'danmaku' = danmaku && ext === 'mp4' ? 'danmaku' : ext
    // A stray "_danmaku.flv" keeps its own name rather than taking another video's FLV slot.
    const k = danmaku && ext === 'flv' ? key + '_danmaku' : key
    let g = groups.get(k)
    if (!g) groups.set(k, (g = { key: k, newest: 0 }))
    if (!g[slot] || modMs(f) > modMs(g[slot]!)) g[slot] = f
    g.newest = Math.max(g.newest, modMs(f))
  }
  return [...groups.values()].sort((a, b) => b.newest - a.newest)
}

export const groupPlatform = (key: string) => (key.includes('/') ? key.slice(0, key.indexOf('/')) : '')
export const groupName = (key: string) => key.slice(key.lastIndexOf('/') + 1)

export function filterGroups(groups: VideoGroup[], platform: string, keyword: string): VideoGroup[] {
  const k = keyword.trim().toLowerCase()
  return groups.filter((g) => (!platform || groupPlatform(g.key) === platform) && (!k || g.key.toLowerCase().includes(k)))
}

// The file to play for a group: the MP4 when there is one, else the FLV.
export const playable = (g: VideoGroup) => g.mp4 ?? g.flv

// ---- the rooms list at scale: sort, filter, search, batch add ----

export type RoomSort = 'name' | 'last_live'
export type RoomState = '' | 'live' | 'recording' | 'watching' | 'error' | 'stopped'
export interface RoomQuery {
  sort: RoomSort
  platform: string
  state: RoomState
  text: string
}
export const ROOM_STATE_FILTERS: ReadonlyArray<[RoomState, string]> = [
  ['', '全部状态'],
  ['live', '直播中'],
  ['recording', '录制中'],
  ['watching', '守候中'],
  ['error', '重试中'],
  ['stopped', '已停用'],
]

const isLive = (t: any) => t.status === 'live' || !!t.is_live
const isRecording = (t: any) => !!t.recording
const timeMs = (v: unknown) => {
  const n = typeof v === 'number' ? v : Date.parse(String(v ?? ''))
  return Number.isFinite(n) ? n : 0
}

function roomState(t: any, s: RoomState): boolean {
  switch (s) {
    case 'live':
      return isLive(t)
    case 'recording':
      return isRecording(t)
    case 'stopped':
      return t.enabled === false || t.status === 'stopped'
    case 'watching':
    case 'error':
      return t.enabled !== false && t.status === s
    default:
      return true
  }
}

// Live rooms first, then those recording, then the rest; within a group by name or by the
// last time the room went live (newest first).
export function arrangeRooms<T>(tasks: T[], q: RoomQuery): T[] {
  const text = q.text.trim().toLowerCase()
  const rank = (t: any) => (isLive(t) ? 0 : isRecording(t) ? 1 : 2)
  const name = (t: any) => String(t.anchor_name || t.room_url || '')
  return tasks
    .filter((t: any) => !q.platform || t.source === q.platform)
    .filter((t: any) => roomState(t, q.state))
    .filter((t: any) => !text || [t.anchor_name, t.title, t.room_url].some((v) => String(v ?? '').toLowerCase().includes(text)))
    .sort((a: any, b: any) => {
      const r = rank(a) - rank(b)
      if (r) return r
      if (q.sort === 'last_live') {
        const d = timeMs(b.last_live_at) - timeMs(a.last_live_at)
        if (d) return d
      }
      return name(a).localeCompare(name(b), 'zh-CN')
    })
}

// The lines of a pasted batch: trimmed, blank lines dropped, a repeated link kept once, each
// with its line number for the per-line report.
export function batchLines(text: string): Array<{ line: number; url: string }> {
  const seen = new Set<string>()
  const out: Array<{ line: number; url: string }> = []
  text.split(/\r?\n/).forEach((raw, i) => {
    const url = raw.trim()
    if (!url || seen.has(url)) return
    seen.add(url)
    out.push({ line: i + 1, url })
  })
  return out
}

export interface BatchChoice {
  quality: string
  record: boolean
  notifyEvents: string[]
}

export interface BatchResult {
  line: number
  url: string
  ok: boolean
  text: string
}

// Adds the rooms of a batch one after another, each with the same choices, and reports every
// line as it is done; a line that fails does not stop the ones after it.
export async function addRooms(
  lines: Array<{ line: number; url: string }>,
  choice: BatchChoice,
  add: (body: { url: string; quality: string; record: boolean; danmaku: boolean; notify_events: string[] }) => Promise<unknown>,
  explain: (err: unknown) => string,
  report: (r: BatchResult) => void,
): Promise<void> {
  for (const { line, url } of lines) {
    try {
      await add({ url, quality: choice.quality, record: choice.record, danmaku: false, notify_events: [...choice.notifyEvents] })
      report({ line, url, ok: true, text: '已添加' })
    } catch (err) {
      report({ line, url, ok: false, text: explain(err) })
    }
  }
}
