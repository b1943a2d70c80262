import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { Client } from '../src/api/client'
import { loadConfig, normalizeBase, type Environment } from '../src/api/config'
import { ApiError, errorText } from '../src/api/errors'
import { danmakuSocketUrl, mediaUrls } from '../src/api/urls'

function memoryStorage(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init))
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
  }
}

function env(over: Partial<Environment> = {}): Environment {
  return { storage: memoryStorage(), info: null, pageOrigin: null, ...over }
}

function jsonResponse(status: number, body: unknown, headers: Record<string, string> = {}) {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers })
}

describe('base address', () => {
  it.each([
    ['  http://127.0.0.1:8099/ ', 'http://127.0.0.1:8099'],
    ['127.0.0.1:9000', 'http://127.0.0.1:9000'],
    ['HTTPS://host.example//', 'HTTPS://host.example'],
    ['   ', ''],
  ])('%j → %j', (raw, want) => expect(normalizeBase(raw)).toBe(want))

  it('falls back to the default address without a binding or an http page', async () => {
    expect(await loadConfig(env())).toEqual({ baseUrl: 'http://127.0.0.1:8099', token: '' })
  })

  it('uses the page origin in a plain browser served by the backend', async () => {
    expect((await loadConfig(env({ pageOrigin: 'http://10.0.0.5:8099' }))).baseUrl).toBe('http://10.0.0.5:8099')
  })

  it('prefers the stored token over the binding, and the binding address over the page', async () => {
    const info = async () => ({ baseUrl: '127.0.0.1:8100/', apiToken: 'from-info' })
    expect(await loadConfig(env({ info, pageOrigin: 'http://x' }))).toEqual({ baseUrl: 'http://127.0.0.1:8100', token: 'from-info' })
    const stored = env({ info, storage: memoryStorage({ 'vt.token': ' mine ' }) })
    expect((await loadConfig(stored)).token).toBe('mine')
  })

  it('ignores a failing binding', async () => {
    const cfg = await loadConfig(env({ info: () => Promise.reject(new Error('no')) }))
    expect(cfg.baseUrl).toBe('http://127.0.0.1:8099')
  })
})

describe('request', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('retries a GET on network failure after 250, 600 and 1200 ms, then gives up', async () => {
    const calls: number[] = []
    const fetchImpl = vi.fn(async () => {
      calls.push(Date.now())
      throw new TypeError('Failed to fetch')
    })
    const c = new Client(env(), fetchImpl as any)
    const p = c.request('/api/v1/record/list').catch((e) => e)
    await vi.runAllTimersAsync()
    const err = await p
    expect(err).toBeInstanceOf(ApiError)
    expect(err.code).toBe(-1)
    expect(err.message).toBe('本机服务没有响应，请稍后重试')
    const gaps = calls.slice(1).map((t, i) => t - calls[i])
    expect(gaps).toEqual([250, 600, 1200])
  })

  it('does not retry a POST', async () => {
    const fetchImpl = vi.fn(async () => {
      throw new TypeError('Failed to fetch')
    })
    const c = new Client(env(), fetchImpl as any)
    await expect(c.request('/x', { method: 'POST', body: {} })).rejects.toMatchObject({ code: -1 })
    expect(fetchImpl).toHaveBeenCalledTimes(1)
  })

  it('reports the time limit as code -3', async () => {
    const fetchImpl = (_u: string, init: RequestInit) =>
      new Promise<Response>((_r, reject) => init.signal!.addEventListener('abort', () => reject(new Error('aborted'))))
    const c = new Client(env(), fetchImpl as any)
    const p = c.request('/slow', { method: 'POST', timeoutMs: 1000 }).catch((e) => e)
    await vi.advanceTimersByTimeAsync(1000)
    expect(await p).toMatchObject({ code: -3, message: '请求超时，请稍后重试' })
  })
})

