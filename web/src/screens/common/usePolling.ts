// Subscribes a screen to a shared polling store for as long as the screen is mounted.
import { onMounted, onUnmounted, shallowRef } from 'vue'
import type { PollingState, PollingStore } from '../../stores/polling'

export function useStore<T = any>(store: PollingStore<T>) {
  const state = shallowRef<PollingState<T>>(store.state())
  let off: (() => void) | null = null
  onMounted(() => {
    off = store.subscribe((s) => (state.value = s))
  })
  onUnmounted(() => off?.())
  return state
}
