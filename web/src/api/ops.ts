// Every API operation the screens use, by name.
import { client, type Query } from './client'

const get = <T = any>(path: string, query?: Query, timeoutMs?: number) => client.request<T>(path, { query, timeoutMs })
const post = <T = any>(path: string, body: unknown, opts: { headers?: Record<string, string>; timeoutMs?: number } = {}) =>
  client.request<T>(path, { method: 'POST', body, ...opts })
const cookieHeader = (cookie?: string): Record<string, string> | undefined =>
  cookie ? { 'X-Live-Cookie': cookie } : undefined

export const api = {
  root: () => get('/', undefined, 15_000),
  health: async () => (await get('/health', undefined, 15_000))?.status === 'up',
  platforms: () => get('/api/v1/platforms'),
  parse: (url: string) => post('/api/v1/parse', { url }),
  parseById: (source: string, id: string) => post('/api/v1/parse/id', { source, id }),
  livePlatforms: () => get('/api/v1/live/platforms'),
  liveParse: (url: string, quality = 'OD', cookie?: string) =>
    client.request('/api/v1/live/parse', { query: { url, quality }, headers: cookieHeader(cookie) }),
  douyinStatus: (room: string) => get('/api/v1/live/douyin/status', { room }),
  danmakuSessions: (room?: string, limit?: number) => get('/api/v1/live/danmaku/sessions', { room, limit }),
  danmakuHistory: (q: {
    file: string
    types?: string[]
    minPayLevel?: number
    fansClub?: boolean
    noble?: boolean
    offset?: number
    limit?: number
  }) =>
    get(
      '/api/v1/live/danmaku/history',
      {
        file: q.file,
        type: q.types?.length ? q.types.join(',') : undefined,
        min_pay_level: q.minPayLevel,
        fans_club: q.fansClub ? 'true' : undefined,
        noble: q.noble ? 'true' : undefined,
        offset: q.offset,
        limit: q.limit,
      },
      120_000,
    ),
  recordStart: (url: string, quality = 'OD', cookie?: string) =>
    post('/api/v1/record/start', { url, quality }, { headers: cookieHeader(cookie) }),
  recordStop: (id: string) => post('/api/v1/record/stop', { id }),
  recordList: () => get('/api/v1/record/list'),
  recordFiles: (prefix?: string) => get('/api/v1/record/files', { prefix }),
  watchList: () => get('/api/v1/watch/list'),
  watchAdd: (
    w: {
      url: string
      quality?: string
      record?: boolean
      danmaku?: boolean
      interval?: number
      segment_minutes?: number
      notify_events?: string[]
    },
    cookie?: string,
  ) => post('/api/v1/watch/add', { ...w, quality: w.quality || 'OD' }, { headers: cookieHeader(cookie) }),
  watchUpdate: (w: {
    id: string
    enabled?: boolean
    quality?: string
    record?: boolean
    danmaku?: boolean
    interval?: number
    segment_minutes?: number
    notify_events?: string[]
  }) => post('/api/v1/watch/update', w),
  watchRemove: (id: string) => post('/api/v1/watch/remove', { id }),
  watchCheck: (id: string) => post('/api/v1/watch/check', { id }),
  convertStart: (path: string, mode?: string, deleteSource?: boolean) =>
    post('/api/v1/convert/flv2mp4', { path, mode, delete_source: deleteSource }),
  convertList: () => get('/api/v1/convert/list'),
  convertGet: (id: string) => get('/api/v1/convert/get', { id }),
  burnStart: (b: { video: string; danmaku: string; base_ts?: number; offset_sec?: number; font_size?: number; types?: string[] }) =>
    post('/api/v1/burn/start', {
      video: b.video,
      danmaku: b.danmaku,
      base_ts: b.base_ts ?? 0,
      offset_sec: b.offset_sec ?? 0,
      font_size: b.font_size ?? 0,
      types: b.types ?? [],
    }),
  burnList: () => get('/api/v1/burn/list'),
  burnGet: (id: string) => get('/api/v1/burn/get', { id }),
  logs: (q: Query) => get('/api/v1/logs', q),
  logGet: (id: number | string) => get(`/api/v1/logs/${id}`),
  logRemark: (id: number | string, remark: string) =>
    client.request(`/api/v1/logs/${id}`, { method: 'PUT', body: { remark } }),
  logDelete: (id: number | string) => client.request(`/api/v1/logs/${id}`, { method: 'DELETE' }),
  logsClear: () => client.request('/api/v1/logs', { method: 'DELETE', query: { confirm: 'true' } }),
  config: () => get('/api/v1/config'),
  configUpdate: (body: unknown) => post('/api/v1/config/update', body, { timeoutMs: 30_000 }),
  storage: () => get('/api/v1/storage', undefined, 30_000),
  // The backend waits up to 60 s for the channel's answer.
  notifyTest: (channel: string) => post('/api/v1/notify/test', { channel }, { timeoutMs: 75_000 }),
  notifyHistory: () => get('/api/v1/notify/history'),
  storageCleanupPreview: (days: number) => get('/api/v1/storage/cleanup/preview', { days }, 60_000),
  storageCleanup: (days: number) => post('/api/v1/storage/cleanup', { days }, { timeoutMs: 300_000 }),
  vodSearch: (wd: string) => get('/api/v1/vod/search', { wd }, 20_000),
  vodResolve: (url: string) => get('/api/v1/vod/resolve', { url }, 20_000),
  vodDownloadStart: (url: string, name: string) => post('/api/v1/vod/download', { url, name }, { timeoutMs: 20_000 }),
  vodDownloadProgress: (jobId: string) => get('/api/v1/vod/download/progress', { job_id: jobId }, 15_000),
}
