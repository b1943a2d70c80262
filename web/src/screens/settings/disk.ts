// The recording disk at a glance: how full it is, whether it is under the configured floor,
// and which platforms and rooms take the space.
import { LIVE_PLATFORMS } from '../../format'

export interface StorageStatus {
  free_bytes: number
  total_bytes: number
  min_free_bytes: number
}

export type DiskLevel = 'ok' | 'low' | 'unknown'

const bytes = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0)

// "low" only against a floor that is set (0 turns the check off) on a disk whose size is known.
export function diskLevel(s: Partial<StorageStatus> | null | undefined): DiskLevel {
  if (!s || bytes(s.total_bytes) === 0 || typeof s.free_bytes !== 'number' || !Number.isFinite(s.free_bytes)) return 'unknown'
  const floor = bytes(s.min_free_bytes)
  return floor > 0 && bytes(s.free_bytes) < floor ? 'low' : 'ok'
}

// Share of the disk in use, 0..1 (0 when the figures are unknown).
export function usedShare(s: Partial<StorageStatus> | null | undefined): number {
  if (diskLevel(s) === 'unknown') return 0
  const total = bytes(s?.total_bytes)
  return Math.min(1, Math.max(0, (total - Math.min(total, bytes(s?.free_bytes))) / total))
}

export interface RoomUsage {
  room: string
  bytes: number
  files: number
}

export interface PlatformUsage {
  platform: string
  label: string
  bytes: number
  files: number
  rooms: RoomUsage[]
}

// Files directly under the recording root (or one level down) have no platform or room
// directory; they are grouped under an empty name.
export const OTHER_LABEL = '其他'
export const LOOSE_ROOM_LABEL = '（未归入房间）'

export const platformLabel = (p: string) => (p ? LIVE_PLATFORMS[p] ?? p : OTHER_LABEL)

const bySize = <T extends { bytes: number }>(name: (x: T) => string) => (a: T, b: T) =>
  b.bytes - a.bytes || name(a).localeCompare(name(b))

// Recording files are kept as `<platform>/<room>/<file>`: the first two directories name where
// the space went. Largest first.
export function usageByPlatform(files: ReadonlyArray<{ path: string; size: number }>): PlatformUsage[] {
  const platforms = new Map<string, { bytes: number; files: number; rooms: Map<string, RoomUsage> }>()
  for (const f of files) {
    const parts = String(f.path ?? '').split('/').filter(Boolean)
    if (parts.length === 0) continue
    const platform = parts.length >= 2 ? parts[0] : ''
    const room = parts.length >= 3 ? parts[1] : ''
    const size = bytes(f.size)
    let p = platforms.get(platform)
    if (!p) platforms.set(platform, (p = { bytes: 0, files: 0, rooms: new Map() }))
    let r = p.rooms.get(room)
    if (!r) p.rooms.set(room, (r = { room, bytes: 0, files: 0 }))
    p.bytes += size
    p.files += 1
    r.bytes += size
    r.files += 1
  }
  return [...platforms.entries()]
    .map(([platform, p]) => ({
      platform,
      label: platformLabel(platform),
      bytes: p.bytes,
      files: p.files,
      rooms: [...p.rooms.values()].sort(bySize((r) => r.room)),
    }))
    .sort(bySize((p) => p.platform))
}

// The floor as the settings hold it, in MB, from what the form holds: a whole number within
// range, else null (the form refuses before any request).
export function readMinFreeMb(v: unknown, max: number): number | null {
  const s = String(v ?? '').trim()
  if (!/^\d+$/.test(s)) return null
  const n = Number(s)
  return n <= max ? n : null
}
