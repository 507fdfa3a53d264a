#include "ui/LongWork.h"

#include <QEventLoop>
#include <QMetaObject>
#include <exception>
#include <thread>

namespace silbrix::ui {

void RunLongWork(const std::function<void()>& work) {
  QEventLoop loop;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    // Queued, so the loop quits even when the work ends before it started.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace silbrix::ui
