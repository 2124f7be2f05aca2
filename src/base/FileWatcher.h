// Telling observers that a watched file has been modified (the settings file
// is watched this way). One background thread does all the watching: a local
// file through an inotify watch on its folder, shared by every watched file
// of that folder; a file on a network file system, where inotify does not see
// other machines' changes, by comparing its modification time and size every
// second.
//
// "Modified" means that the file's content was written or its modification
// time was set. Creating, renaming or deleting a local file notifies nobody,
// so a program that saves by writing a new file and renaming it over the
// watched one goes unnoticed. A polled file notifies whenever its time or
// size changes, so its deletion notifies once. However often a file changes
// before the watcher thread gets to the changes, its observer hears of them
// once; when the kernel drops changes because too many piled up, every
// locally watched file is notified once, since any of them may have changed.
//
// WatchFile and UnwatchFile are meant for the UI thread. The observer is
// called on the watcher thread while the watcher holds its lock: it must only
// post a UITask (or do equally short work), and must neither wait for the UI
// thread nor call WatchFile, UnwatchFile or StopFileWatcher.
#pragma once

#include <cstdint>

class FileChangeObserver {
  public:
    FileChangeObserver() = default;
    FileChangeObserver(const FileChangeObserver&) = delete;
    FileChangeObserver& operator=(const FileChangeObserver&) = delete;
    virtual ~FileChangeObserver() = default;
    // Called on the watcher thread, with the watcher's lock held.
    virtual void NotifyChanged() = 0;
};

// The token of one watched file.
struct FileWatch;

// Starts watching path and takes ownership of observer in every case. Null
// (the observer deleted) for a null path, a path that does not exist or is a
// folder, or a folder that cannot be watched. The first successful call
// starts the watcher thread.
FileWatch* WatchFile(const wchar_t* path, FileChangeObserver* observer);
// Stops one watch and deletes its observer; null does nothing.
void UnwatchFile(FileWatch* watch);

// Ends the watcher thread and waits for it, then removes every remaining
// watch (deleting its observer): the tokens are gone. For an orderly end of
// the process and for tests; the next WatchFile starts a new watcher.
void StopFileWatcher();

// Test hooks.
// Number of inotify watches the watcher holds, as the kernel lists them; -1
// while no watcher runs.
int FileWatcherKernelWatchCountForTesting();
// While on, files watched from then on are polled as if they were on a
// network file system.
void FileWatcherForcePollingForTesting(bool on);
// Number of polling checks made since the watcher started.
uint64_t FileWatcherPollCountForTesting();
// Holding the watcher's lock keeps the watcher thread from taking changes,
// so that changes made meanwhile reach it together.
void FileWatcherLockForTesting();
void FileWatcherUnlockForTesting();
