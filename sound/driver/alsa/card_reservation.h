// A sound card taken from the desktop's sound server the way the desktop agrees on: the device
// reservation on the session bus (org.freedesktop.ReserveDevice1.Audio<card>), which PipeWire's
// and PulseAudio's ALSA monitors hold while they use a card and give up when asked by a program
// of higher priority. Held for as long as the object lives; given back when it goes, so the sound
// server takes the card again.
#pragma once

#include <memory>
#include <string>

namespace sound::driver::alsa {

class CardReservation {
public:
    enum class Outcome {
        kReserved,     // ours until destroyed
        kRefused,      // the holder keeps the card
        kUnavailable,  // no session bus, or no answer on it: nothing to ask
    };

    // Asks for the card: takes the reservation when nobody holds it, else asks its holder to
    // release it and takes it over. holder receives the holder's application name when the
    // holder says it (empty otherwise). Bounded: an unanswered request counts as refused.
    static std::unique_ptr<CardReservation> Acquire(int card, Outcome* outcome, std::string* holder);

    ~CardReservation();
    CardReservation(const CardReservation&) = delete;
    CardReservation& operator=(const CardReservation&) = delete;

    struct State;

private:
    explicit CardReservation(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace sound::driver::alsa
