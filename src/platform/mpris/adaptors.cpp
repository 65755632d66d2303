// The service's interfaces on the bus, each property and method handed to the service.
#include "platform/mpris/mpris_service.h"

// The service is also the QObject parent: it deletes this adaptor and takes it along when offer()
// moves it to the window thread, so service_ stays valid.
MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

// Only queued: the call returns before the player exits, and the exit waits for an open dialog to
// close.
void MprisRootAdaptor::Quit() {
    service_->quit();
}

void MprisRootAdaptor::Raise() {
    service_->raise();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

QString MprisPlayerAdaptor::playbackStatus() const {
    return MprisService::status_text(service_->view().status);
}

QVariantMap MprisPlayerAdaptor::metadata() const {
    return MprisService::metadata(service_->view());
}

QString MprisPlayerAdaptor::loopStatus() const {
    return service_->view().repeat ? LOOP_PLAYLIST : LOOP_NONE;
}

// The player repeats the whole list or nothing: "Track" is not one of its options.
void MprisPlayerAdaptor::setLoopStatus(const QString& status) {
    // Any other text leaves the setting alone, and the caller gets no error.
    if (status == LOOP_NONE || status == LOOP_PLAYLIST) {
        service_->set_repeat(status == LOOP_PLAYLIST);
    }
}

bool MprisPlayerAdaptor::shuffle() const {
    return service_->view().shuffle;
}

void MprisPlayerAdaptor::setShuffle(bool on) {
    service_->set_shuffle(on);
}

double MprisPlayerAdaptor::volume() const {
    return service_->volume();
}

void MprisPlayerAdaptor::setVolume(double volume) {
    service_->set_volume(volume);
}

// In microseconds, asked of the device at each read; 0 when no entry plays or the device is still
// on another track.
qlonglong MprisPlayerAdaptor::position() const {
    return static_cast<qlonglong>(service_->position());
}

bool MprisPlayerAdaptor::canSeek() const {
    return service_->view().canSeek;
}

bool MprisPlayerAdaptor::canGoNext() const {
    return service_->view().canGoNext;
}

bool MprisPlayerAdaptor::canGoPrevious() const {
    return service_->view().canGoPrevious;
}

bool MprisPlayerAdaptor::canPlay() const {
    return service_->view().canPlay;
}

bool MprisPlayerAdaptor::canPause() const {
    return service_->view().canPause;
}

// Like the other requests below, dropped if a dialog holds the player when its turn comes; the
// command is chosen then, not now.
void MprisPlayerAdaptor::Next() {
    service_->request(MediaRequest::Next);
}

void MprisPlayerAdaptor::Previous() {
    service_->request(MediaRequest::Previous);
}

void MprisPlayerAdaptor::Pause() {
    service_->request(MediaRequest::Pause);
}

void MprisPlayerAdaptor::PlayPause() {
    service_->request(MediaRequest::PlayPause);
}

void MprisPlayerAdaptor::Stop() {
    service_->request(MediaRequest::Stop);
}

// Play, Pause and PlayPause all end in CMD_PLAY, so command_for() drops Play while already
// playing.
void MprisPlayerAdaptor::Play() {
    service_->request(MediaRequest::Play);
}

// Relative and signed, in microseconds: -5,000,000 at position 3,000,000 goes to 0, while reaching
// a known track length acts as Next.
void MprisPlayerAdaptor::Seek(qlonglong offset) {
    service_->seek_by(offset);
}

// Ignored unless `track` is the id of the current entry, so a late request cannot move the next
// one.
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& track, qlonglong position) {
    service_->seek_to(track, position);
}

void MprisPlayerAdaptor::OpenUri(const QString& uri) {
    service_->open_uri(uri);
}

InstanceAdaptor::InstanceAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

// An empty `disc` only raises the window; otherwise the reply goes out without waiting for the
// disc to play.
void InstanceAdaptor::Open(const QString& disc) {
    service_->open_disc(disc);
}
