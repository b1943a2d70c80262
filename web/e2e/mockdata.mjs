// Made-up watch list, jobs and danmaku for screenshots and for tests that need states the
// local fakes cannot reach quickly. Times are relative to now.
const iso = (msAgo) => new Date(Date.now() - msAgo).toISOString()
const min = 60_000

export const danmakuEvents = [
  { type: 'chat', user: '路人甲', user_id: '1001', pay_level: 12, content: '来了来了', ts: 0, room: {} },
  { type: 'gift', user: '土豪乙', user_id: '1002', pay_level: 45, fans_club_name: '星光团', fans_club_level: 12, gift_name: '小心心', count: 3, ts: 0, room: {} },
  { type: 'member', user: '新朋友', user_id: '1003', ts: 0, room: {} },
  { type: 'like', user: '点赞狂魔', user_id: '1004', count: 5, ts: 0, room: {} },
  { type: 'chat', user: '老粉丙', user_id: '1005', pay_level: 33, noble_level: 3, noble_name: '子爵', vip_level: 2, region: '杭州', signature: '每天都来', sec_uid: 'MS4w', content: '今天唱什么歌？', ts: 0, room: {} },
  { type: 'super_chat', user: '老板丁', user_id: '1006', pay_level: 22, content: '主播加油！', count: 30, ts: 0, room: {} },
]

export function watchList() {
  const seg = (n, status, extra = {}) => ({
    flv: `douyin/测试主播/[20260101-200000][测试主播][夜聊]${n > 1 ? `_seg00${n}` : ''}.flv`,
    mp4: `douyin/测试主播/[20260101-200000][测试主播][夜聊]${n > 1 ? `_seg00${n}` : ''}.mp4`,
    size: 52_000_000 * n,
    started_at: iso((120 - n * 30) * min),
    ended_at: iso((90 - n * 30) * min),
    convert_status: status,
    ...extra,
  })
  return {
    total: 2,
    enabled: 2,
    watching: 1,
    live: 1,
    max_tasks: 20,
    default_interval: 30,
    items: [
      {
        id: 'aaaaaaaaaaaa', room_url: 'https://live.douyin.com/123456', source: 'douyin', quality: 'OD',
        record: true, danmaku: true, interval: 30, segment_minutes: 60, enabled: true, status: 'live', is_live: true,
        anchor_name: '测试主播', title: '夜聊电台 · 陪你到天亮', cover: '', created_at: iso(300 * min), updated_at: iso(0),
        last_check_at: iso(10_000), check_count: 128, live_count: 3, last_live_at: iso(125 * min), fail_streak: 0,
        recording: true, record_session_id: 'sess00000001', record_suppressed: false, danmaku_active: true,
        danmaku_file: 'douyin/测试主播/[20260101-200000][测试主播].jsonl',
        danmaku_stats: { chat: 1520, gift: 86, like: 9320, member: 2011, follow: 45, super_chat: 3, system: 4 },
        danmaku_recent: danmakuEvents,
        products: [
          { session_id: 'sess00000000', started_at: iso(240 * min), ended_at: iso(200 * min), segments: [seg(1, 'success', { output_size: 50_000_000 })] },
          { session_id: 'sess00000001', started_at: iso(120 * min), segments: [seg(1, 'success'), seg(2, 'running', { convert_job_id: 'job1' }), seg(3, 'waiting')] },
        ],
        danmaku_archives: [
          { file: 'douyin/测试主播/[20260101-160000][测试主播].jsonl', started_at: iso(240 * min) },
          { file: 'douyin/测试主播/[20260101-200000][测试主播].jsonl', started_at: iso(121 * min) },
        ],
      },
      {
        id: 'bbbbbbbbbbbb', room_url: 'https://live.bilibili.com/6', source: 'bilibili', quality: 'HD',
        record: true, danmaku: false, interval: 60, segment_minutes: 120, enabled: true, status: 'error', is_live: false,
        anchor_name: '游戏区主播', title: '周末联赛', created_at: iso(600 * min), updated_at: iso(0), check_count: 40,
        live_count: 0, fail_streak: 2, last_error: '获取直播间信息失败: 请求超时', recording: false, record_session_id: '',
        record_suppressed: true, danmaku_active: false, danmaku_file: '', danmaku_stats: {}, danmaku_recent: [], products: [],
        danmaku_archives: [],
      },
    ],
  }
}

export function recordList() {
  return {
    total: 2, active: 2, max_concurrent: 3,
    sessions: [
      {
        id: 'sess00000001', source: 'douyin', room_url: 'https://live.douyin.com/123456', quality: 'OD', anchor_name: '测试主播',
        title: '夜聊电台 · 陪你到天亮', status: 'recording', start_time: iso(120 * min), bytes: 312_000_000, segments: [],
        current_segment: 'douyin/测试主播/[20260101-200000][测试主播][夜聊]_seg004.flv', current_bytes: 21_000_000,
        current_started_at: iso(5 * min), watch_task_id: 'aaaaaaaaaaaa',
      },
      {
        id: 'sess00000002', source: 'huya', room_url: 'https://www.huya.com/11342412', quality: 'OD', anchor_name: '户外主播',
        title: '城市漫步', status: 'reconnecting', start_time: iso(45 * min), bytes: 98_000_000,
        segments: [{ name: 'huya/户外主播/[20260101-210000][户外主播][城市漫步].flv', size: 98_000_000, started_at: iso(45 * min), ended_at: iso(2 * min) }],
        last_error: '拉流中断',
      },
    ],
  }
}

export function burnList() {
  return {
    total: 2, active: 1, max_concurrent: 1, available: true,
    jobs: [
      { id: 'b1', video: watchList().items[0].products[0].segments[0].flv, status: 'running', progress: 42.5, output: 'x_danmaku.mp4' },
    ],
  }
}

export function historyPage(offset, limit) {
  const total = 1234
  const events = []
  for (let i = offset; i < Math.min(total, offset + limit); i++) events.push({ ...danmakuEvents[i % danmakuEvents.length], ts: 1767268800 + i })
  return { file: 'x', total, matched: total, offset, limit, events }
}
