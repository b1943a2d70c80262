import { describe, expect, test } from 'vitest'
import {
  DEFAULT_EVENTS,
  MASK,
  channelToForm,
  eventsSummary,
  formToChannel,
  newChannelForm,
  replaceChannel,
  resultText,
  taskEvents,
  typeInfo,
  validateChannel,
} from '../src/screens/settings/notify'

// Channel records as the configuration route answers them: secrets already masked.
const MASKED: Record<string, any>[] = [
  {
    name: '自建接收',
    type: 'webhook',
    enabled: true,
    events: ['live_start', 'convert_error'],
    url: `https://hook.example.com/in?key=${MASK}`,
    headers: { Authorization: MASK, 'X-Room': MASK },
  },
  { name: '手机', type: 'ntfy', enabled: false, events: ['record_error'], server: `https://${MASK}@ntfy.example.com`, topic: MASK, token: MASK },
  {
    name: '邮箱',
    type: 'email',
    enabled: true,
    events: ['live_end'],
    host: 'smtp.example.com',
    port: 465,
    security: 'ssl',
    username: 'bot',
    password: MASK,
    from: 'Skyvane <bot@example.com>',
    to: ['a@example.com', 'b@example.com'],
  },
  { name: 'TG', type: 'telegram', enabled: true, events: ['live_start'], token: MASK, chat_id: '-100123', api_base: 'https://tg.example.com' },
  // A member this page does not know rides along untouched.
  { name: '钉钉', type: 'dingtalk', enabled: true, events: ['burn_done'], url: `https://oapi.dingtalk.com/robot/send?access_token=${MASK}`, secret: MASK, note: '值班群' },
]

describe('channel form mapping', () => {
  test.each(MASKED.map((c) => [c.name, c]))('%s: loaded and saved unchanged, it goes back as it came, masks included', (_, c) => {
    expect(formToChannel(channelToForm(c))).toEqual(c)
  })

  test('a channel without events shows, and saves, the backend defaults', () => {
    const f = channelToForm({ name: 'w', type: 'wecom', url: 'https://qyapi.weixin.qq.com/x?key=' + MASK })
    expect(f.events).toEqual([...DEFAULT_EVENTS])
    expect(f.enabled).toBe(true)
    expect(formToChannel(f).events).toEqual(['live_start', 'live_end', 'record_error'])
  })

  test('a new secret replaces the mask; a changed type drops the old type fields; blank optionals are left out', () => {
    const f = channelToForm(MASKED[0])
    f.values.headers = `Authorization: ${MASK}\nX-New: abc`
    expect(formToChannel(f).headers).toEqual({ Authorization: MASK, 'X-New': 'abc' })

    f.type = 'ntfy'
    f.values.topic = ' room-alerts '
    f.values.server = ''
    expect(formToChannel(f)).toEqual({ name: '自建接收', type: 'ntfy', enabled: true, events: ['live_start', 'convert_error'], topic: 'room-alerts' })
  })

  test('e-mail recipients typed as text become a list; the port a number', () => {
    const f = newChannelForm('email')
    Object.assign(f.values, { host: 'smtp.x.com', port: '587', from: 'a@x.com', to: 'b@x.com， c@x.com;d@x.com' })
    f.name = 'm'
    const c = formToChannel(f)
    expect(c.to).toEqual(['b@x.com', 'c@x.com', 'd@x.com'])
    expect(c.port).toBe(587)
    expect(c).not.toHaveProperty('password')
  })

  test('the desktop type is offered with no fields: only the common members are sent', () => {
    expect(typeInfo('desktop')?.fields).toEqual([])
    const f = { ...newChannelForm('desktop'), name: '本机', values: { url: 'https://left.over' } }
    expect(validateChannel(f, [])).toBe('')
    expect(formToChannel(f)).toEqual({ name: '本机', type: 'desktop', enabled: true, events: [...DEFAULT_EVENTS] })
  })
})

describe('channel form checks', () => {
  const form = (type: string, values: Record<string, string>, over: Partial<ReturnType<typeof newChannelForm>> = {}) => ({
    ...newChannelForm(type),
    name: '渠道',
    values,
    ...over,
  })
  test.each([
    ['no name', form('webhook', { url: 'https://x' }, { name: '  ' }), '请填写渠道名称'],
    ['a taken name', form('webhook', { url: 'https://x' }, { name: '已有' }), '已有名为“已有”的渠道'],
    ['no events', form('webhook', { url: 'https://x' }, { events: [] }), '请至少选择一个通知事件；不需要通知时可关闭“启用”'],
    ['webhook without address', form('webhook', { url: ' ' }), '请填写接收地址'],
    ['address without scheme', form('wecom', { url: 'qyapi.weixin.qq.com/x' }), '机器人 Webhook 地址应以 http:// 或 https:// 开头'],
    ['header line without a colon', form('webhook', { url: 'https://x', headers: 'Authorization Bearer x' }), '请求头“Authorization Bearer x”应写成“名称: 值”'],
    ['telegram without chat', form('telegram', { token: 't' }), '请填写Chat ID'],
    ['e-mail without recipients', form('email', { host: 'h', from: 'a@x.com', to: ' , ' }), '请填写收件人'],
    ['e-mail port out of range', form('email', { host: 'h', port: '70000', from: 'a@x.com', to: 'b@x.com' }), '端口应为 1~65535 之间的整数'],
    ['a masked secret counts as filled', form('bark', { key: MASK }), ''],
    ['a complete webhook', form('webhook', { url: 'http://127.0.0.1:9/h', headers: 'A: b\n\n' }), ''],
  ])('%s', (_, f, want) => {
    expect(validateChannel(f, ['已有'])).toBe(want)
  })
})

describe('channel list edits', () => {
  const list = [{ name: 'a' }, { name: 'b' }, { name: 'c' }]
  test.each([
    ['edit keeps the place', 'b', { name: 'b', x: 1 }, [{ name: 'a' }, { name: 'b', x: 1 }, { name: 'c' }]],
    ['rename keeps the place', 'b', { name: 'B' }, [{ name: 'a' }, { name: 'B' }, { name: 'c' }]],
    ['add appends', null, { name: 'd' }, [...list, { name: 'd' }]],
    ['remove', 'a', null, [{ name: 'b' }, { name: 'c' }]],
  ] as const)('%s', (_, old, next, want) => {
    expect(replaceChannel(list, old, next as any)).toEqual(want)
    expect(list).toHaveLength(3)
  })
})

describe('event choices and results in words', () => {
  test.each([
    [undefined, ['live_start', 'live_end', 'record_error']],
    [{}, ['live_start', 'live_end', 'record_error']],
    [{ notify_events: [] }, ['live_start', 'live_end', 'record_error']],
    // Events the dialog does not show survive a save.
    [{ notify_events: ['danmaku_error', 'convert_done'] }, ['danmaku_error', 'convert_done']],
  ])('task %j → %j', (task, want) => {
    expect(taskEvents(task as any)).toEqual(want)
  })

  test('labels', () => {
    expect(eventsSummary(undefined)).toBe('开播、录制结束、录制失败')
    expect(eventsSummary(['burn_error', 'odd'])).toBe('弹幕烧录失败、odd')
    expect(resultText({ ok: true, attempts: 1 })).toBe('发送成功')
    expect(resultText({ ok: true, attempts: 2 })).toBe('发送成功（第 2 次尝试）')
    expect(resultText({ ok: false, error: 'HTTP 500' })).toBe('发送失败：HTTP 500')
  })
})
