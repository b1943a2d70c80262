import { describe, expect, test } from 'vitest'
import { cleanTitle, imageExt, imageFileName, videoFileName } from '../src/screens/parse/names'
import { SAVE_GAP_MS, saveOneByOne } from '../src/screens/parse/saveAll'
import { loadRecent, pushRecent, saveRecent, RECENT_KEY } from '../src/screens/vod/recent'
import { downloadName, shownPercent } from '../src/screens/vod/download'
import { liveStatus } from '../src/screens/live/status'

describe('download file names', () => {
  test.each([
    ['a/b\\c:d*e?f"g<h>i|j', 'douyin', 'a_b_c_d_e_f_g_h_i_j'],
    ['line\r\nbreak\tand   spaces', 'douyin', 'line__break_and spaces'],
    ['  padded  ', 'x', 'padded'],
    ['', 'kuaishou', 'kuaishou'],
    ['   ', '', 'video'],
    ['字'.repeat(70), 'x', '字'.repeat(60)],
    ['😀'.repeat(61), 'x', '😀'.repeat(60)],
  ])('cleanTitle(%j) → %j', (title, source, want) => {
    expect(cleanTitle(title, source || 'video')).toBe(want)
  })

  test('video names with and without a quality label; empty titles fall back', () => {
    expect(videoFileName('我的 视频', 'douyin', '1080P')).toBe('我的 视频_1080P.mp4')
    expect(videoFileName('我的 视频', 'douyin')).toBe('我的 视频.mp4')
    expect(videoFileName('', '')).toBe('video.mp4')
    expect(imageFileName('', '', 0, 'http://h/a')).toBe('image_1.jpg')
  })

  test.each([
    ['http://h/p/a.PNG', '.png'],
    ['http://h/p/a.webp?x-oss=1', '.webp'],
    ['http://h/p/a.jpeg#frag', '.jpeg'],
    ['http://h/p/a.mp4', '.mp4'],
    ['http://h/p/a.heic', '.jpg'],
    ['http://h/p/a', '.jpg'],
    ['http://h/p.png/a?x=.gif', '.jpg'],
    ['http://h/p/a.image?fmt=png', '.jpg'],
  ])('imageExt(%s) → %s', (url, want) => {
    expect(imageExt(url)).toBe(want)
  })
})

describe('saving a picture post one after another', () => {
  test('three images start 400 ms apart, named _1.._3, and a failed start does not stop the rest', async () => {
    const urls = ['http://h/1.png?a', 'http://h/2', 'http://h/3.webp']
    const started: string[] = []
    const slept: number[] = []
    const failed: number[] = []
    const progress: string[] = []
    await saveOneByOne(urls.length, {
      start: (i) => {
        if (i === 1) throw new Error('blocked')
        started.push(imageFileName('图/集', 'xhs', i, urls[i]))
      },
      failed: (i) => failed.push(i + 1),
      progress: (d, n) => progress.push(`${d}/${n}`),
      sleep: async (ms) => void slept.push(ms),
    })
    expect(started).toEqual(['图_集_1.png', '图_集_3.webp'])
    expect(failed).toEqual([2])
    expect(slept).toEqual([SAVE_GAP_MS, SAVE_GAP_MS])
    expect(SAVE_GAP_MS).toBe(400)
    expect(progress).toEqual(['1/3', '2/3', '3/3'])
  })
})

describe('recent VOD searches', () => {
  test('a repeated word moves to the front, an eleventh drops the oldest, blanks are ignored', () => {
    let list: string[] = []
    for (let i = 1; i <= 10; i++) list = pushRecent(list, `w${i}`)
    expect(list[0]).toBe('w10')
    expect(pushRecent(list, ' w3 ')).toEqual(['w3', 'w10', 'w9', 'w8', 'w7', 'w6', 'w5', 'w4', 'w2', 'w1'])
    const eleven = pushRecent(list, 'w11')
    expect(eleven).toHaveLength(10)
    expect(eleven[0]).toBe('w11')
    expect(eleven).not.toContain('w1')
    expect(pushRecent(list, '  ')).toEqual(list)
  })

  test('storage round trip tolerates broken or foreign values', () => {
    const m = new Map<string, string>()
    const store = {
      getItem: (k: string) => m.get(k) ?? null,
      setItem: (k: string, v: string) => void m.set(k, v),
      removeItem: (k: string) => void m.delete(k),
    }
    saveRecent(store, ['庆余年', '繁花'])
    expect(loadRecent(store)).toEqual(['庆余年', '繁花'])
    m.set(RECENT_KEY, '{not json')
    expect(loadRecent(store)).toEqual([])
    m.set(RECENT_KEY, JSON.stringify(['a', 3, '', null, 'b']))
    expect(loadRecent(store)).toEqual(['a', 'b'])
    saveRecent(store, [])
    expect(m.has(RECENT_KEY)).toBe(false)
    expect(loadRecent(null)).toEqual([])
  })
})

describe('VOD download', () => {
  test.each([
    ['剧名 第1集', '剧名', '剧名 第1集.mp4'],
    ['a.MP4', '', 'a.MP4'],
    ['', '播放器标题', '播放器标题.mp4'],
    ['', '', '影视.mp4'],
  ])('downloadName(%j, %j) → %j', (ep, title, want) => {
    expect(downloadName(ep, title)).toBe(want)
  })

  test.each([
    [42.4, 42],
    [99.6, 99],
    [100, 99],
    [-3, 0],
    [Number.NaN, 0],
    ['50', 0],
  ])('shownPercent(%j) → %j', (p, want) => {
    expect(shownPercent(p)).toBe(want)
  })
})

test('live status labels', () => {
  expect(liveStatus({ is_live: true }).label).toBe('直播中')
  expect(liveStatus({ is_live: false }).label).toBe('未开播')
  expect(liveStatus({ is_live: false, is_replay: true }).label).toBe('回放')
})
