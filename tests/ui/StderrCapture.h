#pragma once
// Standard error into a temporary file for the scope; Text() or Lines() ends the capture
// and reads it back.

#include <unistd.h>

#include <QStringList>
#include <QTemporaryFile>
#include <cstdio>

class StderrCapture {
 public:
  StderrCapture() {
    file_.open();
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_.handle(), STDERR_FILENO);
  }
  ~StderrCapture() { Restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  QString Text() {
    Restore();
    file_.seek(0);
    return QString::fromUtf8(file_.readAll());
  }
  QStringList Lines() { return Text().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  QTemporaryFile file_;
  int saved_ = -1;
};
