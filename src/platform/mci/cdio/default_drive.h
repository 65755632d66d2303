// The machine's first CD drive, for a player told no drive. libcdio finds it by opening each
// candidate node in turn and asking it, and a drive that hangs holds that search until the
// kernel gives up on it (its SCSI timeout, or never); so the search runs off the window
// thread, and until it has found a drive the device is an empty drive, whose door neither
// opens nor closes. Once found, the drive is a physical drive as CdioDrive::device() makes it
// and everything here passes to it; whoever shows the disc hears the news then.
#pragma once

#include "platform/mci/cd_drive.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/disc_loader.h"

#include <memory>
#include <optional>
#include <string>

class DefaultDrive : public CdDrive, public std::enable_shared_from_this<DefaultDrive> {
  public:
    // Window thread, as every member. Starts the search; without a window system (a tool
    // without windows) it is made in place.
    static std::shared_ptr<DefaultDrive> search(SoundOutputMaker makeOutput = {});
    DefaultDrive(const DefaultDrive&) = delete;
    DefaultDrive& operator=(const DefaultDrive&) = delete;
    ~DefaultDrive() override = default; // a search still on its way ends on its own

    // The drive found; null while the search goes on or when it found none.
    const std::shared_ptr<CdioDrive>& found() const { return found_; }

    void refresh() override;
    bool door_open() const override { return found_ && found_->door_open(); }
    bool ready() const override { return found_ && found_->ready(); }
    // A search on its way counts as loading: what it finds may hold a disc to read in.
    bool loading() const override { return search_.busy() || (found_ && found_->loading()); }
    std::optional<DiscToc> toc() const override;
    std::optional<DiscText> disc_text() const override;
    bool set_door(bool open) override;
    bool play(std::int32_t from, std::int32_t to, PlayDone done) override;
    bool pause() override;
    bool resume() override;
    bool stop() override;
    std::optional<std::int32_t> heard_frame() const override;
    void set_volume(std::int32_t perMille) override;

  private:
    explicit DefaultDrive(SoundOutputMaker makeOutput) : makeOutput_(std::move(makeOutput)) {}
    void take(const std::optional<std::string>& path);

    SoundOutputMaker makeOutput_;
    std::optional<std::int32_t> volume_; // given to the drive once found
    std::shared_ptr<CdioDrive> found_;
    DiscLoader search_;
};

// Any thread but the window's: the device path of the first CD drive libcdio finds; nothing
// when it finds none. It may take as long as the slowest drive takes to answer.
std::optional<std::string> first_drive_path();
