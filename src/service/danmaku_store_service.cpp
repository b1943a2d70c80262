#include "service/danmaku_store_service.hpp"

#include "core/log.hpp"
#include "core/strings.hpp"
#include "danmaku/douyin_room.hpp"

namespace skyvane::service {

Result<std::unique_ptr<DanmakuStoreService>> DanmakuStoreService::NewDanmakuStoreService(std::string_view dir) {
  auto store = danmaku::Store::NewStore(dir);
  if (!store) return Fail(store.error());
  return std::unique_ptr<DanmakuStoreService>(new DanmakuStoreService(std::move(*store)));
}

Result<std::vector<danmaku::Session>> DanmakuStoreService::Sessions(std::string_view room, std::int64_t limit) const {
  std::string r = Trimmed(room);
  if (!r.empty()) r = danmaku::ExtractDouyinRoomID(r);
  auto list = store_.List(r, limit);
  if (!list) return Fail(Error::WrapPrefix("读取弹幕记录失败: ", list.error()));
  return list;
}

Result<danmaku::QueryResult> DanmakuStoreService::History(std::string_view rel, std::int64_t offset,
                                                          std::int64_t limit, std::vector<std::string> types,
                                                          std::int64_t min_pay_level, bool fans_club, bool noble,
                                                          std::string keyword) const {
  danmaku::Filter f{std::move(types), min_pay_level, fans_club, noble, std::move(keyword)};
  if (auto r = f.Normalize(); !r) return Fail(r.error());
  return store_.Query(rel, offset, limit, f);
}

Result<DanmakuStoreService::ResolvedFile> DanmakuStoreService::ResolveFile(std::string_view rel) const {
  auto f = store_.Resolve(rel);
  if (!f) return Fail(f.error());
  return ResolvedFile{store_.Root() + "/" + f->rel, f->name, std::move(f->file)};
}

namespace {

// Types that stand for a real message; only they may open a file before the anchor's
// name is known.
bool IsMessageType(std::string_view t) {
  using namespace danmaku;
  return t == TypeChat || t == TypeGift || t == TypeLike || t == TypeGuard || t == TypeFollow || t == TypeMember ||
         t == TypeSuperChat;
}

}  // namespace

DanmakuArchive::DanmakuArchive(const DanmakuStoreService* svc, std::string source, std::string room)
    : svc_(svc), source_(std::move(source)), room_(std::move(room)) {}

DanmakuArchive::~DanmakuArchive() { Close(); }

void DanmakuArchive::Write(const danmaku::DanmakuEvent& ev) {
  std::lock_guard lock(mu_);
  if (closed_ || failed_) return;
  if (!ev.Room.Name.empty()) anchor_ = ev.Room.Name;
  if (!writer_) {
    if (anchor_.empty() && !IsMessageType(ev.Type)) return;
    auto created = svc_->Store().Create(source_, anchor_);
    if (!created) {
      failed_ = true;
      log::Structured(log::Level::Error, "创建弹幕记录文件失败", {{"room", room_}, {"err", created.error().Text()}});
      return;
    }
    writer_ = std::move(created->writer);
    file_ = std::move(created->file);
  }
  if (auto r = writer_->Write(ev); !r) {
    failed_ = true;
    log::Structured(log::Level::Error, "写入弹幕记录失败", {{"file", file_}, {"err", r.error().Text()}});
  }
}

void DanmakuArchive::Close() {
  std::unique_ptr<danmaku::Writer> w;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    w = std::move(writer_);
  }
  if (w) (void)w->Close();
}

std::string DanmakuArchive::File() const {
  std::lock_guard lock(mu_);
  return file_;
}

}  // namespace skyvane::service
