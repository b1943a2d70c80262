#include "model/errors.hpp"

namespace skyvane::model {

const Error ErrNoShareLink = Error::Kinded(KindInvalidInput, "分享文案中未提取到有效链接，请传入 App 分享链接");

}  // namespace skyvane::model
