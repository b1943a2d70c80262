// Display rules of the API call log.

// The backend stores token and cookie query values as "***"; the mark tells the user so.
export function isMasked(uri: string | undefined | null): boolean {
  return /[?&](token|cookie)=/i.test(uri ?? '')
}

export function statusClass(status: number): 'red' | 'amber' | 'green' {
  if (status >= 500) return 'red'
  if (status >= 400) return 'amber'
  return 'green'
}

export function latencyClass(ms: number): 'red' | 'amber' | '' {
  if (ms > 5000) return 'red'
  if (ms > 1000) return 'amber'
  return ''
}

export const REMARK_MAX = 1000
export const PAGE_SIZES = [20, 50, 100]
export const METHODS = ['', 'GET', 'POST', 'PUT', 'DELETE']
