// A Linux build without GLib's D-Bus (libglib2.0-dev): no device reservation to ask.
#include "sound/driver/alsa/card_reservation.h"

namespace sound::driver::alsa {

struct CardReservation::State {};

std::unique_ptr<CardReservation> CardReservation::Acquire(int, Outcome* outcome, std::string* holder) {
    *outcome = Outcome::kUnavailable;
    holder->clear();
    return nullptr;
}

CardReservation::CardReservation(std::shared_ptr<State> state) : state_(std::move(state)) {}
CardReservation::~CardReservation() = default;

}  // namespace sound::driver::alsa
