import { describe, expect, test } from 'vitest'
import { RANGES, cleanupDays, clampNumber, normalizeRuntime, updateSummary } from '../src/screens/settings/clamps'
import { isMasked, latencyClass, statusClass } from '../src/screens/logs/rules'

describe('runtime configuration clamps', () => {
  test.each([
    ['record.max_concurrent', '150', 100],
    ['record.max_concurrent', '-2', 0],
    ['record.max_concurrent', '', 0],
    ['convert.max_concurrent', '3.7', 3],
    ['watch.interval', '5', 10],
    ['watch.interval', '301', 300],
    ['watch.interval', 'abc', 30],
    ['watch.max_tasks', '', 20],
    ['watch.max_tasks', '0', 1],
    ['watch.max_tasks', '500', 200],
    ['log.max_entries', '2000000', 1000000],
    ['storage.retention_days', '4000', 3650],
    ['storage.retention_days', ' 7 ', 7],
    ['vod.concurrency', '0', 1],
    ['vod.concurrency', '33', 32],
    ['vod.concurrency', '', 8],
    ['record.min_free_mb', '', 1024],
    ['record.min_free_mb', '0', 0],
  ] as const)('%s %j → %d', (key, input, want) => {
    expect(clampNumber(input, RANGES[key])).toBe(want)
  })

  test('the whole form: texts trimmed, numbers clamped, missing sections filled', () => {
    const got = normalizeRuntime({
      proxy: '  http://127.0.0.1:7890 ',
      douyin: { cookie: ' a=b ' },
      record: { dir: ' rec ', max_concurrent: '150' },
      watch: { interval: '5', max_tasks: '' },
      vod: { base_url: ' https://cat.example/api ', apikey: '******', concurrency: '40' },
    })
    expect(got).toEqual({
      proxy: 'http://127.0.0.1:7890',
      douyin: { cookie: 'a=b', tikhub_key: '' },
      record: { dir: 'rec', max_concurrent: 100, min_free_mb: 1024 },
      watch: { dir: '', danmaku_dir: '', interval: 10, max_tasks: 20 },
      plugin: { ffmpeg_dir: '' },
      convert: { max_concurrent: 0 },
      log: { dir: '', max_entries: 0 },
      storage: { retention_days: 0 },
      // A masked key goes back as it came: the server keeps the stored one.
      vod: { base_url: 'https://cat.example/api', api_id: '', apikey: '******', concurrency: 32 },
    })
  })

  test.each([
    ['0', null],
    ['1', 1],
    ['3650', 3650],
    ['3651', null],
    ['7.5', null],
    ['abc', null],
    ['', null],
  ])('cleanup days %j → %j', (input, want) => {
    expect(cleanupDays(input)).toBe(want)
  })

  test('update summary', () => {
    expect(updateSummary([], [])).toBe('配置已保存（本次无变化）')
    expect(updateSummary(null, undefined)).toBe('配置已保存（本次无变化）')
    expect(updateSummary(['watch.interval', 'log.max_entries'], ['proxy'])).toBe(
      '配置已保存：2 项已立即生效，1 项需重启应用后生效',
    )
  })
})

describe('call log display rules', () => {
  test.each([
    ['/api/v1/download?url=x&token=***', true],
    ['/api/v1/live/parse?TOKEN=***', true],
    ['/api/v1/live/parse?url=a&Cookie=***', true],
    ['/api/v1/logs?page=1', false],
    ['/api/v1/x?mytoken=1', false],
    ['', false],
  ])('masked mark for %s → %s', (uri, want) => {
    expect(isMasked(uri)).toBe(want)
  })

  test.each([
    [200, 'green'],
    [399, 'green'],
    [400, 'amber'],
    [499, 'amber'],
    [500, 'red'],
  ] as const)('status %d → %s', (s, want) => {
    expect(statusClass(s)).toBe(want)
  })

  test.each([
    [1000, ''],
    [1001, 'amber'],
    [5000, 'amber'],
    [5001, 'red'],
  ] as const)('latency %d → %j', (ms, want) => {
    expect(latencyClass(ms)).toBe(want)
  })
})
