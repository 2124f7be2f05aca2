// What a long task (find, print) reports its progress to and asks whether
// it should stop; a notification window with a progress line is one.
#pragma once

class ProgressUpdateUI {
  public:
    virtual void ReportProgress(int current, int total) = 0;
    virtual bool IsCanceled() = 0;
    virtual ~ProgressUpdateUI() = default;
};
