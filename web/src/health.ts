// The service state: `health` at once, then every 30 seconds while the service answers and
// every 5 seconds while it does not; a request that cannot reach the service reports it at once.
import { ref } from 'vue'
import { api } from './api/ops'

export type ServiceState = 'unknown' | 'up' | 'down'
export const serviceState = ref<ServiceState>('unknown')

export const UP_CHECK_MS = 30_000
export const DOWN_CHECK_MS = 5_000

let timer: ReturnType<typeof setTimeout> | null = null
let started = false

function schedule() {
  if (timer) clearTimeout(timer)
  timer = setTimeout(async () => {
    timer = null
    await checkService()
    schedule()
  }, serviceState.value === 'down' ? DOWN_CHECK_MS : UP_CHECK_MS)
}

export async function checkService() {
  try {
    serviceState.value = (await api.health()) ? 'up' : 'down'
  } catch {
    serviceState.value = 'down'
  }
}

// A request met no service: show it now and check again soon rather than in 30 seconds.
export function reportServiceDown() {
  if (serviceState.value === 'down') return
  serviceState.value = 'down'
  if (started) schedule()
}

export async function retryServiceNow() {
  await checkService()
  if (started) schedule()
}

export function startServiceIndicator() {
  if (started) return
  started = true
  void checkService().then(schedule)
}
