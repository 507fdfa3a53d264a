#pragma once
// Runs a long image operation on a worker thread while the calling (user-
// interface) thread keeps dispatching events, so the window repaints, moves
// and shows progress; returns when the work has ended and rethrows its error.
// The caller keeps the commands that must not run meanwhile disabled.
#include <functional>

namespace silbrix::ui {

void RunLongWork(const std::function<void()>& work);

}  // namespace silbrix::ui
