// The one request operation every API call goes through: time limits, GET retries, the
// envelope, error codes and the unauthorised handler.
import { ApiError, CODE_NETWORK, CODE_NO_BACKEND, CODE_TIMEOUT, CODE_UNAUTHORIZED, friendlyMessage } from './errors'
import { browserEnvironment, loadConfig, TOKEN_KEY, type ClientConfig, type Environment } from './config'

export type Query = Record<string, string | number | boolean | undefined | null>

export interface RequestOptions {
  method?: string
  query?: Query
  body?: unknown
  headers?: Record<string, string>
  timeoutMs?: number
}

export const RETRY_DELAYS_MS = [250, 600, 1200]
const DEFAULT_TIMEOUT_MS = 60_000

export function queryString(query?: Query): string {
  if (!query) return ''
  const parts: string[] = []
  for (const [k, v] of Object.entries(query)) {
    if (v === undefined || v === null || v === '') continue
    parts.push(`${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`)
  }
  return parts.length ? '?' + parts.join('&') : ''
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))

export class Client {
  private env: Environment
  private fetchImpl: typeof fetch
  private loading: Promise<ClientConfig> | null = null
  private cfg: ClientConfig | null = null
  private onUnauthorized: (() => void) | null = null
  private onServiceDown: (() => void) | null = null

  constructor(env: Environment, fetchImpl: typeof fetch) {
    this.env = env
    this.fetchImpl = fetchImpl
  }

  config(): Promise<ClientConfig> {
    if (!this.loading) {
      this.loading = loadConfig(this.env).then((c) => {
        // A token saved while the load ran wins.
        this.cfg = this.cfg ? { ...c, token: this.cfg.token } : c
        return this.cfg
      })
    }
    return this.loading
  }

  async saveToken(token: string): Promise<void> {
    const t = token.trim()
    const cfg = await this.config()
    cfg.token = t
    try {
      if (t) this.env.storage?.setItem(TOKEN_KEY, t)
      else this.env.storage?.removeItem(TOKEN_KEY)
    } catch {
      // Storage may be unavailable (private mode); the token still applies for this page.
    }
  }

  setUnauthorizedHandler(fn: (() => void) | null) {
    this.onUnauthorized = fn
  }

  // Called when a request could not reach this program's service at all (after the retries).
  setServiceDownHandler(fn: (() => void) | null) {
    this.onServiceDown = fn
  }

  async request<T = any>(path: string, opts: RequestOptions = {}): Promise<T> {
    const method = (opts.method ?? 'GET').toUpperCase()
    for (let attempt = 0; ; attempt++) {
      try {
        return await this.once<T>(path, method, opts)
      } catch (err) {
        const retryable = err instanceof ApiError && (err.code === CODE_NETWORK || err.code === CODE_NO_BACKEND)
        if (method !== 'GET' || !retryable || attempt >= RETRY_DELAYS_MS.length) {
          if (retryable) this.onServiceDown?.()
          throw err
        }
        await sleep(RETRY_DELAYS_MS[attempt])
      }
    }
  }

  private async once<T>(path: string, method: string, opts: RequestOptions): Promise<T> {
    const cfg = await this.config()
    if (!cfg.baseUrl) throw new ApiError(CODE_NO_BACKEND, '后端服务地址不可用，请重启应用')
    const url = cfg.baseUrl + path + queryString(opts.query)
    const headers: Record<string, string> = { ...(opts.headers ?? {}) }
    const hasBody = opts.body !== undefined
    if (hasBody) headers['Content-Type'] = 'application/json'
    if (cfg.token) headers['Authorization'] = 'Bearer ' + cfg.token

    const ctrl = new AbortController()
    let timedOut = false
    const timer = setTimeout(() => {
      timedOut = true
      ctrl.abort()
    }, opts.timeoutMs ?? DEFAULT_TIMEOUT_MS)
    let res: Response
    let text: string
    try {
      res = await this.fetchImpl(url, {
        method,
        headers,
        body: hasBody ? JSON.stringify(opts.body) : undefined,
        signal: ctrl.signal,
      })
      text = await res.text()
    } catch {
      if (timedOut) throw new ApiError(CODE_TIMEOUT, '请求超时，请稍后重试')
      // The fetch to this program's own service failed: the service is not answering.
      throw new ApiError(CODE_NETWORK, '本机服务没有响应，请稍后重试')
    } finally {
      clearTimeout(timer)
    }

    let body: any = undefined
    try {
      body = JSON.parse(text)
    } catch {
      body = undefined
    }
    const isJson = body !== null && typeof body === 'object'
    const code = isJson && typeof body.code === 'number' ? body.code : res.status
    const requestId = (isJson && typeof body.request_id === 'string' && body.request_id) || res.headers.get('X-Request-Id') || ''
    const message = isJson && typeof body.message === 'string' ? body.message : ''
    const detail = isJson && typeof body.detail === 'string' ? body.detail : ''
    const reason = isJson && typeof body.reason === 'string' ? body.reason : ''

    if (res.status === 401 || code === CODE_UNAUTHORIZED) {
      this.onUnauthorized?.()
      throw new ApiError(CODE_UNAUTHORIZED, friendlyMessage(CODE_UNAUTHORIZED), requestId)
    }
    if (res.status < 200 || res.status >= 300) {
      if (isJson) throw new ApiError(code, message || friendlyMessage(code), requestId, detail, reason)
      throw new ApiError(res.status, `请求失败（HTTP ${res.status}）`, requestId)
    }
    if (!isJson) throw new ApiError(5000, '服务返回内容无法解析', requestId)
    if (code !== 0) throw new ApiError(code, message || friendlyMessage(code), requestId, detail, reason)
    return body.data as T
  }
}

export const client = new Client(browserEnvironment(), (...args) => fetch(...args))
