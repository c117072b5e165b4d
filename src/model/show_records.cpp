/*
 * Gives the program's starting values for new tracks and subs, and the JSON schemas of the show
 * records. The track schema is assembled in steps so that its embedded SoundParams appear as flat
 * keys of the track. The other schemas are fixed lists, and each schema is built once and then
 * returned by reference.
 */
#include "model/show_records.hpp"

namespace orvi {

// Four members are set here: a new track gets id, name and an OSC address, and it starts enabled,
// though a default-built AudioTrack is disabled.
AudioTrack new_audio_track(std::string id, std::string name) {
  AudioTrack t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.oscAddress = "/audio/level";
  t.enabled = true;
  return t;
}

// A new sub keeps enabled true from the struct, so only the address is added to id and name.
Sub new_sub(std::string id, std::string name) {
  Sub s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.oscAddress = "/sub/level";
  return s;
}

}  // namespace orvi

namespace orvi::json {

const Schema<AudioTrack>& RecordTraits<AudioTrack>::schema() {
  using R = AudioTrack;
  // An immediately run lambda is used because add_sound_number_fields appends to a vector rather
  // than returning fields.
  static const Schema<R> s = [] {
    std::vector<Field<R>> f = {
        required("id", &R::id),
        required("name", &R::name),
        required("audioConnectionId", &R::audioConnectionId),
        required("oscConnectionId", &R::oscConnectionId),
        required("oscAddress", &R::oscAddress),
        required("enabled", &R::enabled),
    };
    // Appends the six numeric parameters from gain to smoothFall right after enabled, with gain
    // marked required because of the true.
    add_sound_number_fields(f, &R::sound, true);
    f.push_back(optional("color", &R::color));
    // responseCurve comes after color rather than beside the numbers, so the sound keys are not
    // contiguous in this list.
    f.push_back(sound_curve_field(&R::sound));
    f.push_back(optional("oscMin", &R::oscMin));
    f.push_back(optional("oscMax", &R::oscMax));
    f.push_back(optional("collapsed", &R::collapsed));
    return Schema<R>{"AudioTrack", std::move(f)};
  }();
  return s;
}

const Schema<Sub>& RecordTraits<Sub>::schema() {
  using R = Sub;
  // value is required but enabled is optional, even though a default Sub is enabled.
  static const Schema<R> s{"Sub",
                           {
                               required("id", &R::id),
                               required("name", &R::name),
                               required("value", &R::value),
                               optional("enabled", &R::enabled),
                               required("oscConnectionId", &R::oscConnectionId),
                               required("oscAddress", &R::oscAddress),
                               optional("oscMin", &R::oscMin),
                               optional("oscMax", &R::oscMax),
                               optional("color", &R::color),
                               optional("collapsed", &R::collapsed),
                           }};
  return s;
}

const Schema<PatchMapping>& RecordTraits<PatchMapping>::schema() {
  using R = PatchMapping;
  // inputType and the MIDI fields are optional; the DMX target and both end values are always
  // required.
  static const Schema<R> s{"PatchMapping",
                           {
                               required("id", &R::id),
                               required("trackId", &R::trackId),
                               required("parameter", &R::parameter),
                               required("dmxConnectionId", &R::dmxConnectionId),
                               required("dmxAddress", &R::dmxAddress),
                               required("valueAtDmx0", &R::valueAtDmx0),
                               required("valueAtDmx255", &R::valueAtDmx255),
                               optional("inputType", &R::inputType),
                               optional("midiConnectionId", &R::midiConnectionId),
                               optional("midiCc", &R::midiCc),
                           }};
  return s;
}

const Schema<OrderEntry>& RecordTraits<OrderEntry>::schema() {
  using R = OrderEntry;
  static const Schema<R> s{"OrderEntry", {required("id", &R::id), required("itemType", &R::itemType)}};
  return s;
}

}  // namespace orvi::json
