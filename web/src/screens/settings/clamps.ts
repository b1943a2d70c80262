// The runtime configuration form: numbers are clamped and texts trimmed before they are sent.

export interface RuntimeConfig {
  proxy: string
  douyin: { cookie: string; tikhub_key: string }
  record: { dir: string; max_concurrent: number; min_free_mb: number }
  watch: { dir: string; danmaku_dir: string; interval: number; max_tasks: number }
  plugin: { ffmpeg_dir: string }
  convert: { max_concurrent: number }
  log: { dir: string; max_entries: number }
  storage: { retention_days: number }
  vod: { base_url: string; api_id: string; apikey: string; concurrency: number }
}

interface Range {
  min: number
  max: number
  def: number
}

export const RANGES = {
  'record.max_concurrent': { min: 0, max: 100, def: 0 },
  'convert.max_concurrent': { min: 0, max: 100, def: 0 },
  'watch.interval': { min: 10, max: 300, def: 30 },
  'watch.max_tasks': { min: 1, max: 200, def: 20 },
  'log.max_entries': { min: 0, max: 1_000_000, def: 0 },
  'storage.retention_days': { min: 0, max: 3650, def: 0 },
  'record.min_free_mb': { min: 0, max: 1_048_576, def: 1024 },
  'vod.concurrency': { min: 1, max: 32, def: 8 },
} satisfies Record<string, Range>

// A form value as a whole number within the range; blank or unreadable input gives the default.
export function clampNumber(v: unknown, r: Range): number {
  const s = typeof v === 'number' ? String(v) : String(v ?? '').trim()
  if (s === '') return r.def
  const n = Number(s)
  if (!Number.isFinite(n)) return r.def
  return Math.min(r.max, Math.max(r.min, Math.trunc(n)))
}

const text = (v: unknown) => String(v ?? '').trim()

export function normalizeRuntime(f: any): RuntimeConfig {
  return {
    proxy: text(f?.proxy),
    douyin: { cookie: text(f?.douyin?.cookie), tikhub_key: text(f?.douyin?.tikhub_key) },
    record: {
      dir: text(f?.record?.dir),
      max_concurrent: clampNumber(f?.record?.max_concurrent, RANGES['record.max_concurrent']),
      min_free_mb: clampNumber(f?.record?.min_free_mb, RANGES['record.min_free_mb']),
    },
    watch: {
      dir: text(f?.watch?.dir),
      danmaku_dir: text(f?.watch?.danmaku_dir),
      interval: clampNumber(f?.watch?.interval, RANGES['watch.interval']),
      max_tasks: clampNumber(f?.watch?.max_tasks, RANGES['watch.max_tasks']),
    },
    plugin: { ffmpeg_dir: text(f?.plugin?.ffmpeg_dir) },
    convert: { max_concurrent: clampNumber(f?.convert?.max_concurrent, RANGES['convert.max_concurrent']) },
    log: { dir: text(f?.log?.dir), max_entries: clampNumber(f?.log?.max_entries, RANGES['log.max_entries']) },
    storage: { retention_days: clampNumber(f?.storage?.retention_days, RANGES['storage.retention_days']) },
    // Sent back as loaded (a masked key keeps the stored one), so saving another card keeps them.
    vod: {
      base_url: text(f?.vod?.base_url),
      api_id: text(f?.vod?.api_id),
      apikey: text(f?.vod?.apikey),
      concurrency: clampNumber(f?.vod?.concurrency, RANGES['vod.concurrency']),
    },
  }
}

// Days for a cleanup: a whole number 1..3650, else null (the page refuses before any request).
export function cleanupDays(v: unknown): number | null {
  const s = String(v ?? '').trim()
  if (!/^\d+$/.test(s)) return null
  const n = Number(s)
  return n >= 1 && n <= 3650 ? n : null
}

export function updateSummary(applied: string[] | null | undefined, restart: string[] | null | undefined): string {
  const a = applied?.length ?? 0
  const r = restart?.length ?? 0
  if (a === 0 && r === 0) return '配置已保存（本次无变化）'
  return `配置已保存：${a} 项已立即生效，${r} 项需重启应用后生效`
}
