// Screens, the menu, and hash routes: every screen has an address (`#/live?url=…`,
// `#/room/<id>`), so reload keeps the screen, back/forward move between screens and the window
// opens the last screen it showed.
import { ref } from 'vue'
import { enterScreen } from './stores/toast'

export type TabId = 'parse' | 'vod' | 'live' | 'watch' | 'danmaku' | 'product' | 'settings' | 'logs'

export const TAB_TITLES: Record<TabId, string> = {
  parse: '短视频去水印',
  vod: '影视聚合',
  live: '直播解析',
  watch: '监听管理',
  danmaku: '抖音弹幕间',
  product: '房间详情',
  settings: '设置',
  logs: '调用日志',
}

// The room detail is not in the menu: it belongs to one room and opens from that room's card.
// `more` items sit under "更多工具" in the side menu; `bottom` items are also in the phone's
// bottom bar (the rest are one tap away in the slide-in menu).
export const MENU: ReadonlyArray<{ id: TabId; label: string; desc: string; more?: boolean; bottom?: boolean }> = [
  { id: 'parse', label: '去水印', desc: '解析各平台无水印视频与图集', bottom: true },
  { id: 'vod', label: '影视聚合', desc: '海量电影 · 剧集 · 动漫在线看', bottom: true },
  { id: 'watch', label: '监听管理', desc: '一房一卡 · 守候开播 · 直播与文件库', bottom: true },
  { id: 'live', label: '直播解析', desc: '直播间地址 → 流地址、录制与预览', more: true },
  { id: 'danmaku', label: '弹幕间', desc: '实时弹幕与历史回看', more: true },
  { id: 'logs', label: '调用日志', desc: '每次接口调用的记录', more: true },
  { id: 'settings', label: '设置', desc: '', bottom: true },
]

export const START_TAB: TabId = 'watch'
const LAST_ROUTE_KEY = 'vt.route'

export type RouteParams = Record<string, string>
export interface Route {
  tab: TabId
  params: RouteParams
}

export const currentTab = ref<TabId>(START_TAB)
export const routeParams = ref<RouteParams>({})
// Bumped whenever `watch` is selected, so the watch screen returns to its rooms view.
export const watchResetSeq = ref(0)
export const menuOpen = ref(false)

function isTab(v: unknown): v is TabId {
  return typeof v === 'string' && Object.prototype.hasOwnProperty.call(TAB_TITLES, v)
}

// `#/room/<id>` is the room detail; every other screen is `#/<tab>` with an optional query.
export function parseHash(hash: string): Route | null {
  const m = /^#\/([^?]*)(?:\?(.*))?$/.exec(hash)
  if (!m) return null
  const params: RouteParams = {}
  for (const [k, v] of new URLSearchParams(m[2] ?? '')) params[k] = v
  const parts = m[1].split('/').filter(Boolean)
  if (parts[0] === 'room' && parts.length === 2) {
    let id = parts[1]
    try {
      id = decodeURIComponent(id)
    } catch {
      return null
    }
    return { tab: 'product', params: { ...params, id } }
  }
  if (parts.length !== 1 || parts[0] === 'product' || !isTab(parts[0])) return null
  return { tab: parts[0], params }
}

export function routeHash(tab: TabId, params: RouteParams = {}): string {
  const rest = { ...params }
  let path: string = tab
  if (tab === 'product') {
    path = 'room/' + encodeURIComponent(rest.id ?? '')
    delete rest.id
  }
  const q = new URLSearchParams(Object.entries(rest).filter(([, v]) => v !== undefined && v !== '')).toString()
  return '#/' + path + (q ? '?' + q : '')
}

function remember(hash: string) {
  try {
    localStorage.setItem(LAST_ROUTE_KEY, hash)
  } catch {
    // Without storage the window simply opens the start screen next time.
  }
}

function show(r: Route) {
  const changedTab = currentTab.value !== r.tab
  enterScreen(r.tab)
  currentTab.value = r.tab
  routeParams.value = r.params
  if (r.tab === 'watch' && (changedTab || !Object.keys(r.params).length)) watchResetSeq.value++
  if (r.tab === 'danmaku' && r.params.room) {
    const e = danmakuEntry.value
    const platform = r.params.platform || 'douyin'
    if (!e || e.room !== r.params.room || e.platform !== platform) danmakuEntry.value = { room: r.params.room, platform }
  }
  remember(routeHash(r.tab, r.params))
}

// Opens a screen as a new history entry.
export function navigate(tab: TabId, params: RouteParams = {}) {
  menuOpen.value = false
  const hash = routeHash(tab, params)
  if (location.hash !== hash) history.pushState(null, '', hash)
  show({ tab, params })
}

// Changes the current screen's address without a new history entry (e.g. the live screen
// recording the link it parsed).
export function replaceParams(params: RouteParams) {
  const hash = routeHash(currentTab.value, params)
  if (location.hash !== hash) history.replaceState(null, '', hash)
  routeParams.value = params
  remember(hash)
}

function lastRoute(): Route | null {
  try {
    return parseHash(localStorage.getItem(LAST_ROUTE_KEY) ?? '')
  } catch {
    return null
  }
}

// `force`: the first call shows the screen even when it equals the initial value, so that
// everything keyed to the current screen (toasts, the remembered address) starts from it.
function applyLocation(force = false) {
  const r = parseHash(location.hash)
  if (r) {
    if (force || r.tab !== currentTab.value || routeHash(r.tab, r.params) !== routeHash(currentTab.value, routeParams.value)) show(r)
    return
  }
  const start = lastRoute() ?? { tab: START_TAB, params: {} }
  history.replaceState(null, '', routeHash(start.tab, start.params))
  show(start)
}

let installed = false
export function installHistory() {
  if (installed) return
  installed = true
  applyLocation(true)
  // Back/forward and an address typed by hand both arrive here.
  window.addEventListener('popstate', () => applyLocation())
  window.addEventListener('hashchange', () => applyLocation())
}

// What the live screen hands to the danmaku room when it opens it.
export interface DanmakuEntry {
  room: string
  platform: string
  note?: string
}
export const danmakuEntry = ref<DanmakuEntry | null>(null)

export function openDanmaku(entry: DanmakuEntry) {
  danmakuEntry.value = entry
  navigate('danmaku', { platform: entry.platform, room: entry.room })
}
