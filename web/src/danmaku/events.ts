// The danmaku event record as the backend sends it, its type labels, the shared filter and
// the sender badges.

export interface DanmakuRoom {
  id?: string
  name?: string
  title?: string
  avatar?: string
}

export interface DanmakuEvent {
  type: string
  method?: string
  user?: string
  user_id?: string
  avatar?: string
  level?: number
  pay_level?: number
  gender?: number
  fans_club_name?: string
  fans_club_level?: number
  noble_level?: number
  noble_name?: string
  vip_level?: number
  display_id?: string
  sec_uid?: string
  signature?: string
  region?: string
  verified?: string
  following_count?: number
  follower_count?: number
  content?: string
  gift_name?: string
  count?: number
  room?: DanmakuRoom
  message?: string
  ts: number
}

// Content types in display order.
export const CONTENT_TYPES: ReadonlyArray<[string, string]> = [
  ['chat', '弹幕'],
  ['gift', '礼物'],
  ['super_chat', '醒目留言'],
  ['guard', '舰长'],
  ['like', '点赞'],
  ['member', '进场'],
  ['follow', '关注'],
]

const TYPE_LABELS: Record<string, string> = {
  ...Object.fromEntries(CONTENT_TYPES),
  other: '其他',
  system: '系统',
  error: '错误',
}

export const typeLabel = (t: string) => TYPE_LABELS[t] ?? t

export const PAY_LEVELS = [0, 20, 30, 40, 50]
export const payLevelLabel = (l: number) => (l > 0 ? `≥${l}级` : '不限等级')

// The Douyin service reports online/offline/…; the chat bridge of the other platforms reports
// living/not_living. Both reach the screen as the same Chinese words.
export const ROOM_STATUS_LABELS: Record<string, string> = {
  online: '直播中',
  living: '直播中',
  offline: '未开播',
  not_living: '未开播',
  unknown: '状态确认中…',
  account_no_room: '该账号未开通直播间',
  not_found: '房间不存在',
}

export type LiveKind = 'live' | 'waiting' | 'unknown' | 'unreachable'

export function liveKind(code: string): LiveKind {
  switch (code) {
    case 'online':
    case 'living':
      return 'live'
    case 'offline':
    case 'not_living':
      return 'waiting'
    case 'account_no_room':
    case 'not_found':
      return 'unreachable'
    default:
      return 'unknown'
  }
}

export type ConnState = 'idle' | 'connecting' | 'open' | 'waiting' | 'closed' | 'error' | 'ended'

// The connection badge: what the connection does and, once open, whether the room is live.
export function connStateText(state: ConnState, code: string, countdown: number, endedText: string): string {
  switch (state) {
    case 'connecting':
      return '连接中…'
    case 'open':
      switch (liveKind(code)) {
        case 'live':
          return '已连接（直播中）'
        case 'waiting':
          return '已连接（等待开播）'
        case 'unreachable':
          return '已连接（房间无法接收弹幕）'
        default:
          return '已连接（正在确认开播状态）'
      }
    case 'waiting':
      return `等待开播（${countdown}s 后自动重连）`
    case 'closed':
      return `连接已断开，${countdown}s 后自动重连`
    case 'error':
      return '连接出错：本机弹幕服务没有响应，可点「手动重连」'
    case 'ended':
      return `已结束：${endedText || '弹幕连接已终止'}`
    default:
      return '未连接'
  }
}

export interface DanmakuFilter {
  types: string[]
  minPayLevel: number
  fansClub: boolean
  noble: boolean
}

export const emptyFilter = (): DanmakuFilter => ({ types: [], minPayLevel: 0, fansClub: false, noble: false })

export function passesFilter(e: DanmakuEvent, f: DanmakuFilter): boolean {
  if (f.types.length && !f.types.includes(e.type)) return false
  if (f.minPayLevel > 0 && (e.pay_level ?? 0) < f.minPayLevel) return false
  if (f.fansClub && !((e.fans_club_level ?? 0) > 0)) return false
  if (f.noble && !((e.noble_level ?? 0) > 0)) return false
  return true
}

export interface Badge {
  text: string
  cls: string
}

export function payLevelClass(level: number): string {
  if (level >= 40) return 'lv-red'
  if (level >= 30) return 'lv-amber'
  if (level >= 20) return 'lv-violet'
  return 'lv-grey'
}

export function senderBadges(e: DanmakuEvent): Badge[] {
  const out: Badge[] = []
  const pay = e.pay_level ?? 0
  if (pay > 0) out.push({ text: 'Lv' + pay, cls: payLevelClass(pay) })
  const fans = e.fans_club_level ?? 0
  if (fans > 0) out.push({ text: e.fans_club_name ? `${e.fans_club_name} ${fans}` : `粉丝团 ${fans}`, cls: 'fans' })
  const noble = e.noble_level ?? 0
  if (noble > 0) out.push({ text: e.noble_name || `会员 ${noble}`, cls: 'noble' })
  if ((e.vip_level ?? 0) > 0) out.push({ text: 'VIP' + e.vip_level, cls: 'vip' })
  return out
}

// One line of text describing what the event says.
export function eventText(e: DanmakuEvent): string {
  switch (e.type) {
    case 'chat':
    case 'super_chat':
      return e.content ?? ''
    case 'gift':
      return `送出 ${e.gift_name ?? '礼物'}${e.count ? ' ×' + e.count : ''}`
    case 'like':
      return `点赞 ×${e.count ?? 1}`
    case 'member':
      return e.content || '进入直播间'
    case 'follow':
      return e.content || '关注了主播'
    case 'guard':
      return e.content || `开通舰长${e.count ? '（' + e.count + '）' : ''}`
    default:
      return e.message ?? e.content ?? ''
  }
}

export const douyinProfileUrl = (secUid: string) => `https://www.douyin.com/user/${encodeURIComponent(secUid)}`

export function genderText(g?: number): string {
  if (g === 1) return '男'
  if (g === 2) return '女'
  return '未知'
}

// Events per page of the history query.
export const HISTORY_PAGE = 500
