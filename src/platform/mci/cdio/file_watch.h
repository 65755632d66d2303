// Tells whether any of a disc image's files may have changed, without looking at them: the
// kernel (inotify) reports every write, renaming, creation and removal in their folders, and
// one read of its descriptor says whether one of them concerned these files. While nothing
// changes, no file is looked at, however many the image has. Where the kernel cannot watch a
// folder (it does not exist, no watch is left), every question answers "may have changed", and
// the caller looks at the files as it would without a watch.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;

class FileWatch {
  public:
    // Window thread, as every member.
    FileWatch();
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Watches `files` from now on, in place of those watched before (a file named through a
    // symbolic link is watched in its own folder too). The next question answers "may have
    // changed": what changed before the watch began is only seen by looking.
    void watch(const std::vector<std::filesystem::path>& files);
    // One of the files may have changed since the last question that said so.
    bool changed();
    // Runs `news` from the event loop as soon as the kernel reports something in the watched
    // folders (without a window system, never).
    void on_news(std::function<void()> news);

  private:
    void read_events();
    void forget();

    int fd_ = -1;
    std::map<int, std::set<std::string>> names_; // per watched folder, the names that matter
    bool changed_ = true;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> news_;
};
