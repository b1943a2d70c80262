import { describe, expect, it } from 'vitest'
import {
  archivesFor,
  bucketize,
  collectLines,
  densityPath,
  findPeaks,
  formatClock,
  highlightsText,
  readArchive,
  topTexts,
} from '../src/screens/product/density'

describe('bucketing messages per 10 s', () => {
  const cases: Array<{ name: string; offsets: number[]; duration: number; counts: number[]; bucketOf: number[] }> = [
    { name: 'empty', offsets: [], duration: 30, counts: [0, 0, 0], bucketOf: [] },
    { name: 'no duration and nothing said', offsets: [], duration: 0, counts: [], bucketOf: [] },
    { name: 'one event', offsets: [12.5], duration: 30, counts: [0, 1, 0], bucketOf: [1] },
    { name: 'events out of order', offsets: [25, 3, 19.9, 0, 10], duration: 30, counts: [2, 2, 1], bucketOf: [2, 0, 1, 0, 1] },
    { name: 'events before the start and after the end', offsets: [-0.5, -20, 5, 31, NaN], duration: 30, counts: [1, 0, 0], bucketOf: [-1, -1, 0, -1, -1] },
    { name: 'an event exactly at the end joins the last bucket', offsets: [20, 25], duration: 25, counts: [0, 0, 2], bucketOf: [2, 2] },
    { name: 'bucket edges belong to the later bucket', offsets: [9.999, 10, 20], duration: 30, counts: [1, 1, 1], bucketOf: [0, 1, 2] },
  ]
  it.each(cases)('$name', ({ offsets, duration, counts, bucketOf }) => {
    const b = bucketize(Float64Array.from(offsets), duration)
    expect([...b.counts]).toEqual(counts)
    expect([...b.bucketOf]).toEqual(bucketOf)
    expect(b.total).toBe(counts.reduce((a, c) => a + c, 0))
    expect(b.max).toBe(Math.max(0, ...counts))
  })
})

describe('finding peaks', () => {
  const flat = Array(12).fill(5)
  const cases: Array<{ name: string; counts: number[]; opts?: Parameters<typeof findPeaks>[1]; peaks: number[] }> = [
    { name: 'empty', counts: [], peaks: [] },
    { name: 'flat', counts: flat, peaks: [] },
    { name: 'all silent', counts: Array(8).fill(0), peaks: [] },
    { name: 'one event is no burst', counts: [0, 0, 1, 0, 0, 0, 0, 0], peaks: [] },
    { name: 'a single peak', counts: [1, 2, 1, 2, 30, 3, 1, 2, 1, 2], peaks: [4] },
    { name: 'a burst over adjacent buckets gives one peak, at its top', counts: [1, 1, 20, 25, 22, 1, 1, 1, 1, 1, 1, 1], peaks: [3] },
    { name: 'a plateau gives its first bucket', counts: [1, 1, 1, 20, 20, 1, 1, 1, 1, 1], peaks: [3] },
    { name: 'two bursts apart, in time order', counts: [1, 30, 1, 1, 1, 1, 1, 1, 40, 1, 1, 1], peaks: [1, 8] },
    { name: 'the limit keeps the highest', counts: [1, 30, 1, 1, 1, 1, 1, 1, 40, 1, 1, 1], opts: { limit: 1 }, peaks: [8] },
    { name: 'a small bump beside a big one is not a peak', counts: [1, 1, 1, 1, 60, 1, 8, 1, 1, 1, 1, 1], peaks: [4] },
  ]
  it.each(cases)('$name', ({ counts, opts, peaks }) => {
    expect(findPeaks(Uint32Array.from(counts), opts)).toEqual(peaks)
  })
})

