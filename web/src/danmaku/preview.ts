// The JSON preview of a danmaku archive: read at most 2 MB, parse at most 200 non-empty
// lines, count the types, and search/filter the parsed events.
import { CONTENT_TYPES, passesFilter, type DanmakuEvent, type DanmakuFilter } from './events'

export const PREVIEW_MAX_BYTES = 2_097_152
export const PREVIEW_MAX_LINES = 200

// Reads a body stream up to the byte limit; `cut` tells whether more was there.
export async function readLimited(
  body: ReadableStream<Uint8Array>,
  limit = PREVIEW_MAX_BYTES,
): Promise<{ text: string; cut: boolean }> {
  const reader = body.getReader()
  const chunks: Uint8Array[] = []
  let size = 0
  let cut = false
  while (size < limit) {
    const { done, value } = await reader.read()
    if (done) break
    const room = limit - size
    if (value.length > room) {
      chunks.push(value.subarray(0, room))
      size = limit
      cut = true
      break
    }
    chunks.push(value)
    size += value.length
  }
  // Exactly at the limit: one more read tells whether the file goes on.
  if (!cut && size >= limit) cut = !(await reader.read()).done
  await reader.cancel().catch(() => {})
  const all = new Uint8Array(size)
  let off = 0
  for (const c of chunks) {
    all.set(c, off)
    off += c.length
  }
  return { text: new TextDecoder().decode(all), cut }
}

export interface PreviewResult {
  events: DanmakuEvent[]
  bad: number
  empty: boolean
  allBad: boolean
  counts: Array<[string, number]>
}

export function parsePreview(text: string, cut: boolean): PreviewResult {
  let lines = text.split('\n')
  // A cut file ends in a partial line: it is not the file's fault, so leave it out.
  if (cut && lines.length > 1) lines = lines.slice(0, -1)
  const nonEmpty: string[] = []
  for (const l of lines) {
    const t = l.trim()
    if (!t) continue
    nonEmpty.push(t)
    if (nonEmpty.length >= PREVIEW_MAX_LINES) break
  }
  const events: DanmakuEvent[] = []
  let bad = 0
  for (const l of nonEmpty) {
    try {
      const v = JSON.parse(l)
      if (v && typeof v === 'object' && !Array.isArray(v) && typeof v.type === 'string') events.push(v)
      else bad++
    } catch {
      bad++
    }
  }
  return {
    events,
    bad,
    empty: nonEmpty.length === 0,
    allBad: nonEmpty.length > 0 && events.length === 0,
    counts: typeCounts(events),
  }
}

// The seven content types first (in display order), then the others by frequency.
export function typeCounts(events: DanmakuEvent[]): Array<[string, number]> {
  const m = new Map<string, number>()
  for (const e of events) m.set(e.type, (m.get(e.type) ?? 0) + 1)
  const out: Array<[string, number]> = []
  for (const [t] of CONTENT_TYPES) if (m.has(t)) out.push([t, m.get(t)!])
  const known = new Set(CONTENT_TYPES.map(([t]) => t))
  const rest = [...m].filter(([t]) => !known.has(t)).sort((a, b) => b[1] - a[1])
  return out.concat(rest)
}

const SEARCH_FIELDS: Array<keyof DanmakuEvent> = [
  'user',
  'content',
  'gift_name',
  'display_id',
  'user_id',
  'region',
  'message',
  'verified',
  'fans_club_name',
  'noble_name',
  'signature',
]

export function matchesKeyword(e: DanmakuEvent, keyword: string): boolean {
  const k = keyword.trim().toLowerCase()
  if (!k) return true
  return SEARCH_FIELDS.some((f) => String(e[f] ?? '').toLowerCase().includes(k))
}

export const previewFilter = (events: DanmakuEvent[], keyword: string, f: DanmakuFilter) =>
  events.filter((e) => passesFilter(e, f) && matchesKeyword(e, keyword))
