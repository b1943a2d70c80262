// What one screen hands to another when it opens it: the room detail's task and the
// library's filter (the danmaku room's entry lives in nav.ts, shared with the live screen).
import { reactive } from 'vue'
import { navigate, routeParams } from '../nav'

export const handoff = reactive({
  // The room detail's task comes from its address (`#/room/<id>`), so a reload keeps it.
  get productTaskId(): string {
    return routeParams.value.id ?? ''
  },
  library: { platform: '', keyword: '', seq: 0 },
})

export function openProduct(taskId: string) {
  navigate('product', { id: taskId })
}

// Opens the watch screen's file library with a filter. Navigating to `watch` shows the rooms
// view first, so the filter is applied after that reset.
export function openLibrary(platform: string, keyword: string) {
  navigate('watch')
  handoff.library = { platform, keyword, seq: handoff.library.seq + 1 }
}
