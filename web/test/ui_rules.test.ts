import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { connStateText, ROOM_STATUS_LABELS, type ConnState } from '../src/danmaku/events'
import { arrangeRooms, batchLines, type RoomQuery } from '../src/screens/watch/rules'
import { parseHash, routeHash, type TabId } from '../src/nav'
import { ApiError, CODE_NETWORK, CODE_TIMEOUT, describeError, errorText, outsideNextStep } from '../src/api/errors'
import { enterScreen, toast, toasts } from '../src/stores/toast'

describe('hash routes', () => {
  it.each<[TabId, Record<string, string>, string]>([
    ['watch', {}, '#/watch'],
    ['settings', {}, '#/settings'],
    ['live', { url: 'https://live.douyin.com/1?a=b&c=d' }, '#/live?url=https%3A%2F%2Flive.douyin.com%2F1%3Fa%3Db%26c%3Dd'],
    ['danmaku', { platform: 'huya', room: '12 34' }, '#/danmaku?platform=huya&room=12+34'],
    ['product', { id: 'a/b c' }, '#/room/a%2Fb%20c'],
  ])('%s %j ⇄ %s', (tab, params, hash) => {
    expect(routeHash(tab, params)).toBe(hash)
    expect(parseHash(hash)).toEqual({ tab, params })
  })

  it('drops empty parameters', () => expect(routeHash('live', { url: '' })).toBe('#/live'))

  it.each(['', '#', '#/', '#/nope', '#/product', '#/room', '#/room/a/b', '#/watch/x', 'watch', '#/toString', '#/room/%E0'])(
    'refuses %j',
    (hash) => expect(parseHash(hash)).toBeNull(),
  )
})

describe('failure descriptions', () => {
  // The server names the host and keeps the library's words in its log: no detail.
  const unreachable = new ApiError(4220, '无法连接 v.douyin.com，请检查网络或在设置中填写代理', 'rid', '', 'unreachable')
  const cases: Array<{ name: string; err: unknown; ctx?: 'share' | 'live' | 'vod'; text: RegExp; retry: boolean; settings: boolean; detail: RegExp | null; down?: boolean }> = [
    { name: 'outside host unreachable: the server sentence, retry, proxy', err: unreachable, text: /^无法连接 v\.douyin\.com，请检查网络或在设置中填写代理$/, retry: true, settings: true, detail: null },
    { name: 'local service down is not the user network', err: new ApiError(CODE_NETWORK, 'x'), text: /^本机服务没有响应/, retry: true, settings: false, detail: null, down: true },
    { name: 'fetch TypeError is the local service too', err: new TypeError('Failed to fetch'), text: /^本机服务没有响应/, retry: true, settings: false, detail: /Failed to fetch/, down: true },
    { name: 'time-out', err: new ApiError(CODE_TIMEOUT, 'x'), text: /稍后重试/, retry: true, settings: false, detail: null },
    { name: 'unsupported share link lists the forms that work', err: new ApiError(4001, 'share url [x] does not have source config'), ctx: 'share', text: /^暂不支持这个链接。支持：.*分享/, retry: false, settings: false, detail: /does not have source config/ },
    { name: 'unsupported live link lists live room addresses', err: new ApiError(4001, 'x'), ctx: 'live', text: /live\.bilibili\.com/, retry: false, settings: false, detail: /x/ },
    { name: 'cookie needed says where to set it', err: new ApiError(4220, '解析失败: douyin: cookie is empty'), text: /设置.*Cookie/, retry: true, settings: true, detail: /cookie is empty/ },
    { name: 'a library error in English never reaches the sentence', err: new ApiError(5000, 'sqlite: disk I/O error', 'r9'), text: /^服务处理时出错了/, retry: true, settings: false, detail: /disk I\/O/ },
    { name: 'an unconfigured catalogue leads to its settings card and names the variables', err: new ApiError(4000, '未配置影视资源站，请在设置中填写资源站地址'), ctx: 'vod', text: /设置 → 影视资源接口.*VOD_BASE_URL/, retry: false, settings: true, detail: /未配置/ },
    { name: 'an English 4000 answer is replaced and kept for the details', err: new ApiError(4000, 'invalid room url'), text: /^请求没有成功/, retry: false, settings: false, detail: /invalid room url/ },
    { name: 'a Chinese 4000 answer is kept', err: new ApiError(4000, 'url 不能为空'), text: /^url 不能为空$/, retry: false, settings: false, detail: null },
  ]
  it.each(cases)('$name', ({ err, ctx, text, retry, settings, detail, down }) => {
    const v = describeError(err, ctx)
    expect(v.text).toMatch(text)
    expect(v.text.replace(/VOD_[A-Z_]+/g, '')).not.toMatch(/[A-Za-z]{4,} [a-z]{3,}/) // no English sentence in the sentence shown
    expect(v.retry).toBe(retry)
    expect(v.action?.tab === 'settings').toBe(settings)
    if (detail) expect(v.detail).toMatch(detail)
    else expect(v.detail).toBe('')
    expect(v.serviceDown).toBe(!!down)
  })

  it('errorText replaces English server text but keeps the request id', () => {
    expect(errorText(new ApiError(5000, 'open x: permission denied', 'id1'))).toMatch(/^服务处理时出错了.*（id1）$/)
    expect(errorText(unreachable)).toBe('无法连接 v.douyin.com，请检查网络或在设置中填写代理（rid）')
  })
})

