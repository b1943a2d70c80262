// What one screen hands to another when it opens it: the room detail's task and the
// library's filter (the danmaku room's entry lives in nav.ts, shared with the live screen).
import { reactive } from 'vue'
import { navigate } from '../nav'

export const handoff = reactive({
  productTaskId: '',
  library: { platform: '', keyword: '', seq: 0 },
})

export function openProduct(taskId: string) {
  handoff.productTaskId = taskId
  navigate('product')
}

// Opens the watch screen's file library with a filter. Navigating to `watch` shows the rooms
// view first, so the filter is applied after that reset.
export function openLibrary(platform: string, keyword: string) {
  navigate('watch')
  handoff.library = { platform, keyword, seq: handoff.library.seq + 1 }
}
