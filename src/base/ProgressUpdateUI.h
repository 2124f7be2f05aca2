// How long work on another thread reports its progress and learns that it
// was cancelled: a progress notification implements it, and so do the find
// and print threads that feed one.
#pragma once

class ProgressUpdateUI {
  public:
    virtual void SetProgress(int current, int total) = 0;
    virtual bool IsCanceled() = 0;
    virtual ~ProgressUpdateUI() = default;
};