describe('answers', () => {
  const cases: Array<{ name: string; res: () => Response; code: number; message: string; requestId?: string }> = [
    {
      name: 'error envelope keeps the server message and id',
      res: () => jsonResponse(200, { code: 4220, message: '视频已删除', request_id: 'r1' }),
      code: 4220,
      message: '视频已删除',
      requestId: 'r1',
    },
    {
      name: 'empty message takes the friendly text',
      res: () => jsonResponse(422, { code: 4220, message: '' }, { 'X-Request-Id': 'hdr' }),
      code: 4220,
      message: '内容已失效、被删除或平台限制访问，请稍后重试或更换链接',
      requestId: 'hdr',
    },
    {
      name: 'non-JSON error status',
      res: () => new Response('bad gateway', { status: 502 }),
      code: 502,
      message: '请求失败（HTTP 502）',
    },
    {
      name: 'non-JSON success',
      res: () => new Response('<html>', { status: 200 }),
      code: 5000,
      message: '服务返回内容无法解析',
    },
    {
      name: 'unknown code without message',
      res: () => jsonResponse(200, { code: 4999 }),
      code: 4999,
      message: '请求失败',
    },
  ]
  it.each(cases)('$name', async ({ res, code, message, requestId }) => {
    const c = new Client(env(), (async () => res()) as any)
    const err = await c.request('/x').catch((e) => e)
    expect(err).toMatchObject({ code, message })
    if (requestId) expect(err.requestId).toBe(requestId)
  })

  it('sends the token, answers data, and hands 401 to the unauthorised handler', async () => {
    const seen: Array<Record<string, string>> = []
    let status = 200
    const fetchImpl = async (_u: string, init: RequestInit) => {
      seen.push(init.headers as Record<string, string>)
      return status === 200 ? jsonResponse(200, { code: 0, data: { ok: 1 } }) : jsonResponse(401, { code: 4010, message: 'x' })
    }
    const c = new Client(env(), fetchImpl as any)
    await c.saveToken('  tok ')
    expect(await c.request('/a', { method: 'POST', body: { a: 1 } })).toEqual({ ok: 1 })
    expect(seen[0]).toMatchObject({ Authorization: 'Bearer tok', 'Content-Type': 'application/json' })
    const onUnauthorized = vi.fn()
    c.setUnauthorizedHandler(onUnauthorized)
    status = 401
    await expect(c.request('/a')).rejects.toMatchObject({ code: 4010, message: '访问令牌无效或已过期，请重新设置' })
    expect(onUnauthorized).toHaveBeenCalledOnce()
  })

  it('shows the request id in full-width parentheses', () => {
    expect(errorText(new ApiError(5000, '服务开小差了', 'abc'))).toBe('服务开小差了（abc）')
    expect(errorText(new TypeError('Failed to fetch'))).toBe('等待本机服务恢复后再试')
    expect(errorText('boom')).toBe('发生未知错误')
  })
})

describe('media addresses', () => {
  const cfg = { baseUrl: 'https://h:1', token: 't k' }
  it.each([
    [mediaUrls.recordStream(cfg, 'a b/c.flv'), 'https://h:1/api/v1/record/stream?path=a%20b%2Fc.flv&token=t%20k'],
    [mediaUrls.liveStream(cfg, 'u'), 'https://h:1/api/v1/live/stream?url=u&quality=OD&token=t%20k'],
    [mediaUrls.download({ baseUrl: 'http://h', token: '' }, 'u'), 'http://h/api/v1/download?url=u'],
    [danmakuSocketUrl(cfg, { room: '1' }), 'wss://h:1/api/v1/live/danmaku?platform=douyin&room=1&token=t%20k'],
    [danmakuSocketUrl({ baseUrl: 'http://h', token: '' }, { platform: 'huya', room: '2', cookie: 'c=1' }), 'ws://h/api/v1/live/danmaku?platform=huya&room=2&cookie=c%3D1'],
  ])('%s', (got, want) => expect(got).toBe(want))
})
