import { describe, expect, it } from 'vitest'
import { ApiError, describeError } from '../src/api/errors'
import { diskLevel, readMinFreeMb, usageByPlatform, usedShare } from '../src/screens/settings/disk'
import { VOD_FIELDS, vodConfigured } from '../src/screens/settings/vodFields'

const GB = 1e9
const MB = 1e6

describe('recording disk level and share', () => {
  it.each([
    ['free above the floor', { free_bytes: 5 * GB, total_bytes: 100 * GB, min_free_bytes: 1024 * MB }, 'ok', 0.95],
    ['free just under the floor', { free_bytes: 1024 * MB - 1, total_bytes: 100 * GB, min_free_bytes: 1024 * MB }, 'low', 0.98976],
    ['free exactly at the floor is still enough', { free_bytes: 1024 * MB, total_bytes: 100 * GB, min_free_bytes: 1024 * MB }, 'ok', 0.98976],
    ['a floor of 0 turns the check off', { free_bytes: 0, total_bytes: 100 * GB, min_free_bytes: 0 }, 'ok', 1],
    ['unknown size', { free_bytes: 0, total_bytes: 0, min_free_bytes: 1024 * MB }, 'unknown', 0],
    ['no free figure', { total_bytes: 100 * GB, min_free_bytes: 0 }, 'unknown', 0],
    ['free above total (a racing read) is not negative use', { free_bytes: 120 * GB, total_bytes: 100 * GB, min_free_bytes: 0 }, 'ok', 0],
  ] as const)('%s', (_name, s, level, share) => {
    expect(diskLevel(s)).toBe(level)
    expect(usedShare(s)).toBeCloseTo(share, 4)
  })

  it('no answer yet is unknown', () => {
    expect(diskLevel(null)).toBe('unknown')
    expect(usedShare(undefined)).toBe(0)
  })
})

describe('space used by recordings', () => {
  it('sums per platform and per room, largest first, with a place for loose files', () => {
    const got = usageByPlatform([
      { path: 'bilibili/主播甲/[20240101-120000][主播甲][a].flv', size: 300 },
      { path: 'bilibili/主播甲/[20240101-120000][主播甲][a]_seg002.flv', size: 200 },
      { path: 'bilibili/主播乙/x.mp4', size: 600 },
      { path: 'douyin/主播丙/y.flv', size: 2000 },
      { path: 'someplatform/z.flv', size: 5 },
      { path: 'loose.mp4', size: 7 },
      { path: 'douyin/主播丙/broken.flv', size: -1 },
    ])
    expect(got).toEqual([
      { platform: 'douyin', label: '抖音', bytes: 2000, files: 2, rooms: [{ room: '主播丙', bytes: 2000, files: 2 }] },
      {
        platform: 'bilibili',
        label: '哔哩哔哩',
        bytes: 1100,
        files: 3,
        rooms: [
          { room: '主播乙', bytes: 600, files: 1 },
          { room: '主播甲', bytes: 500, files: 2 },
        ],
      },
      { platform: '', label: '其他', bytes: 7, files: 1, rooms: [{ room: '', bytes: 7, files: 1 }] },
      // A directory that is not a known platform keeps its own name.
      { platform: 'someplatform', label: 'someplatform', bytes: 5, files: 1, rooms: [{ room: '', bytes: 5, files: 1 }] },
    ])
  })

  it('nothing recorded gives an empty list', () => expect(usageByPlatform([])).toEqual([]))
})

describe('the floor as typed', () => {
  it.each([
    ['1024', 1024],
    [' 0 ', 0],
    ['2048', 2048],
    ['2049', null],
    ['-1', null],
    ['1.5', null],
    ['', null],
    ['abc', null],
  ])('%j → %j', (input, want) => expect(readMinFreeMb(input, 2048)).toBe(want))
})

describe('VOD catalogue card', () => {
  it.each([
    [{ base_url: 'https://cat.example/api', apikey: '******' }, true],
    [{ base_url: 'https://cat.example/api', apikey: '' }, false],
    [{ base_url: '  ', apikey: 'k' }, false],
    [null, false],
  ])('%j configured: %s', (vod, want) => expect(vodConfigured(vod)).toBe(want))

  it('the unconfigured catalogue error leads to a field the card draws, and still names the variables', () => {
    const v = describeError(new ApiError(4000, '未配置影视资源站，请在设置中填写资源站地址'), 'vod')
    expect(v.action?.tab).toBe('settings')
    expect(VOD_FIELDS.map((f) => f.key)).toContain(v.action?.field)
    for (const f of VOD_FIELDS.filter((x) => !x.number)) expect(v.text).toContain(f.env)
  })
})