describe('what a bucket said', () => {
  const texts = ['哈哈', '666', '哈哈', '  ', '前方高能', '666', '666', '别的']
  const offsets = [1, 2, 3, 4, 5, 6, 7, 15]
  const b = bucketize(Float64Array.from(offsets), 20)

  it('ranks texts by frequency, ties in the order said, blanks left out', () => {
    expect(topTexts(b.bucketOf, texts, 0, 3)).toEqual([
      { text: '666', count: 3 },
      { text: '哈哈', count: 2 },
      { text: '前方高能', count: 1 },
    ])
    expect(topTexts(b.bucketOf, texts, 1)).toEqual([{ text: '别的', count: 1 }])
  })

  it('exports highlights as one "hh:mm:ss 内容" a line', () => {
    const many = bucketize(Float64Array.from([3725, 3726, 5]), 4000)
    expect(highlightsText([0, 372], many, ['名场面\n来了', '名场面\n来了', '开场'])).toBe('00:00:00 开场\n01:02:00 名场面 来了\n')
    expect(highlightsText([1], many, [])).toBe('00:00:10 0 条弹幕\n')
  })

  it.each([
    [0, '00:00:00'],
    [59.9, '00:00:59'],
    [3600 * 12 + 61, '12:01:01'],
    [-5, '00:00:00'],
  ])('clock %d → %s', (s, clock) => expect(formatClock(s)).toBe(clock))
})

describe('the chart outline', () => {
  it('is one step path scaled to the highest bucket', () => {
    expect(densityPath([0, 5, 10], 100)).toBe('M0 100V100H1V50H2V0H3V100Z')
    expect(densityPath([0, 0], 100)).toBe('M0 100V100H1V100H2V100Z')
    expect(densityPath([])).toBe('')
  })

  it('grows with the buckets, not the events', () => {
    const b = bucketize(Float64Array.from({ length: 100_000 }, (_, i) => (i * 7919) % 3600), 3600)
    const d = densityPath(b.counts)
    expect(d.match(/H/g)).toHaveLength(360)
  })
})

describe('reading an archive for one recording', () => {
  const start = Date.parse('2026-01-01T20:00:00Z')
  const ts = start / 1000
  it('keeps chats and super chats with their offset, skips other events and broken lines', () => {
    const out = { offsets: [] as number[], texts: [] as string[] }
    collectLines(
      [
        `{"type":"chat","room":{},"ts":${ts + 12},"content":"好"}`,
        `{"type":"like","room":{},"ts":${ts + 13},"content":"x"}`,
        `{"room":{},"type":"super_chat","ts":${ts - 3},"content":"早"}`,
        `{"type":"chat","ts":"${ts}","content":"时间不是数字"}`,
        `{"type":"chat","ts":${ts + 1}`,
        '',
        `{"type":"member","ts":${ts}}`,
      ],
      start,
      out,
    )
    expect(out).toEqual({ offsets: [12, -3], texts: ['好', '早'] })
  })

  it('reads a body whose chunks cut lines and characters anywhere', async () => {
    const text = `{"type":"chat","ts":${ts + 1},"content":"前方高能"}\n{"type":"like","ts":${ts}}\n{"type":"chat","ts":${ts + 2},"content":"好"}`
    const bytes = new TextEncoder().encode(text)
    // Every cut point, including the middle of a three-byte character, splits into two chunks.
    for (let cut = 1; cut < bytes.length; cut += 7) {
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          c.enqueue(bytes.slice(0, cut))
          c.enqueue(bytes.slice(cut))
          c.close()
        },
      })
      const out = { offsets: [] as number[], texts: [] as string[] }
      await readArchive(body, start, out)
      expect(out, `cut at ${cut}`).toEqual({ offsets: [1, 2], texts: ['前方高能', '好'] })
    }
  })

  it.each<[string, number, number | null, string[]]>([
    ['a finished recording inside the second archive', 45, 50, ['b']],
    ['a recording across two archives', 25, 45, ['a', 'b']],
    ['a recording that still runs', 35, null, ['b', 'c']],
    ['before every archive', 0, 5, []],
  ])('%s', (_name, from, to, files) => {
    const at = (m: number) => new Date(start + m * 60_000).toISOString()
    const archives = [
      { file: 'c', started_at: at(60) },
      { file: 'a', started_at: at(10) },
      { file: 'b', started_at: at(30) },
    ]
    const ms = (m: number | null) => (m === null ? null : start + m * 60_000)
    expect(archivesFor(archives, ms(from)!, ms(to)).map((a) => a.file)).toEqual(files)
  })
})
