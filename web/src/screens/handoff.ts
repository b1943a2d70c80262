// What one screen hands to another when it opens it: the room detail's task, the danmaku
// room's target and the library's filter.
import { reactive } from 'vue'
import { navigate } from '../nav'

export const handoff = reactive({
  productTaskId: '',
  danmaku: { room: '', platform: 'douyin', note: '', seq: 0 },
  library: { platform: '', keyword: '', seq: 0 },
})

export function openProduct(taskId: string) {
  handoff.productTaskId = taskId
  navigate('product')
}

// `note` is shown beside the room, e.g. "（开播自动接收）" for a room not yet live.
export function openDanmaku(room: string, platform = 'douyin', note = '') {
  handoff.danmaku = { room, platform, note, seq: handoff.danmaku.seq + 1 }
  navigate('danmaku')
}

// Opens the watch screen's file library with a filter. Navigating to `watch` shows the rooms
// view first, so the filter is applied after that reset.
export function openLibrary(platform: string, keyword: string) {
  navigate('watch')
  handoff.library = { platform, keyword, seq: handoff.library.seq + 1 }
}
