// The danmaku density of one recording: chat messages per 10 s over its time, the peaks
// ("高能时刻"), the most frequent texts of a bucket, and the chart's outline. Everything
// here is pure and linear in the number of events, so that a long stream's archive (100 000
// messages and more) buckets and draws at once: the events live in typed arrays, bucketing
// is one pass, and the chart is one path whose size follows the buckets, not the events.

export const BUCKET_SECONDS = 10

// The messages of one recording: `offsets[i]` seconds after its start (negative: before it),
// `texts[i]` what was said.
export interface RecordingEvents {
  offsets: Float64Array
  texts: string[]
}

export interface Buckets {
  counts: Uint32Array // messages per bucket
  bucketOf: Int32Array // per event: its bucket, -1 when outside the recording
  total: number // events inside the recording
  max: number // the largest count
}

// Buckets of `bucketSec` over [0, duration]; an event exactly at the end joins the last
// bucket, events before the start, after the end or without a time count nowhere.
export function bucketize(offsets: ArrayLike<number>, duration: number, bucketSec = BUCKET_SECONDS): Buckets {
  const span = Number.isFinite(duration) && duration > 0 ? duration : 0
  const n = Math.ceil(span / bucketSec)
  const counts = new Uint32Array(n)
  const bucketOf = new Int32Array(offsets.length)
  let total = 0
  let max = 0
  for (let i = 0; i < offsets.length; i++) {
    const t = offsets[i]
    // NaN fails both comparisons and lands here too.
    if (!(t >= 0 && t <= span) || n === 0) {
      bucketOf[i] = -1
      continue
    }
    let b = Math.floor(t / bucketSec)
    if (b >= n) b = n - 1
    bucketOf[i] = b
    const c = ++counts[b]
    if (c > max) max = c
    total++
  }
  return { counts, bucketOf, total, max }
}

// The recording's length when it has no end yet: up to its latest message.
export function latestOffset(offsets: ArrayLike<number>): number {
  let m = 0
  for (let i = 0; i < offsets.length; i++) if (offsets[i] > m) m = offsets[i]
  return m
}

export interface PeakOptions {
  limit?: number // at most this many peaks
  minGap?: number // buckets between two peaks, so that one burst gives one peak
  minCount?: number // a bucket with fewer messages is never a peak
}

// Peaks: local maxima that stand out from the recording (at least mean + 1.5 standard
// deviations, and at least `minCount`), the highest first when they crowd each other,
// returned in time order. A flat chart has none.
export function findPeaks(counts: ArrayLike<number>, opts: PeakOptions = {}): number[] {
  const { limit = 10, minGap = 3, minCount = 3 } = opts
  const n = counts.length
  if (n === 0 || limit <= 0) return []
  let sum = 0
  for (let i = 0; i < n; i++) sum += counts[i]
  const mean = sum / n
  let sq = 0
  for (let i = 0; i < n; i++) sq += (counts[i] - mean) ** 2
  const sd = Math.sqrt(sq / n)
  if (sd === 0) return []
  const threshold = Math.max(minCount, mean + 1.5 * sd)
  const candidates: number[] = []
  for (let i = 0; i < n; i++) {
    const c = counts[i]
    if (c < threshold) continue
    if ((i > 0 && counts[i - 1] > c) || (i < n - 1 && counts[i + 1] > c)) continue
    candidates.push(i)
  }
  candidates.sort((a, b) => counts[b] - counts[a] || a - b)
  const chosen: number[] = []
  for (const i of candidates) {
    if (chosen.length >= limit) break
    if (chosen.every((j) => Math.abs(i - j) >= minGap)) chosen.push(i)
  }
  return chosen.sort((a, b) => a - b)
}

export interface TextCount {
  text: string
  count: number
}

// The most frequent texts of one bucket, most frequent first (ties: the one said first).
export function topTexts(bucketOf: Int32Array, texts: string[], bucket: number, limit = 3): TextCount[] {
  const tally = new Map<string, number>()
  for (let i = 0; i < bucketOf.length; i++) {
    if (bucketOf[i] !== bucket) continue
    const t = texts[i]?.trim()
    if (t) tally.set(t, (tally.get(t) ?? 0) + 1)
  }
  // Map keeps first-seen order and sort is stable, so ties stay in the order they were said.
  return [...tally].sort((a, b) => b[1] - a[1]).slice(0, limit).map(([text, count]) => ({ text, count }))
}

