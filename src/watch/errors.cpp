#include "watch/deps.hpp"

namespace skyvane::watch {

const Error ErrEmptyURL = Error::New("url 不能为空");
const Error ErrTaskLimit = Error::New("监听任务数已达上限");
const Error ErrDuplicateRoom = Error::New("该直播间已在监听列表中");
const Error ErrTaskNotFound = Error::New("监听任务不存在");
const Error ErrNoDanmakuFile = Error::New("该任务还没有弹幕文件");
const Error ErrIllegalDanmakuPath = Error::New("非法弹幕文件路径");
const Error ErrConvertBusy = Error::New("转换通道忙，稍后自动重试");
const Error ErrStateNotSaved = Error::New("保存监听任务失败");

}  // namespace skyvane::watch
