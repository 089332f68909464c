/*
 * Holds the message texts that the office preview code passes to office_error for failed commands,
 * and one log format.
 */
#pragma once

#include <string_view>

namespace zerva::desktop::office_text {

// The office preview's own texts, as the front end shows them.
inline constexpr std::string_view INVALID_JOB_ID = "页面预览请求标识无效";
inline constexpr std::string_view SHUTTING_DOWN = "应用正在关闭，无法启动页面预览";
inline constexpr std::string_view JOB_ID_IN_USE = "页面预览请求标识已在使用";
inline constexpr std::string_view TOO_MANY_JOBS = "待预览文档较多，请稍后重试";
inline constexpr std::string_view CANCELLED = "页面预览已取消";
inline constexpr std::string_view ENGINE_CHECK_UNFINISHED = "页面引擎校验任务未完成";
inline constexpr std::string_view CONVERSION_RUNNING = "已有页面转换作业";
// A log format whose single {} receives the display text of the error from ending the converter's
// process tree.
inline constexpr std::string_view CONVERSION_SHUTDOWN_FAILED = "[preview] conversion shutdown failed: {}";

}
