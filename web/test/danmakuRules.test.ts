import { describe, expect, test } from 'vitest'
import { LiveFeed, reconnectDelayMs, nearBottom, FEED_CAP } from '../src/danmaku/feed'
import { parsePreview, readLimited, PREVIEW_MAX_BYTES, previewFilter } from '../src/danmaku/preview'
import { emptyFilter, passesFilter, senderBadges, type DanmakuEvent } from '../src/danmaku/events'

const ev = (type: string, extra: Partial<DanmakuEvent> = {}): DanmakuEvent => ({ type, ts: 1, ...extra })

test('five consecutive closes wait 1, 2, 4, 8 and 15 seconds', () => {
  expect([1, 2, 3, 4, 5, 6].map(reconnectDelayMs)).toEqual([1000, 2000, 4000, 8000, 15000, 15000])
})

describe('live feed', () => {
  test('twenty likes from one user in a row become one entry with the summed count', () => {
    const feed = new LiveFeed()
    for (let i = 0; i < 20; i++) feed.add(ev('like', { user_id: 'u1', user: 'A', count: 2 }), i * 10)
    expect(feed.entries).toHaveLength(1)
    expect(feed.entries[0].event.count).toBe(40)
  })

  test('likes merge only into a like from the same user that is the last entry', () => {
    const feed = new LiveFeed()
    feed.add(ev('like', { user_id: 'u1', count: 1 }), 0)
    feed.add(ev('chat', { user_id: 'u1', content: 'hi' }), 10)
    feed.add(ev('like', { user_id: 'u1', count: 1 }), 1100)
    feed.add(ev('like', { user_id: 'u2', count: 1 }), 1200)
    expect(feed.entries.map((e) => [e.event.type, e.event.user_id, e.event.count])).toEqual([
      ['like', 'u1', 1],
      ['chat', 'u1', undefined],
      ['like', 'u1', 1],
    ])
  })

  test.each([
    // type, arrival times (ms), times kept
    ['like', [0, 500, 999, 1000, 1500, 2100], [0, 1000, 2100]],
    ['member', [0, 1000, 1499, 1500, 2999, 3000], [0, 1500, 3000]],
    ['chat', [0, 1, 2], [0, 1, 2]],
  ])('%s events are taken at most once per interval', (type, times, kept) => {
    const feed = new LiveFeed()
    times.forEach((t, i) => feed.add(ev(type, { user_id: 'u' + i, ts: t }), t))
    expect(feed.entries.map((e) => e.event.ts)).toEqual(kept)
  })

  test('the oldest entries go beyond 300', () => {
    const feed = new LiveFeed()
    for (let i = 0; i < FEED_CAP + 25; i++) feed.add(ev('chat', { ts: i }), i)
    expect(feed.entries).toHaveLength(300)
    expect(feed.entries[0].event.ts).toBe(25)
    expect(feed.entries[299].event.ts).toBe(324)
  })
})

test.each([
  [960, 500, 1500, true],
  [955, 500, 1500, false],
  [0, 500, 500, true],
])('near bottom: top %d, height %d of %d → %s', (top, h, sh, want) => {
  expect(nearBottom(top, h, sh)).toBe(want)
})

describe('danmaku filter and badges', () => {
  test.each([
    [emptyFilter(), ev('like'), true],
    [{ ...emptyFilter(), types: ['chat'] }, ev('gift'), false],
    [{ ...emptyFilter(), minPayLevel: 30 }, ev('chat', { pay_level: 29 }), false],
    [{ ...emptyFilter(), minPayLevel: 30 }, ev('chat', { pay_level: 30 }), true],
    [{ ...emptyFilter(), fansClub: true }, ev('chat', { fans_club_level: 0 }), false],
    [{ ...emptyFilter(), noble: true }, ev('chat', { noble_level: 2 }), true],
  ])('%j passes %j: %s', (f, e, want) => {
    expect(passesFilter(e, f)).toBe(want)
  })
  test('badges name level colours, fans club, noble and VIP', () => {
    expect(senderBadges(ev('chat', { pay_level: 35, fans_club_level: 3, noble_level: 2, vip_level: 1 }))).toEqual([
      { text: 'Lv35', cls: 'lv-amber' },
      { text: '粉丝团 3', cls: 'fans' },
      { text: '会员 2', cls: 'noble' },
      { text: 'VIP1', cls: 'vip' },
    ])
  })
})

function streamOf(text: string, chunk = 65536): ReadableStream<Uint8Array> {
  const bytes = new TextEncoder().encode(text)
  let off = 0
  return new ReadableStream({
    pull(c) {
      if (off >= bytes.length) return c.close()
      c.enqueue(bytes.slice(off, off + chunk))
      off += chunk
    },
  })
}

describe('JSON preview', () => {
  const line = (i: number) => JSON.stringify({ type: i % 2 ? 'chat' : 'gift', content: 'x'.repeat(200), ts: i })

  test('a 5 MB archive is cut at 2 MB and at most 200 lines are parsed', async () => {
    const lines: string[] = []
    let size = 0
    for (let i = 0; size < 5_000_000; i++) {
      lines.push(line(i))
      size += lines[i].length + 1
    }
    const { text, cut } = await readLimited(streamOf(lines.join('\n') + '\n'))
    expect(cut).toBe(true)
    expect(new TextEncoder().encode(text).length).toBe(PREVIEW_MAX_BYTES)
    const r = parsePreview(text, cut)
    expect(r.events).toHaveLength(200)
    expect(r.bad).toBe(0)
  })

  test('a file of exactly 2 MB is not reported as cut', async () => {
    const text = 'x'.repeat(PREVIEW_MAX_BYTES)
    expect((await readLimited(streamOf(text))).cut).toBe(false)
    expect((await readLimited(streamOf(text + 'y'))).cut).toBe(true)
  })

  test.each([
    ['', { empty: true, allBad: false, n: 0, bad: 0 }],
    ['\n\n  \n', { empty: true, allBad: false, n: 0, bad: 0 }],
    ['nope\n{"a":1}\n[1]\n', { empty: false, allBad: true, n: 0, bad: 3 }],
    ['{"type":"chat","ts":1}\n{broken\n\n{"type":"like","ts":2}', { empty: false, allBad: false, n: 2, bad: 1 }],
  ])('%j', (text, want) => {
    const r = parsePreview(text, false)
    expect({ empty: r.empty, allBad: r.allBad, n: r.events.length, bad: r.bad }).toEqual(want)
  })

  test('counts list the content types in display order, then the others by frequency', () => {
    const text = ['system', 'other', 'other', 'like', 'chat', 'gift', 'chat'].map((t) => JSON.stringify({ type: t, ts: 0 })).join('\n')
    expect(parsePreview(text, false).counts).toEqual([
      ['chat', 2],
      ['gift', 1],
      ['like', 1],
      ['other', 2],
      ['system', 1],
    ])
  })

  test('keyword search covers sender and content fields, case-insensitively', () => {
    const events = [
      ev('chat', { user: 'Alice', content: 'hello' }),
      ev('gift', { gift_name: '小心心' }),
      ev('chat', { region: 'Hangzhou', pay_level: 40 }),
    ]
    expect(previewFilter(events, 'ALICE', emptyFilter())).toHaveLength(1)
    expect(previewFilter(events, '心心', emptyFilter())).toHaveLength(1)
    expect(previewFilter(events, 'hang', { ...emptyFilter(), minPayLevel: 40 })).toHaveLength(1)
    expect(previewFilter(events, 'hang', { ...emptyFilter(), types: ['gift'] })).toHaveLength(0)
  })
})
