import { api } from '../api/ops'
import { createPollingStore } from './polling'

// The recording disk's free space, shared by the frame's indicator and the settings panel.
// A minute is often enough: recordings fill a disk over hours.
export const diskStore = createPollingStore(() => api.storage(), 60_000)
