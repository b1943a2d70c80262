import { describe, expect, test } from 'vitest'
import { addRooms, batchLines, clampField, filterGroups, groupFiles, INTERVAL_RANGE, MINUTES_RANGE, type BatchResult } from '../src/screens/watch/rules'
import { filesReloadMs, preselectArchive } from '../src/screens/product/rules'

describe('new-watch dialog clamps', () => {
  test.each([
    ['5', INTERVAL_RANGE, 30, 10],
    ['abc', INTERVAL_RANGE, 45, 45],
    ['', INTERVAL_RANGE, 30, 30],
    ['0', INTERVAL_RANGE, 30, 30],
    ['-20', INTERVAL_RANGE, 30, 30],
    ['2.5', INTERVAL_RANGE, 30, 30],
    ['9999', INTERVAL_RANGE, 30, 300],
    [' 120 ', INTERVAL_RANGE, 30, 120],
    [100, INTERVAL_RANGE, 30, 100],
    ['0', MINUTES_RANGE, 60, 60],
    ['5000', MINUTES_RANGE, 60, 1440],
    ['1', MINUTES_RANGE, 60, 1],
  ] as const)('%j in %j (prefill %d) → %d', (raw, range, fallback, want) => {
    expect(clampField(raw, range as [number, number], fallback)).toBe(want)
  })
})

const f = (path: string, minute: number, size = 1) => ({
  path,
  size,
  mod_time: `2026-01-01T10:${String(minute).padStart(2, '0')}:00+08:00`,
})

describe('library grouping', () => {
  test('a.flv, a.mp4 and a_danmaku.mp4 form one video; a lone b.flv stays FLV-only', () => {
    const groups = groupFiles([
      f('douyin/A/a_danmaku.mp4', 5),
      f('douyin/A/a.mp4', 3),
      f('douyin/A/b.flv', 4),
      f('douyin/A/a.flv', 1),
    ])
    expect(groups.map((g) => g.key)).toEqual(['douyin/A/a', 'douyin/A/b'])
    const [a, b] = groups
    expect([a.flv?.path, a.mp4?.path, a.danmaku?.path]).toEqual([
      'douyin/A/a.flv',
      'douyin/A/a.mp4',
      'douyin/A/a_danmaku.mp4',
    ])
    expect([b.flv?.path, b.mp4, b.danmaku]).toEqual(['douyin/A/b.flv', undefined, undefined])
  })

  test('same names in different directories stay apart; order is newest first', () => {
    const groups = groupFiles([f('bilibili/X/v.flv', 1), f('douyin/Y/v.flv', 9), f('douyin/Y/v.MP4', 2)])
    expect(groups.map((g) => [g.key, !!g.mp4])).toEqual([
      ['douyin/Y/v', true],
      ['bilibili/X/v', false],
    ])
  })

  test.each([
    ['', '', ['bilibili/主播甲/[x][主播甲][Title]', 'douyin/Anchor/[y][Anchor][夜聊]']],
    ['douyin', '', ['douyin/Anchor/[y][Anchor][夜聊]']],
    ['', 'anchor', ['douyin/Anchor/[y][Anchor][夜聊]']],
    ['', '主播甲', ['bilibili/主播甲/[x][主播甲][Title]']],
    ['bilibili', 'anchor', []],
  ])('platform %j keyword %j', (platform, keyword, want) => {
    const groups = groupFiles([f('bilibili/主播甲/[x][主播甲][Title].flv', 2), f('douyin/Anchor/[y][Anchor][夜聊].mp4', 1)])
    expect(filterGroups(groups, platform, keyword).map((g) => g.key).sort()).toEqual([...want].sort())
  })
})

describe('burn-in session preselection', () => {
  const arch = (file: string, hh: string) => ({ file, started_at: `2026-01-01T${hh}:00+08:00` })
  const archives = [arch('a', '10:00'), arch('b', '11:00'), arch('c', '13:00')]
  test.each([
    ['12:00', 'b'],
    ['11:00', 'b'],
    ['10:30', 'a'],
    ['09:00', 'a'],
    ['14:00', 'c'],
  ])('segment starting %s → %s', (hh, want) => {
    expect(preselectArchive(archives, `2026-01-01T${hh}:00+08:00`)).toBe(want)
  })
  test('order of the list does not matter and no archive gives none', () => {
    expect(preselectArchive([...archives].reverse(), '2026-01-01T09:30:00+08:00')).toBe('a')
    expect(preselectArchive([], '2026-01-01T09:30:00+08:00')).toBe('')
  })
})

test.each([
  [true, true, 1500],
  [true, false, 1500],
  [false, true, 3000],
  [false, false, 10000],
])('room detail reload: burn running %s, conversion pending %s → %d ms', (burn, conv, want) => {
  expect(filesReloadMs(burn, conv)).toBe(want)
})

describe('batch add', () => {
  test('every room is added with the chosen events, and a refused one does not stop the rest', async () => {
    const sent: any[] = []
    const results: BatchResult[] = []
    await addRooms(
      batchLines('https://live.example/1\nbad\n\nhttps://live.example/2'),
      { quality: 'HD', record: false, notifyEvents: ['live_start', 'danmaku_error'] },
      async (body) => {
        sent.push(body)
        if (body.url === 'bad') throw new Error('不支持的直播间地址')
      },
      (err) => (err as Error).message,
      (r) => results.push(r),
    )
    const body = (url: string) => ({ url, quality: 'HD', record: false, danmaku: false, notify_events: ['live_start', 'danmaku_error'] })
    expect(sent).toEqual([body('https://live.example/1'), body('bad'), body('https://live.example/2')])
    expect(results).toEqual([
      { line: 1, url: 'https://live.example/1', ok: true, text: '已添加' },
      { line: 2, url: 'bad', ok: false, text: '不支持的直播间地址' },
      { line: 4, url: 'https://live.example/2', ok: true, text: '已添加' },
    ])
  })

})