describe('live-parse failures of the platform', () => {
  // The server's sentences as the live parse answers them, by `reason`.
  const cases: Array<{ reason: string; message: string; retry: boolean; field?: string }> = [
    { reason: 'unreachable', message: '获取直播间信息失败: 无法连接 live.douyin.com，请检查网络或在设置中填写代理', retry: true, field: 'proxy' },
    { reason: 'unreachable', message: '获取直播间信息失败: 连接 live.bilibili.com 超时，请检查网络或在设置中填写代理后重试', retry: true, field: 'proxy' },
    { reason: 'unreachable', message: '获取直播间信息失败: 与 www.huya.com 的安全连接（TLS）失败，请检查网络、系统时间或设置中的代理', retry: true, field: 'proxy' },
    { reason: 'refused', message: '获取直播间信息失败: www.douyu.com 拒绝了请求（HTTP 403），可能需要在设置中填写 Cookie', retry: true, field: 'douyin.cookie' },
    { reason: 'upstream', message: '获取直播流地址失败: live.douyin.com 暂时无法提供服务（HTTP 502），请稍后重试', retry: true },
  ]
  it.each(cases)('$reason: $message', ({ reason, message, retry, field }) => {
    const v = describeError(new ApiError(4220, message, 'rid', '', reason), 'live')
    // The sentence is shown as the server wrote it, not the generic "content gone" text.
    expect(v.text).toBe(message)
    expect(v.retry).toBe(retry)
    expect(v.action?.field).toBe(field)
    expect(v.detail).toBe('')
    expect(errorText(new ApiError(4220, message, 'rid', '', reason))).toBe(`${message}（rid）`)
  })

  it('a watch task offers the same next step by its last_error_reason', () => {
    expect(outsideNextStep('unreachable')?.action?.field).toBe('proxy')
    expect(outsideNextStep('refused')?.action?.field).toBe('douyin.cookie')
    expect(outsideNextStep('upstream')).toEqual({ retry: true })
    for (const none of [undefined, '', 'other', 'toString']) expect(outsideNextStep(none)).toBeNull()
  })
})

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    toasts.splice(0)
    vi.useRealTimers()
  })

  it('screen messages go when the user leaves the screen; global ones follow', () => {
    enterScreen('parse')
    toast('error', '解析失败')
    toast('success', '录制已开始', 3200, { global: true })
    enterScreen('parse')
    expect(toasts.map((t) => t.text)).toEqual(['解析失败', '录制已开始'])
    enterScreen('watch')
    expect(toasts.map((t) => t.text)).toEqual(['录制已开始'])
  })

  it('errors stay at least six seconds, others their own time', () => {
    enterScreen('parse')
    toast('error', 'e', 1000)
    toast('info', 'i', 1000)
    vi.advanceTimersByTime(1000)
    expect(toasts.map((t) => t.text)).toEqual(['e'])
    vi.advanceTimersByTime(5000)
    expect(toasts).toHaveLength(0)
  })
})

