/*
 * The messages and the two event names that the pane sends to "main", kept as string_views over
 * literals.
 */
#pragma once

#include <string_view>

// The pane's own messages and event names, as the front end receives them.
namespace zerva::desktop::browser_text {

inline constexpr std::string_view NOT_MAIN = "只有主界面可以控制原生浏览器";
inline constexpr std::string_view INVALID_SCOPE = "浏览器会话无效";
inline constexpr std::string_view NOT_CREATED = "原生浏览器尚未创建";
inline constexpr std::string_view SESSION_MISSING = "浏览器会话不存在";
inline constexpr std::string_view UNKNOWN_OPERATION = "未知原生浏览器操作";
inline constexpr std::string_view MISSING_LABEL = "缺少页面标识";
inline constexpr std::string_view FOREIGN_LABEL = "页面不属于当前会话";
inline constexpr std::string_view MISSING_URL = "缺少网页地址";
inline constexpr std::string_view MISSING_ZOOM = "缺少缩放比例";
inline constexpr std::string_view INVALID_ZOOM = "网页缩放比例无效";
inline constexpr std::string_view INVALID_BOUNDS = "浏览器区域尺寸无效";
inline constexpr std::string_view PAGE_CLOSED = "原生浏览器页面已关闭";
inline constexpr std::string_view CHANNEL_CLOSED = "channel closed";
// The count is written into the text itself, so it does not change along with BROWSER_TAB_LIMIT.
inline constexpr std::string_view TAB_LIMIT = "浏览器标签页已达到 32 页";
inline constexpr std::string_view MAIN_WINDOW_CLOSED = "主窗口已关闭";
inline constexpr std::string_view VIEWPORT_TIMEOUT = "浏览器视口更新超时";
// These two are the errors run_history_action returns for its TimedOut and Dropped wait outcomes.
inline constexpr std::string_view HISTORY_TIMEOUT = "timed out waiting on channel";
inline constexpr std::string_view HISTORY_DROPPED = "channel is empty and sending half is closed";
inline constexpr std::string_view HANDLERS_FAILED = "浏览器状态连接失败";
inline constexpr std::string_view POPUP_TITLE = "Zerva · 浏览器";

// Controls events carry zoom, escape, handler-failure and popup-failure reports; page events carry
// label, url and title changes.
inline constexpr std::string_view CONTROLS_EVENT = "zerva-native-browser-controls";
inline constexpr std::string_view PAGE_EVENT = "zerva-native-browser-page";

}
