/*
 * Defines the JSON schema of each stored connection kind and of the settings, binding each key
 * name to a member and marking it required or optional. Each schema is a function-local static
 * built on the first call and then shared by reference, so later calls return the same object; C++
 * makes that first construction thread-safe.
 */
#include "model/connections.hpp"

namespace orvi::json {

const Schema<AudioConnection>& RecordTraits<AudioConnection>::schema() {
  using R = AudioConnection;
  // Audio inputs require every key except deviceId, the one member held as std::optional.
  static const Schema<R> s{"AudioConnection",
                           {
                               required("id", &R::id),
                               required("name", &R::name),
                               optional("deviceId", &R::deviceId),
                               required("color", &R::color),
                               required("channels", &R::channels),
                           }};
  return s;
}

const Schema<AudioOutputConnection>& RecordTraits<AudioOutputConnection>::schema() {
  using R = AudioOutputConnection;
  // These are the same five fields as AudioConnection in the same order, plus an optional
  // sourceConnectionId.
  static const Schema<R> s{"AudioOutputConnection",
                           {
                               required("id", &R::id),
                               required("name", &R::name),
                               optional("deviceId", &R::deviceId),
                               required("color", &R::color),
                               required("channels", &R::channels),
                               optional("sourceConnectionId", &R::sourceConnectionId),
                           },
                           6};  // the array form gives every member, null for none
  // The 6 matches the count of fields listed above.
  return s;
}

const Schema<OscConnection>& RecordTraits<OscConnection>::schema() {
  using R = OscConnection;
  // Unlike the audio kinds, every OSC key is listed as optional, id and name included.
  static const Schema<R> s{"OscConnection",
                           {
                               optional("id", &R::id),
                               optional("name", &R::name),
                               optional("adapter", &R::adapter),
                               optional("targetIp", &R::targetIp),
                               optional("port", &R::port),
                               optional("color", &R::color),
                           }};
  return s;
}

const Schema<DmxConnection>& RecordTraits<DmxConnection>::schema() {
  using R = DmxConnection;
  // DMX likewise lists all eight keys as optional; net and subnet are one byte each, universe two.
  static const Schema<R> s{"DmxConnection",
                           {
                               optional("id", &R::id),
                               optional("name", &R::name),
                               optional("protocol", &R::protocol),
                               optional("adapter", &R::adapter),
                               optional("net", &R::net),
                               optional("subnet", &R::subnet),
                               optional("universe", &R::universe),
                               optional("color", &R::color),
                           }};
  return s;
}

const Schema<MidiConnection>& RecordTraits<MidiConnection>::schema() {
  using R = MidiConnection;
  // MIDI keys are all optional as well; autostart skips a connection whose deviceName is empty.
  static const Schema<R> s{"MidiConnection",
                           {
                               optional("id", &R::id),
                               optional("name", &R::name),
                               optional("deviceName", &R::deviceName),
                               optional("color", &R::color),
                           }};
  return s;
}

const Schema<Settings>& RecordTraits<Settings>::schema() {
  using R = Settings;
  // Of the settings only theme is required; presetPath maps to a std::optional member,
  // processingRate to a plain u16.
  static const Schema<R> s{"Settings",
                           {
                               required("theme", &R::theme),
                               optional("processingRate", &R::processingRate),
                               optional("presetPath", &R::presetPath),
                           }};
  return s;
}

}  // namespace orvi::json