describe('danmaku room badge', () => {
  it.each<[ConnState, string, string]>([
    ['open', 'online', '已连接（直播中）'],
    // The chat bridge's words for the same states.
    ['open', 'living', '已连接（直播中）'],
    ['open', 'not_living', '已连接（等待开播）'],
    ['open', 'offline', '已连接（等待开播）'],
    ['open', '', '已连接（正在确认开播状态）'],
    ['open', 'unknown', '已连接（正在确认开播状态）'],
    ['waiting', 'offline', '等待开播（4s 后自动重连）'],
    ['closed', 'living', '连接已断开，4s 后自动重连'],
    ['ended', '', '已结束：弹幕连接已终止'],
  ])('%s + %j → %s', (state, code, text) => expect(connStateText(state, code, 4, '')).toBe(text))

  it('every status word has a Chinese label', () => {
    for (const code of ['online', 'living', 'offline', 'not_living', 'unknown', 'account_no_room', 'not_found']) {
      expect(ROOM_STATUS_LABELS[code]).toMatch(/[\u4e00-\u9fff]/)
    }
  })
})

describe('rooms at scale', () => {
  const rooms = [
    { id: 'a', anchor_name: '鄂', source: 'douyin', status: 'watching', enabled: true, last_live_at: '2026-01-03T00:00:00Z', room_url: 'https://live.douyin.com/1' },
    { id: 'b', anchor_name: '阿', source: 'bilibili', status: 'live', recording: true, enabled: true, room_url: 'https://live.bilibili.com/2' },
    { id: 'c', anchor_name: '陈', source: 'douyin', status: 'stopped', enabled: false, last_live_at: '2026-01-05T00:00:00Z', room_url: 'https://live.douyin.com/3' },
    { id: 'd', anchor_name: '丙', source: 'huya', status: 'error', recording: true, enabled: true, room_url: 'https://www.huya.com/4' },
    { id: 'e', anchor_name: '白', source: 'douyin', status: 'live', enabled: true, room_url: 'https://live.douyin.com/5', title: '夜聊' },
  ]
  const q = (over: Partial<RoomQuery> = {}): RoomQuery => ({ sort: 'name', platform: '', state: '', text: '', ...over })
  it.each<[string, Partial<RoomQuery>, string[]]>([
    // Live, then recording-but-not-live, then the rest; names in pinyin order within a group.
    ['by name', {}, ['b', 'e', 'd', 'c', 'a']],
    ['by last live, newest first', { sort: 'last_live' }, ['b', 'e', 'd', 'c', 'a']],
    ['platform', { platform: 'douyin' }, ['e', 'c', 'a']],
    ['state live', { state: 'live' }, ['b', 'e']],
    ['state recording', { state: 'recording' }, ['b', 'd']],
    ['state stopped', { state: 'stopped' }, ['c']],
    ['state error', { state: 'error' }, ['d']],
    ['search name', { text: '陈' }, ['c']],
    ['search address, case-insensitive', { text: 'HUYA.com' }, ['d']],
    ['search title', { text: '夜聊' }, ['e']],
  ])('%s', (_n, over, ids) => expect(arrangeRooms(rooms, q(over)).map((r) => r.id)).toEqual(ids))

  it('sorts by last live time inside a group when asked', () => {
    const idle = rooms.filter((r) => r.id === 'a' || r.id === 'c')
    expect(arrangeRooms(idle, q()).map((r) => r.id)).toEqual(['c', 'a'])
    expect(arrangeRooms(idle, q({ sort: 'last_live' })).map((r) => r.id)).toEqual(['c', 'a'])
    const flipped = idle.map((r) => ({ ...r, last_live_at: r.id === 'a' ? '2027-01-01T00:00:00Z' : r.last_live_at }))
    expect(arrangeRooms(flipped, q({ sort: 'last_live' })).map((r) => r.id)).toEqual(['a', 'c'])
  })

  it('batch lines keep their line numbers, drop blanks and repeats', () => {
    expect(batchLines(' a \n\n b\r\na\n  \nc')).toEqual([
      { line: 1, url: 'a' },
      { line: 3, url: 'b' },
      { line: 6, url: 'c' },
    ])
  })
})
