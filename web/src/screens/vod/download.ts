// Names and progress figures of the VOD MP4 download.

export const PROGRESS_POLL_MS = 1200

export function downloadName(episodeName: string | undefined, playerTitle: string | undefined): string {
  const n = (episodeName ?? '').trim() || (playerTitle ?? '').trim() || '影视.mp4'
  return /\.mp4$/i.test(n) ? n : n + '.mp4'
}

// Rounded and held within 0..99: 100 belongs to the finished file only.
export function shownPercent(p: unknown): number {
  const n = typeof p === 'number' && Number.isFinite(p) ? Math.round(p) : 0
  return Math.min(99, Math.max(0, n))
}
