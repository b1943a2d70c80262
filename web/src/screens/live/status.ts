// The status line of a parsed live room.
export const REFRESH_MS = 30_000

export function liveStatus(r: { is_live?: boolean; is_replay?: boolean }): { label: string; cls: string } {
  if (r.is_replay) return { label: '回放', cls: 'amber' }
  if (r.is_live) return { label: '直播中', cls: 'green' }
  return { label: '未开播', cls: 'grey' }
}
