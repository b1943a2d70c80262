// The runtime configuration form, field by field: which keys apply at once and which wait
// for a restart follows the backend's behaviour.

export interface Field {
  key: string
  label: string
  live: boolean
  number?: boolean
  secret?: boolean
  hint?: string
}

export const GROUPS: ReadonlyArray<{ title: string; fields: Field[] }> = [
  { title: '代理', fields: [{ key: 'proxy', label: '出站代理', live: false, hint: '如 http://127.0.0.1:7890，留空直连' }] },
  {
    title: '抖音',
    fields: [
      { key: 'douyin.cookie', label: 'Cookie', live: true, secret: true },
      { key: 'douyin.tikhub_key', label: 'TikHub 令牌', live: true, secret: true },
    ],
  },
  {
    title: '录制',
    fields: [
      { key: 'record.dir', label: '录制目录', live: false },
      { key: 'record.max_concurrent', label: '录制并发上限（0 不限，0~100）', live: true, number: true },
    ],
  },
  {
    title: '监听',
    fields: [
      { key: 'watch.dir', label: '监听状态目录', live: false },
      { key: 'watch.danmaku_dir', label: '弹幕目录', live: true },
      { key: 'watch.interval', label: '轮询间隔秒（10~300）', live: true, number: true },
      { key: 'watch.max_tasks', label: '最多监听任务（1~200）', live: true, number: true },
    ],
  },
  {
    title: '转换',
    fields: [
      { key: 'plugin.ffmpeg_dir', label: 'ffmpeg 目录', live: false },
      { key: 'convert.max_concurrent', label: '转换并发上限（0 不限，0~100）', live: true, number: true },
    ],
  },
  {
    title: '调用日志',
    fields: [
      { key: 'log.dir', label: '日志目录', live: false },
      { key: 'log.max_entries', label: '最多保留条数（0 不限）', live: true, number: true },
    ],
  },
  { title: '清理', fields: [{ key: 'storage.retention_days', label: '自动清理天数（0 关闭，0~3650）', live: true, number: true }] },
]

export function getField(obj: any, key: string): unknown {
  return key.split('.').reduce((o, k) => (o == null ? undefined : o[k]), obj)
}

export function setField(obj: any, key: string, value: unknown) {
  const parts = key.split('.')
  let o = obj
  for (const k of parts.slice(0, -1)) o = o[k] ??= {}
  o[parts[parts.length - 1]] = value
}