// The outline of the chart as one SVG path in a viewBox of (buckets × height): one step per
// bucket, closed along the bottom. Coordinates are whole buckets and two decimals of height.
export function densityPath(counts: ArrayLike<number>, height = 100): string {
  const n = counts.length
  if (n === 0) return ''
  let max = 0
  for (let i = 0; i < n; i++) if (counts[i] > max) max = counts[i]
  const scale = max > 0 ? height / max : 0
  const parts: string[] = new Array(n + 2)
  parts[0] = `M0 ${height}`
  for (let i = 0; i < n; i++) parts[i + 1] = `V${Math.round((height - counts[i] * scale) * 100) / 100}H${i + 1}`
  parts[n + 1] = `V${height}Z`
  return parts.join('')
}

const pad = (n: number) => String(n).padStart(2, '0')

// hh:mm:ss of a time within the recording.
export function formatClock(seconds: number): string {
  let s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0))
  const h = Math.floor(s / 3600)
  s -= h * 3600
  const m = Math.floor(s / 60)
  return `${pad(h)}:${pad(m)}:${pad(s - m * 60)}`
}

// The highlights as a text file: one "hh:mm:ss 内容" a line, the content being the bucket's
// most frequent message.
export function highlightsText(peaks: number[], b: Buckets, texts: string[], bucketSec = BUCKET_SECONDS): string {
  return peaks
    .map((p) => {
      const top = topTexts(b.bucketOf, texts, p, 1)[0]
      const what = top ? top.text.replace(/\s+/g, ' ') : `${b.counts[p] ?? 0} 条弹幕`
      return `${formatClock(p * bucketSec)} ${what}\n`
    })
    .join('')
}

// Which archives can hold messages of a recording that ran from `startMs` to `endMs` (null
// while it runs): each archive covers the time from its own start to the next one's.
export function archivesFor<T extends { file: string; started_at: string }>(archives: T[], startMs: number, endMs: number | null): T[] {
  const sorted = archives
    .map((a) => ({ a, t: Date.parse(a.started_at) }))
    .filter((x) => !Number.isNaN(x.t))
    .sort((x, y) => x.t - y.t)
  return sorted
    .filter((x, i) => {
      const next = sorted[i + 1]?.t ?? Infinity
      return next > startMs && (endMs === null || x.t <= endMs)
    })
    .map((x) => x.a)
}

// Only what people said counts: chats and super chats, not likes, entries or gifts.
const COUNTED = new Set(['chat', 'super_chat'])
const TYPE_PREFIX = '{"type":"'

// Adds the counted messages of some archive lines to `out`. The store writes `type` first,
// so most other events are passed over without parsing them; anything else is parsed.
export function collectLines(lines: string[], startMs: number, out: { offsets: number[]; texts: string[] }) {
  const start = startMs / 1000
  for (const raw of lines) {
    const line = raw.trim()
    if (!line) continue
    if (line.startsWith(TYPE_PREFIX)) {
      const end = line.indexOf('"', TYPE_PREFIX.length)
      if (end < 0 || !COUNTED.has(line.slice(TYPE_PREFIX.length, end))) continue
    }
    let ev: any
    try {
      ev = JSON.parse(line)
    } catch {
      continue
    }
    if (!ev || !COUNTED.has(ev.type) || typeof ev.ts !== 'number') continue
    out.offsets.push(ev.ts - start)
    out.texts.push(typeof ev.content === 'string' ? ev.content : '')
  }
}

// Reads archive bodies line by line as they arrive, so a large archive is never held whole.
export async function readArchive(body: ReadableStream<Uint8Array>, startMs: number, out: { offsets: number[]; texts: string[] }) {
  const reader = body.getReader()
  const decoder = new TextDecoder()
  let rest = ''
  for (;;) {
    const { done, value } = await reader.read()
    const chunk = done ? decoder.decode() : decoder.decode(value, { stream: true })
    const lines = (rest + chunk).split('\n')
    rest = done ? '' : lines.pop()!
    collectLines(lines, startMs, out)
    if (done) break
  }
}

export function toRecordingEvents(c: { offsets: number[]; texts: string[] }): RecordingEvents {
  return { offsets: Float64Array.from(c.offsets), texts: c.texts }
}
