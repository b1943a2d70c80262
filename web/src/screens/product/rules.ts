// Pure rules of the room detail: the burn-in session preselection, the file reload cadence
// and the names derived from a segment.

export interface ArchiveRef {
  file: string
  started_at: string
}

const ms = (t: string | undefined) => {
  const v = t ? Date.parse(t) : NaN
  return Number.isNaN(v) ? null : v
}

// Among the archives, the latest that started at or before the segment's start; when none
// did, the one that started soonest after it.
export function preselectArchive(archives: ArchiveRef[], segmentStart: string): string {
  const seg = ms(segmentStart)
  if (seg === null) return archives[archives.length - 1]?.file ?? ''
  let before: { file: string; t: number } | null = null
  let after: { file: string; t: number } | null = null
  for (const a of archives) {
    const t = ms(a.started_at)
    if (t === null) continue
    if (t <= seg) {
      if (!before || t >= before.t) before = { file: a.file, t }
    } else if (!after || t < after.t) {
      after = { file: a.file, t }
    }
  }
  return before?.file ?? after?.file ?? ''
}

export const BURN_DEFAULT_TYPES = ['chat', 'gift', 'super_chat', 'guard']

// How often the segment files are re-read.
export function filesReloadMs(burnRunning: boolean, convertPending: boolean): number {
  if (burnRunning) return 1500
  if (convertPending) return 3000
  return 10_000
}

export const dirOf = (p: string) => (p.includes('/') ? p.slice(0, p.lastIndexOf('/')) : '')
export const danmakuVersionOf = (flv: string) => flv.replace(/\.flv$/i, '') + '_danmaku.mp4'
export const unixSeconds = (t: string) => Math.floor((ms(t) ?? 0) / 1000)

export const TASK_HEADER_STATUS: Record<string, string> = {
  watching: '守候开播',
  error: '轮询重试中',
  stopped: '已停用监听',
  live: '直播中',
}

