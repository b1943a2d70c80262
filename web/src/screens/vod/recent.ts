// Recent VOD search words in local storage, newest first, no duplicates, at most 10.

export const RECENT_KEY = 'vt.vod.recent'
export const RECENT_MAX = 10

export const POPULAR_TITLES = ['沧元图', '庆余年', '繁花', '狂飙', '三体', '漫长的季节', '流浪地球', '斗破苍穹']

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null

export function pushRecent(list: readonly string[], word: string): string[] {
  const w = word.trim()
  if (!w) return [...list]
  return [w, ...list.filter((x) => x !== w)].slice(0, RECENT_MAX)
}

export function loadRecent(store: Store): string[] {
  try {
    const v = JSON.parse(store?.getItem(RECENT_KEY) ?? '[]')
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x.trim() !== '').slice(0, RECENT_MAX) : []
  } catch {
    return []
  }
}

export function saveRecent(store: Store, list: readonly string[]) {
  try {
    if (list.length) store?.setItem(RECENT_KEY, JSON.stringify(list))
    else store?.removeItem(RECENT_KEY)
  } catch {
    // Storage may be unavailable; the list then lives only for this page.
  }
}
