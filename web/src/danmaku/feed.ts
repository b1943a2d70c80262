// The live room's event list: like merging, the like/member rate limits and the 300-entry
// cap. Pure, so the rules can be checked without a socket or a clock.
import type { DanmakuEvent } from './events'

export const FEED_CAP = 300
export const LIKE_EVERY_MS = 1000
export const MEMBER_EVERY_MS = 1500

export interface FeedEntry {
  key: number
  event: DanmakuEvent
}

const sender = (e: DanmakuEvent) => e.user_id || e.user || ''

export class LiveFeed {
  entries: FeedEntry[] = []
  private nextKey = 1
  private lastTaken: Record<string, number> = {}

  // Adds an event received at `now` (ms). Answers false when it was dropped.
  add(e: DanmakuEvent, now: number): boolean {
    const last = this.entries[this.entries.length - 1]
    if (e.type === 'like' && last?.event.type === 'like' && sender(e) !== '' && sender(last.event) === sender(e)) {
      // A new object so a reactive list sees the change.
      last.event = { ...last.event, count: (last.event.count || 1) + (e.count || 1) }
      return true
    }
    const every = e.type === 'like' ? LIKE_EVERY_MS : e.type === 'member' ? MEMBER_EVERY_MS : 0
    if (every > 0) {
      const prev = this.lastTaken[e.type]
      if (prev !== undefined && now - prev < every) return false
      this.lastTaken[e.type] = now
    }
    this.entries.push({ key: this.nextKey++, event: e })
    if (this.entries.length > FEED_CAP) this.entries.splice(0, this.entries.length - FEED_CAP)
    return true
  }

  clear() {
    this.entries = []
  }
}

// Delay before the n-th consecutive reconnect (n from 1).
export function reconnectDelayMs(n: number): number {
  return Math.min(1000 * 2 ** Math.max(0, n - 1), 15_000)
}

// The list follows new entries only while the reader is at (or within 40 px of) its bottom.
export function nearBottom(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight <= 40
}
