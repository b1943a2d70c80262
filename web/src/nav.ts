// Tabs, the menu, and navigation recorded in the browser history so "back" returns to the
// previous tab.
import { ref } from 'vue'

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

export const MENU: ReadonlyArray<{ id: TabId; label: string; desc: string }> = [
  { id: 'parse', label: '去水印', desc: '解析各平台无水印视频与图集' },
  { id: 'vod', label: '影视聚合', desc: '海量电影 · 剧集 · 动漫在线看' },
  { id: 'watch', label: '监听管理', desc: '一房一卡 · 守候开播 · 直播与文件库' },
  { id: 'settings', label: '设置', desc: '' },
]

export const START_TAB: TabId = 'watch'

export const currentTab = ref<TabId>(START_TAB)
// Bumped whenever `watch` is selected, so the watch screen returns to its rooms view.
export const watchResetSeq = ref(0)
export const menuOpen = ref(false)

function isTab(v: unknown): v is TabId {
  return typeof v === 'string' && v in TAB_TITLES
}

export function tabFromState(state: unknown): TabId {
  const tab = (state as { tab?: unknown } | null)?.tab
  return isTab(tab) ? tab : START_TAB
}

function show(tab: TabId) {
  currentTab.value = tab
  if (tab === 'watch') watchResetSeq.value++
}

export function navigate(tab: TabId) {
  menuOpen.value = false
  if (currentTab.value !== tab) history.pushState({ tab }, '')
  show(tab)
}

export function installHistory() {
  history.replaceState({ tab: currentTab.value }, '')
  window.addEventListener('popstate', (e) => show(tabFromState(e.state)))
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
  navigate('danmaku')
}
